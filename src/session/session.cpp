/*
 * Ties the engine parts into one session. The constructor wires disk, resolver, network loop,
 * trackers, torrent manager, queue, peers and DHT together; start opens the listener and starts
 * the network thread, which then calls tick on each pass. Other threads send commands through post
 * or call: they are queued under posted_mutex_, applied at the start of the next pass under the
 * engine lock, and their callbacks run after publish. publish gathers changed rows, totals,
 * details and messages into waiting_ under update_mutex_, where take_update and snapshot read
 * them; before start, post and run_pass drive the engine on the caller's thread.
 */
#include "session/session.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <tuple>
#include <unordered_set>

#include "config/error_texts.h"
#include "config/string_table.h"
#include "foundation/paths.h"
#include "foundation/text_encoding.h"
#include "dht/dht_state.h"
#include "engine/resume_data.h"
#include "platform/files.h"
#include "http/http_proxy_settings.h"
#include "net/ipv4.h"
#include "peer/peer_config.h"
#include "peer/peer_connection.h"
#include "peer/peer_swarm.h"
#include "peer/torrent_trackers.h"
#include "platform/clock.h"
#include "platform/dns.h"
#include "platform/process.h"
#include "foundation/format.h"
#include "session/detail_rows.h"
#include "session/session_rows.h"

namespace cx {
namespace {

constexpr size_t kStrFinishedLog = 550, kStrUnableToRun = 551, kStrUpnpNoNetwork = 598;

}  // namespace

Session::Session(const Settings& settings, std::u16string state_dir)
    : settings_(settings),
      config_(engine_config_from(settings)),
      state_dir_(std::move(state_dir)),
      identity_(make_own_identity()),
      disk_(config_.disk),
      resolver_(system_name_lookup(), system_clock()),
      net_(lock_, system_clock()),
      trackers_(system_clock(), &resolver_, TrackerHub::http_fetch(net_)),
      manager_(lock_, disk_, system_clock(), *this, config_.torrent),
      queue_(manager_, queue_config_from(settings)),
      peers_(net_, manager_, disk_, identity_.peer_id, peer_config_from(settings)),
      dht_transport_(net_),
      dht_(system_clock(), dht_transport_, *this) {
  NetConfig nc = net_config_from(settings);
  apply_proxy_settings(settings, nc);
  net_.set_net_config(nc);
  rates_ = rate_settings_from(settings);
  net_.set_resolver(&resolver_);
  peers_.set_lookup_resolver(&resolver_);
  net_.set_engine_ticker(this);
  peers_.set_tracker_key(identity_.tracker_key);
  trackers_.set_settings(TrackerSettings::from(settings));
  dht_transport_.set_node(&dht_);
  dht_.set_resolver(&resolver_);
  dht_.set_router(wide_to_utf8(settings.get_text(SettingId::kDhtRouterHost)),
                  static_cast<uint16_t>(settings.get_int(SettingId::kDhtRouterPort)));
  // The disk thread and the resolver wake the network loop when they have results, so these are
  // handled on the next pass.
  disk_.set_completion_signal([this] { net_.wake(); });
  resolver_.set_result_ready_hook([this] { net_.wake(); });
  peers_.http_takeover = [this](PeerConnection& c, uint32_t ip) { return tracker_.take_over(c, c.first_bytes(), ip); };
}

Session::~Session() {
  // A grace of 0 gives trackers and disk a single shutdown step before the DHT state is saved and
  // the thread stops.
  stop(0);
  // Also when start() failed half-way: no thread may wake the loop once
  // it is gone.
  stop_signalling_threads();
  // Removed torrents and the rest go with the manager; connections first.
  std::lock_guard<EngineLock> hold(lock_);
  for (const auto& t : manager_.torrents()) manager_.stop(*t);
}

// Empty when there is no state folder, and every caller then skips loading and saving the DHT
// nodes.
std::u16string Session::dht_file() const {
  return state_dir_.empty() ? std::u16string() : path_join(state_dir_, u"dht.dat");
}

// Returns 0 when already started; otherwise the first error of the network startup or of the
// listener. On a failure started_ stays false while disk and resolver may already run; the
// destructor stops them.
int Session::start(int port_override, uint32_t bind_ip_override) {
  if (started_) return 0;
  if (int e = net_.startup(); e != 0) return e;
  disk_.start();
  resolver_.start();
  port_override_ = port_override;
  ip_override_ = bind_ip_override;
  {
    std::lock_guard<EngineLock> hold(lock_);
    if (!open_listener()) return peers_.listen_error();
    // The DHT is configured under the lock before the network thread exists, so the first pass
    // already sees it.
    dht_on_ = dht_wanted(settings_);
    if (dht_on_) {
      if (const std::u16string f = dht_file(); !f.empty()) dht_load_file(dht_, f);
      dht_.configure(peers_.listen_port(), settings_.get_int(SettingId::kDhtRate));
    }
  }
  net_.start_thread();
  started_ = true;
  return 0;
}

// Overrides win: a nonzero bind IP and a port of 0 or more; otherwise the settings, where an
// unparsable bind address gives 0.
std::pair<uint32_t, int> Session::listen_target() const {
  uint32_t ip = ip_override_;
  if (ip == 0) ip = parse_ipv4(wide_to_utf8(settings_.get_text(SettingId::kNetBindIp))).value_or(0);
  return {ip, port_override_ >= 0 ? port_override_ : settings_.get_int(SettingId::kBindPort)};
}

bool Session::open_listener() {
  // The target is stored as the one listened for, so apply_settings can tell when it changes; UPnP
  // is told even when listening fails.
  std::tie(listen_ip_, listen_port_setting_) = listen_target();
  listening_ = peers_.listen(listen_ip_, static_cast<uint16_t>(listen_port_setting_));
  upnp_.listen_changed();
  return listening_;
}

// DHT is off when the setting is off, or when the scheduler has turned the session off and the
// setting to disable DHT in that slot is on.
bool Session::dht_wanted(const Settings& settings) const {
  return settings.get_bool(SettingId::kDht) &&
         !(slot_ == slot::kTurnedOff && settings.get_bool(SettingId::kSchedDisDht));
}

// Before start only the engine parts are updated and true is returned; after start the listener
// and DHT follow too and the listening state is returned.
bool Session::apply_settings(const Settings& settings, uint8_t scheduler_slot) {
  std::lock_guard<EngineLock> hold(lock_);
  settings_ = settings;
  slot_ = scheduler_slot;
  rates_ = rate_settings_from(settings);
  config_ = engine_config_from(settings);
  manager_.apply_defaults(config_.torrent);
  disk_.apply_settings(config_.disk);
  QueueConfig queue = queue_config_from(settings);
  if (slot_ == slot::kTurnedOff) {
    // Turned off by the scheduler: only forced torrents run.
    queue.max_active_torrent = 0;
    queue.max_active_downloads = 0;
  }
  queue_.apply_config(queue);
  queue_.request_step();
  peers_.apply_config(peer_config_from(settings));
  NetConfig nc = net_config_from(settings);
  apply_proxy_settings(settings, nc);
  net_.set_net_config(nc);
  apply_rate_limits();
  trackers_.set_settings(TrackerSettings::from(settings));
  // A disabled filter is cleared; an enabled one is loaded again from ipfilter.dat on each call,
  // and any line the load returns goes to the log.
  if (!settings.get_bool(SettingId::kIpfilterEnable)) {
    peers_.ip_filter().clear();
  } else if (!state_dir_.empty()) {
    if (std::optional<std::u16string> line = peers_.ip_filter().load(path_join(state_dir_, u"ipfilter.dat"))) log(*line);
  }
  if (!started_) return true;
  // The listener is reopened only when the target changed or nothing is listening.
  if (listen_target() != std::make_pair(listen_ip_, listen_port_setting_) || !listening_) open_listener();
  const bool want_dht = dht_wanted(settings);
  // Turning the DHT on loads saved nodes, turning it off saves them; configure with port 0 and
  // rate 0 switches it off.
  if (want_dht && !dht_on_) {
    if (const std::u16string f = dht_file(); !f.empty()) dht_load_file(dht_, f);
  } else if (!want_dht && dht_on_) {
    if (const std::u16string f = dht_file(); !f.empty()) dht_save_file(dht_, f);
  }
  dht_on_ = want_dht;
  dht_.configure(dht_on_ ? peers_.listen_port() : 0, dht_on_ ? settings.get_int(SettingId::kDhtRate) : 0);
  return listening_;
}

int Session::shutdown_step() {
  std::lock_guard<EngineLock> hold(lock_);
  peers_.set_shutting_down(true);
  // Returns the manager's busy bits, which stop() polls.
  return manager_.shutdown_step();
}

void Session::stop(int grace_ms) {
  if (!started_) return;
  // Taken before the grace wait, so kUpnpExitBound counts from the start of stop.
  const auto upnp_deadline = std::chrono::steady_clock::now() + kUpnpExitBound;
  net_.lock_engine();
  upnp_.begin_exit(listen_ip_);
  net_.unlock_engine();
  int busy = shutdown_step();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  // Polls every kShutdownPollMs while the tracker or disk bit is set, until grace_ms has passed;
  // other busy bits do not extend the wait.
  while ((busy & (kShutdownTrackersBusy | kShutdownDiskBusy)) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kShutdownPollMs));
    busy = shutdown_step();
  }
  net_.lock_engine();
  if (dht_on_) {
    if (const std::u16string f = dht_file(); !f.empty()) dht_save_file(dht_, f);
    dht_.configure(0, 0);
  }
  net_.unlock_engine();
  // The mapping's removal runs beside the trackers' "stopped"; it is waited
  // for within its own bound, and a gateway that hangs is left behind.
  upnp_.finish(upnp_deadline);
  // The thread is stopped before the final publish, which then runs under the lock on this thread.
  net_.stop_thread();
  {
    // The last figures (bytes sent in the final second) reach the front end.
    std::lock_guard<EngineLock> hold(lock_);
    publish(true);
  }
  stop_signalling_threads();
  started_ = false;
}

void Session::stop_signalling_threads() {
  // The disk thread, the hashing threads and the resolver wake the network
  // loop when they finish work; they end before the loop (destroyed first)
  // closes its wake-up descriptor, whose number the system may hand out again.
  disk_.stop();
  resolver_.stop();
}

// Adds the torrent to the manager, attaches it to the peers and gives it a TorrentTrackers; the
// caller decides whether it starts.
Torrent& Session::register_torrent(std::unique_ptr<Torrent> owned, bool data_complete) {
  Torrent& t = manager_.add(std::move(owned), data_complete);
  // Numbered once per pass, not once per torrent: a resume.dat of
  // thousands would sort the list thousands of times.
  queue_renumber_due_ = true;
  peers_.attach(t);
  t.set_trackers(std::make_unique<TorrentTrackers>(trackers_, peers_, t));
  // A non-private torrent's DHT nodes from its metainfo are handed to the DHT as contacts.
  if (!t.is_private() && !t.metainfo().dht_nodes.empty()) {
    std::vector<std::pair<std::string, int64_t>> contacts;
    for (const auto& n : t.metainfo().dht_nodes) contacts.emplace_back(n.host, n.port);
    dht_.add_torrent_contacts(contacts);
  }
  return t;
}

CommandResult Session::apply_add(cmd::AddTorrent& add) {
  // A torrent with the same info hash is not added again: its id comes back with kAlreadyPresent,
  // its trackers merged when asked.
  if (Torrent* existing = manager_.find(add.metainfo.info_hash)) {
    if (add.merge_trackers_if_present) existing->merge_trackers(add.metainfo.trackers);
    return CommandResult{CommandError::kAlreadyPresent, static_cast<TorrentId>(existing->handle)};
  }
  auto owned = std::make_unique<Torrent>(std::move(add.metainfo), std::move(add.save_parent), config_.torrent,
                                         now_unix());
  owned->torrent_file_path = std::move(add.torrent_file);
  owned->label = std::move(add.label);
  // Clears bit 0, the torrent's DHT switch.
  if (!add.dht_allowed) owned->dht_flags &= static_cast<uint8_t>(~1);
  Torrent& t = register_torrent(std::move(owned), add.data_complete);
  request_resume_save();  // a crash before the next periodic save keeps it
  if (add.start == AddStart::kForced) {
    manager_.force_start(t);
  } else if (add.start == AddStart::kManaged) {
    manager_.start_managed(t);
  }
  return CommandResult{CommandError::kOk, static_cast<TorrentId>(t.handle)};
}

CommandResult Session::apply_add_magnet(cmd::AddMagnet& add) {
  MagnetLink& link = add.link;
  // An existing torrent always gets the magnet's trackers; with merge_only and no such torrent,
  // nothing is added and kUnknownTorrent is returned.
  if (Torrent* existing = manager_.find(link.info_hash)) {
    existing->merge_trackers(link.trackers);
    return CommandResult{CommandError::kAlreadyPresent, static_cast<TorrentId>(existing->handle)};
  }
  if (add.merge_only) return CommandResult{CommandError::kUnknownTorrent, TorrentId::kNone};
  auto owned = Torrent::without_metadata(link.info_hash, magnet_display_name(link), link.trackers,
                                         std::move(add.save_parent), config_.torrent, now_unix());
  owned->metadata_torrent_folder = std::move(add.torrent_folder);
  owned->label = std::move(add.label);
  if (!add.dht_allowed) owned->dht_flags &= static_cast<uint8_t>(~1);
  Torrent& t = register_torrent(std::move(owned), false);
  if (add.start == AddStart::kForced) {
    manager_.force_start(t);
  } else if (add.start == AddStart::kManaged) {
    manager_.start_managed(t);
  }
  // Peers named by address; those named by host name are left to the
  // trackers and the DHT.
  for (const MagnetPeer& p : link.peers) {
    // Only IPv4 peers that the IP filter does not block are added.
    if (p.address.is_v4() && !peers_.ip_filter().blocked(p.address.v4())) peers_.add_peer(t, p.address, p.port);
  }
  return CommandResult{CommandError::kOk, static_cast<TorrentId>(t.handle)};
}

bool Session::save_resume(std::u16string_view path, bool final) {
  // The resume data and move records are taken under the engine lock; the file is written after it
  // is released.
  net_.lock_engine();
  const BValue resume = build_resume(manager_, final, now_unix());
  const std::vector<std::u16string> move_records = manager_.take_move_records();
  net_.unlock_engine();
  const bool saved = save_resume_file(resume, path);
  // resume.dat names the moved torrents' new places now; a record kept
  // after a failed save only makes the next start look there again.
  if (saved) {
    for (const std::u16string& r : move_records) remove_file(r);
  }
  return saved;
}

size_t Session::load_resume(std::u16string_view path) {
  BValue all;
  const LoadResult r = load_bencoded_file(path, all);
  // Any load result other than loaded or recovered restores nothing.
  if (r != LoadResult::kLoaded && r != LoadResult::kRecovered) return 0;
  return load_resume(all);
}

size_t Session::load_resume(const BValue& all) {
  if (!all.is_dict()) return 0;
  // Three phases: defaults copied under the lock, torrent files read without it, torrents
  // registered under it again.
  net_.lock_engine();
  const ResumeDefaults defaults{config_.torrent.seed_time, config_.torrent.seed_ratio};
  const TorrentDefaults torrent_defaults = config_.torrent;
  net_.unlock_engine();
  // Reading and parsing the .torrent files is the slow part: it runs
  // without the engine lock, so the network thread goes on meanwhile.
  struct Loaded {
    std::unique_ptr<Torrent> torrent;
    ResumeStart start;
  };
  std::vector<Loaded> loaded;
  std::unordered_set<std::string> seen;
  const int64_t now = now_unix();
  for (const BDictEntry& entry : all.as_dict()) {
    if (!entry.value.is_dict()) continue;
    const std::u16string torrent_path = decode_utf8(entry.key);
    Metainfo meta;
    // An entry whose .torrent cannot be loaded is skipped.
    if (load_torrent_file(torrent_path, meta) != MetainfoError::kOk) continue;  // gone: dropped silently
    // The key is the raw info hash; a second entry with the same hash is skipped, so the first one
    // in the file wins.
    const std::string key(reinterpret_cast<const char*>(meta.info_hash.bytes.data()), meta.info_hash.bytes.size());
    if (!seen.insert(key).second) continue;
    auto owned = std::make_unique<Torrent>(std::move(meta), std::u16string(), torrent_defaults, now);
    owned->torrent_file_path = torrent_path;
    const ResumeStart start = apply_resume_entry(*owned, entry.value, defaults, now);
    loaded.push_back(Loaded{std::move(owned), start});
  }
  size_t restored = 0;
  net_.lock_engine();
  const bool had_torrents = !manager_.torrents().empty();
  for (Loaded& l : loaded) {
    // The manager lookup is made only when it held torrents as the lock was taken again; an entry
    // whose hash is already present is skipped and not counted.
    if (had_torrents && manager_.find(l.torrent->info_hash()) != nullptr) continue;
    Torrent& t = register_torrent(std::move(l.torrent), false);
    if (l.start == ResumeStart::kForced) {
      manager_.force_start(t);
    } else if (l.start == ResumeStart::kManaged) {
      manager_.start_managed(t);
    }
    ++restored;
  }
  net_.unlock_engine();
  return restored;
}

// Fills the rate state (any running, incomplete torrent counts as downloading, checked until the
// first one) and writes the computed global limits into the net config.
void Session::apply_rate_limits() {
  RateState state;
  state.slot = slot_;
  state.global_download_rate = net_.bandwidth().download_rate();
  for (const auto& t : manager_.torrents()) {
    if (t->has(state::kRunning) && !t->complete()) {
      state.torrent_downloading = true;
      break;
    }
  }
  state.disk_overloaded = disk_.overload_countdown() > 0;
  state.disk_cap = disk_.throughput_estimate();
  const GlobalLimits limits = global_rate_limits(rates_, state);
  NetConfig nc = net_.net_config();
  nc.upload_limit = limits.upload;
  nc.download_limit = limits.download;
  net_.set_net_config(nc);
}

void Session::tick(uint32_t elapsed_ms, bool second) {
  // Commands are applied first, so their effects take part in this pass.
  apply_posted();
  if (queue_renumber_due_) {
    // New torrents join at the end of the queue.
    queue_renumber_due_ = false;
    queue_.renumber();
  }
  // UPnP's mapped port and busy state are copied to the peers before they run this pass.
  peers_.mapped_port = upnp_.mapped_port();
  peers_.port_mapping_busy = upnp_.busy();
  manager_.tick(elapsed_ms, second);
  peers_.pass();
  // A requested queue step (a torrent added or started, settings changed)
  // runs on the next pass rather than waiting for the next second.
  if (!second) queue_.requested_step(now_unix());
  if (!second) {
    // Between seconds: after commands, and soon after the engine changed a
    // torrent by itself (a check finished, a download completed), so that
    // front ends see it without waiting for the next second.
    if (applied_since_update_ ||
        (manager_.has_changes() && system_clock().monotonic_ms() - last_publish_ms_ >= kPromptUpdateMs)) {
      publish(false);
    }
    // Between seconds the pass ends here; the once-a-second work below runs only on second passes.
    run_finished_commands();
    return;
  }
  apply_rate_limits();
  upnp_.refresh(settings_.get_bool(SettingId::kUpnp), peers_.listen_port(), listen_ip_);
  if (const int e = upnp_.take_discover_error(); e != 0) log(wformat(text(kStrUpnpNoNetwork), shown_error_text(e)));
  reap_spawned();
  peers_.second();
  tracker_.store().second(net_.engine_seconds());
  if (dht_on_) dht_.tick();
  queue_.second_tick(now_unix());
  publish(true);
  run_finished_commands();
}

void Session::run_finished_commands() {
  // After the update that shows their effect was published: a caller
  // waiting in call() finds it when it takes the update.
  std::vector<std::pair<CommandDone, CommandResult>> finished;
  // The callbacks are moved to a local list, so finished_ is empty before any of them runs.
  finished.swap(finished_);
  for (auto& [done, result] : finished) done(result);
}

std::u16string Session::upnp_status() const {
  // Under the engine lock.
  return upnp_status_text(settings_.get_bool(SettingId::kUpnp), upnp_.mapped_port(), net_.accepted_count() > 0);
}

void Session::download_finished(const Torrent& t) {
  message(MessageKind::kFinished, static_cast<TorrentId>(t.handle),
          wformat(text(kStrFinishedLog), t.display_name()));
}

void Session::torrent_error(const Torrent& t, std::u16string_view text) {
  message(MessageKind::kError, static_cast<TorrentId>(t.handle), t.display_name() + u": " + std::u16string(text));
}

void Session::message(MessageKind kind, TorrentId torrent, std::u16string text) {
  std::lock_guard<std::mutex> hold(update_mutex_);
  // A bound for a front end that stops taking updates: the oldest lines go.
  if (messages_.size() >= kMaxWaitingMessages) messages_.erase(messages_.begin(), messages_.begin() + 64);
  messages_.push_back(SessionMessage{kind, torrent, std::move(text)});
}

void Session::run_program(std::u16string_view line, const std::vector<std::u16string>& argv) {
  std::vector<std::string> args;
  for (const std::u16string& a : argv) args.push_back(wide_to_utf8(a));
  // A spawn failure is logged with the command line and the error number.
  if (int e = spawn_detached(args); e != 0) log(wformat(text(kStrUnableToRun), line, e));
}

void Session::log(std::u16string_view line) { message(MessageKind::kLog, TorrentId::kNone, std::u16string(line)); }

bool Session::dht_announce(const Torrent& t) {
  // False when the session's DHT is off, otherwise the DHT's own answer.
  if (!dht_on_) return false;
  return dht_.announce(t.info_hash().bytes, peers_.listen_port());
}

void Session::dht_peers_found(const NodeId& info_hash, std::span<const PeerEndpoint> peers) {
  InfoHash hash;
  hash.bytes = info_hash;
  // Peers for a hash no longer in the manager are dropped.
  if (Torrent* t = manager_.find(hash)) peers_.add_dht_peers(*t, peers);
}

void Session::dht_lookup_done(const NodeId& info_hash) {
  InfoHash hash;
  hash.bytes = info_hash;
  if (Torrent* t = manager_.find(hash)) t->dht.lookup_done();
}

void Session::dht_log(std::string_view line) { log(decode_utf8(line)); }

// ---- commands ----

void Session::post(Command command, CommandDone done) {
  // Before start the command is applied on the caller's thread and its callback runs at once;
  // after start it is queued and the network loop is woken.
  if (!started_) {
    // Nobody else runs the engine: applied here and now.
    std::lock_guard<EngineLock> hold(lock_);
    const CommandResult r = apply(command);
    applied_since_update_ = true;
    if (done) done(r);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(posted_mutex_);
    posted_.push_back(Posted{std::move(command), std::move(done)});
  }
  net_.wake();
}

CommandResult Session::call(Command command) {
  // The promise is shared with the callback, so it lives until the value is set; after start, call
  // must not run on the network thread, which is the one that applies the command and runs the
  // callback.
  auto promise = std::make_shared<std::promise<CommandResult>>();
  std::future<CommandResult> result = promise->get_future();
  post(std::move(command), [promise](const CommandResult& r) { promise->set_value(r); });
  return result.get();
}

void Session::apply_posted() {
  std::vector<Posted> batch;
  {
    std::lock_guard<std::mutex> hold(posted_mutex_);
    // The queue is swapped out under its mutex; commands posted while this batch is applied wait
    // for the next pass.
    batch.swap(posted_);
  }
  for (Posted& p : batch) {
    const CommandResult r = apply(p.command);
    // Callbacks wait in finished_ until after the publish that shows the command's effect.
    if (p.done) finished_.emplace_back(std::move(p.done), r);
  }
  if (!batch.empty()) applied_since_update_ = true;
}

CommandResult Session::apply(Command& command) {
  const auto find_torrent = [this](TorrentId id) { return manager_.find_handle(id_value(id)); };
  // An unknown id gives kUnknownTorrent and the action never runs.
  const auto on = [&](TorrentId id, auto&& action) -> CommandResult {
    Torrent* t = find_torrent(id);
    if (t == nullptr) return CommandResult{CommandError::kUnknownTorrent, id};
    action(*t);
    return CommandResult{CommandError::kOk, id};
  };
  return std::visit(
      [&](auto& c) -> CommandResult {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cmd::AddTorrent>) {
          return apply_add(c);
        } else if constexpr (std::is_same_v<C, cmd::AddMagnet>) {
          return apply_add_magnet(c);
        } else if constexpr (std::is_same_v<C, cmd::Start>) {
          return on(c.id, [&](Torrent& t) { manager_.start_managed(t); });
        } else if constexpr (std::is_same_v<C, cmd::ForceStart>) {
          return on(c.id, [&](Torrent& t) { manager_.force_start(t); });
        } else if constexpr (std::is_same_v<C, cmd::Stop>) {
          return on(c.id, [&](Torrent& t) { manager_.stop(t); });
        } else if constexpr (std::is_same_v<C, cmd::Pause>) {
          return on(c.id, [&](Torrent& t) { manager_.pause(t); });
        } else if constexpr (std::is_same_v<C, cmd::Unpause>) {
          return on(c.id, [&](Torrent& t) { manager_.unpause(t); });
        } else if constexpr (std::is_same_v<C, cmd::Remove>) {
          return on(c.id, [&](Torrent& t) {
            manager_.remove(t, c.delete_torrent_file, c.delete_data);
            request_resume_save();
          });
        } else if constexpr (std::is_same_v<C, cmd::Recheck>) {
          return on(c.id, [&](Torrent& t) { manager_.recheck(t); });
        } else if constexpr (std::is_same_v<C, cmd::UpdateTracker>) {
          return on(c.id, [&](Torrent& t) { manager_.update_tracker(t); });
        } else if constexpr (std::is_same_v<C, cmd::SetFilePriorities>) {
          Torrent* t = find_torrent(c.id);
          if (t == nullptr) return CommandResult{CommandError::kUnknownTorrent, c.id};
          // One priority per file shown, padding left out; padding keeps its own.
          const auto& files = t->layout().files();
          std::vector<uint8_t> priorities;
          priorities.reserve(files.size());
          // Pad files keep their own priority and the given values fill the other files in order:
          // files a, pad, b with {3, 0} give {3, pad's own, 0}; too few values stop here, too many
          // at the check below.
          size_t next = 0;
          for (const LayoutFile& f : files) {
            if (f.pad) {
              priorities.push_back(f.priority);
            } else if (next < c.priorities.size()) {
              priorities.push_back(c.priorities[next++]);
            } else {
              return CommandResult{CommandError::kBadArgument, c.id};
            }
          }
          if (next != c.priorities.size()) return CommandResult{CommandError::kBadArgument, c.id};
          // Values above 15 are rejected; all checks come before set_file_priorities, so a bad
          // argument changes nothing.
          for (uint8_t p : c.priorities) {
            if (p > 15) return CommandResult{CommandError::kBadArgument, c.id};
          }
          // Pieces are re-classed, skipped bytes go to or come out of the
          // part file, and the peers' interest is looked at again.
          manager_.set_file_priorities(*t, priorities);
          t->interest_changed = true;
          request_resume_save();
          return CommandResult{CommandError::kOk, c.id};
        } else if constexpr (std::is_same_v<C, cmd::SetLocation>) {
          Torrent* t = find_torrent(c.id);
          if (t == nullptr) return CommandResult{CommandError::kUnknownTorrent, c.id};
          if (c.folder.empty()) return CommandResult{CommandError::kBadArgument, c.id};
          const TorrentId id = c.id;
          // The completion looks the torrent up again by id and does nothing when it is gone; a
          // move that cannot start returns kBusy.
          const bool started = manager_.set_location(*t, c.folder, [this, id](int) {
            if (Torrent* moved = manager_.find_handle(id_value(id))) moved->mark_changed();
          });
          return CommandResult{started ? CommandError::kOk : CommandError::kBusy, c.id};
        } else if constexpr (std::is_same_v<C, cmd::SetLimits>) {
          return on(c.id, [&](Torrent& t) {
            manager_.set_rate_limits(t, c.upload, c.download);
            t.upload_slots = c.upload_slots;
          });
        } else if constexpr (std::is_same_v<C, cmd::SetBandwidthPriority>) {
          // Bandwidth priority runs from 0 to 2.
          if (c.priority > 2) return CommandResult{CommandError::kBadArgument, c.id};
          return on(c.id, [&](Torrent& t) { manager_.set_bandwidth_priority(t, c.priority); });
        } else if constexpr (std::is_same_v<C, cmd::SetSuperSeeding>) {
          return on(c.id, [&](Torrent& t) {
            if (c.on) {
              t.run_flags |= run::kSuperSeeding;
            } else {
              t.run_flags &= static_cast<uint8_t>(~run::kSuperSeeding);
            }
            t.mark_changed();
          });
        } else if constexpr (std::is_same_v<C, cmd::SetTorrentOptions>) {
          // An empty tier rejects the whole command before anything changes.
          if (c.trackers) {
            for (const auto& tier : *c.trackers) {
              if (tier.empty()) return CommandResult{CommandError::kBadArgument, c.id};
            }
          }
          return on(c.id, [&](Torrent& t) {
            if (c.trackers) {
              // The tracker set keeps the state of URLs it still finds.
              t.trackers = *c.trackers;
              t.merge_trackers({});
              // Status entries are trimmed to at most one per tier, never grown.
              t.tracker_status.resize(std::min(t.tracker_status.size(), t.trackers.size()));
            }
            // The DHT switch is left alone for private torrents.
            if (c.dht && !t.is_private()) t.dht_flags = static_cast<uint8_t>((t.dht_flags & ~1u) | (*c.dht ? 1u : 0u));
            if (c.seeding) {
              if (c.seeding->override_global) {
                t.run_flags |= run::kOverrideSeeding;
              } else {
                t.run_flags &= static_cast<uint8_t>(~run::kOverrideSeeding);
              }
              t.wanted_ratio = c.seeding->ratio_permille;
              t.wanted_seed_time = c.seeding->seed_time;
            }
            if (c.run_program) {
              // An empty program text removes the program.
              if (c.run_program->empty()) {
                t.run_program.reset();
              } else {
                t.run_program = *c.run_program;
              }
            }
            t.mark_changed();
            request_resume_save();
          });
        } else if constexpr (std::is_same_v<C, cmd::SetLabel>) {
          return on(c.id, [&](Torrent& t) {
            if (c.label.empty()) {
              t.label.reset();
            } else {
              t.label = c.label;
            }
            t.mark_changed();
            request_resume_save();
          });
        } else if constexpr (std::is_same_v<C, cmd::MoveInQueue>) {
          Torrent* t = find_torrent(c.id);
          if (t == nullptr) return CommandResult{CommandError::kUnknownTorrent, c.id};
          Torrent* one[] = {t};
          // Up is -1 and down +1; top and bottom use the torrent count, e.g. 10 torrents make top
          // ten single steps up.
          const int steps = c.move == cmd::QueueMove::kUp     ? -1
                            : c.move == cmd::QueueMove::kDown ? 1
                            : c.move == cmd::QueueMove::kTop  ? -static_cast<int>(manager_.torrents().size())
                                                              : static_cast<int>(manager_.torrents().size());
          // Top and bottom are as many single steps as there are torrents.
          for (int k = 0; k < std::abs(steps); ++k) queue_.move(one, steps < 0 ? -1 : 1);
          return CommandResult{CommandError::kOk, c.id};
        } else if constexpr (std::is_same_v<C, cmd::AddPeer>) {
          Torrent* t = find_torrent(c.id);
          if (t == nullptr) return CommandResult{CommandError::kUnknownTorrent, c.id};
          // A zero port or zero address is rejected.
          if (c.port == 0 || c.ipv4 == 0) return CommandResult{CommandError::kBadArgument, c.id};
          peers_.add_peer(*t, PeerAddress::from_v4(c.ipv4), c.port);
          return CommandResult{CommandError::kOk, c.id};
        } else if constexpr (std::is_same_v<C, cmd::PauseAll>) {
          manager_.pause_all();
          return CommandResult{};
        } else if constexpr (std::is_same_v<C, cmd::UnpauseAll>) {
          manager_.unpause_all();
          return CommandResult{};
        } else if constexpr (std::is_same_v<C, cmd::Watch>) {
          // kNone is accepted and ends watching; any other id must name a torrent.
          if (c.id != TorrentId::kNone && find_torrent(c.id) == nullptr) {
            return CommandResult{CommandError::kUnknownTorrent, c.id};
          }
          watched_ = c.id;
          return CommandResult{CommandError::kOk, c.id};
        } else if constexpr (std::is_same_v<C, cmd::Flush>) {
          return CommandResult{};
        } else if constexpr (std::is_same_v<C, cmd::DumpDht>) {
          // Rejected when the DHT is off; the dump's lines go to the log.
          if (!dht_on_) return CommandResult{CommandError::kBadArgument};
          for (const std::string& line : c.tracked ? dht_.dump_tracked_torrents() : dht_.dump_routing_table()) {
            log(decode_utf8(line));
          }
          return CommandResult{};
        } else {
          static_assert(std::is_same_v<C, cmd::LogPeerTraffic>);
          // Turning logging off clears the mask, the IP and the sink together.
          peers_.log_mask = c.on ? c.mask : 0;
          peers_.log_only_ip = c.on ? c.only_ip : 0;
          peers_.log_sink = c.on ? std::function<void(std::u16string_view)>([this](std::u16string_view l) { log(l); })
                                 : nullptr;
          return CommandResult{};
        }
      },
      command);
}

// ---- updates ----

void Session::run_pass(bool second) {
  // Only before start: the caller's thread runs one pass under the lock, as a full second or not.
  if (started_) return;  // the network thread runs the passes
  std::lock_guard<EngineLock> hold(lock_);
  tick(second ? 1000 : 0, second);
}

void Session::publish(bool second) {
  SessionUpdate u;
  u.sequence = ++sequence_;
  // The torrents marked changed, and every second those running or
  // checking now or at the last look (a torrent that just stopped gets its
  // last row); a row equal to the one last sent is not sent again.
  std::vector<uint32_t> ids = manager_.take_changed();
  // Every second the torrents active at the last look are added, so one that just stopped gets its
  // final row.
  if (second) ids.insert(ids.end(), active_.begin(), active_.end());
  std::unordered_set<uint32_t> seen;
  std::unordered_set<uint32_t> still_active;
  std::vector<TorrentRow> built;
  for (uint32_t id : ids) {
    // An id seen twice gets one row; one that no longer resolves gets none.
    if (!seen.insert(id).second) continue;
    Torrent* t = manager_.find_handle(id);
    if (t == nullptr) continue;
    if (t->has(state::kRunning) || t->has(state::kChecking)) still_active.insert(id);
    built.push_back(make_row(*t));
  }
  // A second pass replaces the active set with what is active now; between seconds the set only
  // grows.
  if (second) {
    active_ = std::move(still_active);
  } else {
    active_.insert(still_active.begin(), still_active.end());
  }
  const std::vector<uint32_t> removed = manager_.take_removed_ids();
  for (uint32_t id : removed) {
    active_.erase(id);
    u.removed.push_back(static_cast<TorrentId>(id));
    // A removed watched torrent ends watching.
    if (watched_ == static_cast<TorrentId>(id)) watched_ = TorrentId::kNone;
  }
  u.totals = build_totals();
  {
    // The rows are built above without this lock; the comparison with what
    // was sent, and the snapshot's copy of it, change together with the
    // waiting update below.
    std::lock_guard<std::mutex> hold(update_mutex_);
    for (TorrentRow& row : built) {
      auto [it, fresh] = sent_.try_emplace(id_value(row.id));
      // A row goes out only when its id is new or the row differs from the one last sent, and then
      // becomes the last sent.
      if (!fresh && it->second == row) continue;
      it->second = row;
      u.rows.push_back(std::move(row));
    }
    // Removed ids leave sent_, so snapshot no longer lists them.
    for (uint32_t id : removed) sent_.erase(id);
    sent_totals_ = u.totals;
    sent_sequence_ = u.sequence;
  }
  if (second) {
    speed_.add(u.totals.upload_rate, u.totals.download_rate);
    u.speed = speed_;
    // Built-in tracker rows are sent only while that tracker is enabled.
    if (settings_.get_bool(SettingId::kBtEnableTracker)) {
      std::vector<BuiltinTrackerRow> rows;
      for (const TrackerRow& r : tracker_.store().rows()) {
        rows.push_back(BuiltinTrackerRow{r.hash_text, r.seeds, r.peers, r.announces, r.scrapes, r.completed});
      }
      u.tracker_torrents = std::move(rows);
    }
  }
  if (watched_ != TorrentId::kNone) {
    if (Torrent* t = manager_.find_handle(id_value(watched_))) u.details = build_details(*t);
  }
  applied_since_update_ = false;
  last_publish_ms_ = system_clock().monotonic_ms();
  {
    std::lock_guard<std::mutex> hold(update_mutex_);
    u.messages.swap(messages_);
    // The update is merged into any update not yet taken, and the waiting messages move with it.
    waiting_.merge(std::move(u));
  }
  // The notification runs after update_mutex_ is released.
  if (notify_) notify_();
}

SessionUpdate Session::take_update() {
  SessionUpdate u;
  std::lock_guard<std::mutex> hold(update_mutex_);
  u = std::move(waiting_);
  // waiting_ is reset to an empty update, so the next take starts from nothing.
  waiting_ = SessionUpdate{};
  // Messages logged since the last update (from a command applied on the
  // caller's thread, say) are not held back.
  u.messages.insert(u.messages.end(), std::make_move_iterator(messages_.begin()),
                    std::make_move_iterator(messages_.end()));
  messages_.clear();
  return u;
}

SessionUpdate Session::snapshot() {
  SessionUpdate u;
  std::lock_guard<std::mutex> hold(update_mutex_);
  // Rows and totals as last sent, sorted by id; messages and details are not part of a snapshot.
  u.sequence = sent_sequence_;
  u.rows.reserve(sent_.size());
  for (const auto& [id, row] : sent_) u.rows.push_back(row);
  std::sort(u.rows.begin(), u.rows.end(),
            [](const TorrentRow& a, const TorrentRow& b) { return id_value(a.id) < id_value(b.id); });
  u.totals = sent_totals_;
  return u;
}

SessionTotals Session::build_totals() {
  SessionTotals s;
  s.download_rate = net_.bandwidth().download_rate();
  s.upload_rate = net_.bandwidth().upload_rate();
  s.downloaded = net_.bandwidth().total_received();
  s.uploaded = net_.bandwidth().total_sent();
  s.download_limit = net_.net_config().download_limit;
  s.upload_limit = net_.net_config().upload_limit;
  s.torrents = static_cast<uint32_t>(manager_.torrents().size());
  const TorrentCounts counts = manager_.counts();
  s.downloading = counts.running_downloading;
  s.seeding = counts.running_seeding;
  s.dht_on = dht_on_;
  s.listen_port = peers_.listen_port();
  s.listening = listening_;
  s.incoming_seen = net_.accepted_count() > 0;
  s.upnp_status = upnp_status();
  s.disk_overloaded = disk_.overload_countdown() > 0;
  s.scheduler_slot = slot_;
  s.outgoing_connections = peers_.completed_outgoing_handshakes;
  s.incoming_connections = net_.accepted_count();
  s.disk_queue = static_cast<uint32_t>(disk_.queued_jobs());
  // A negative half-open count shows as 0.
  s.half_open = static_cast<uint32_t>(std::max(peers_.half_open, 0));
  // DHT figures are filled only while the DHT is on.
  if (dht_on_) {
    s.dht_nodes = static_cast<uint32_t>(dht_.routing_table().node_count());
    s.dht_boot_state = dht_.boot_state();
    s.dht_updating = dht_.running_lookups() > 0;
  }
  return s;
}

TorrentDetails Session::build_details(Torrent& t) const {
  // The details use the current Unix time and whether the session's DHT is on.
  return make_details(t, DetailContext{now_unix(), dht_on_});
}

std::optional<TorrentId> Session::find(const InfoHash& hash) {
  // Takes the engine lock itself, as the other public lookups below do.
  std::lock_guard<EngineLock> hold(lock_);
  if (Torrent* t = manager_.find(hash)) return static_cast<TorrentId>(t->handle);
  return std::nullopt;
}

void Session::fetch(const std::string& url, HttpOptions options, std::function<void(const HttpResult&)> done) {
  std::lock_guard<EngineLock> hold(lock_);
  http_get(net_, url, std::move(done), std::move(options));
}

uint16_t Session::listen_port() {
  std::lock_guard<EngineLock> hold(lock_);
  return peers_.listen_port();
}

}  // namespace cx
