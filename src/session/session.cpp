#include "app/engine_core.h"

#include <chrono>
#include <thread>
#include <tuple>
#include <unordered_set>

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

namespace cx {

EngineCore::EngineCore(const Settings& settings, std::u16string state_dir)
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
  disk_.set_completion_signal([this] { net_.wake(); });
  resolver_.set_result_ready_hook([this] { net_.wake(); });
  peers_.http_takeover = [this](PeerConnection& c, uint32_t ip) { return tracker_.take_over(c, c.first_bytes(), ip); };
}

EngineCore::~EngineCore() {
  stop(0);
  // Also when start() failed half-way: no thread may wake the loop once
  // it is gone.
  stop_signalling_threads();
  // Removed torrents and the rest go with the manager; connections first.
  std::lock_guard<EngineLock> hold(lock_);
  for (const auto& t : manager_.torrents()) manager_.stop(*t);
}

std::u16string EngineCore::dht_file() const {
  return state_dir_.empty() ? std::u16string() : path_join(state_dir_, u"dht.dat");
}

int EngineCore::start(int port_override, uint32_t bind_ip_override) {
  if (started_) return 0;
  if (int e = net_.startup(); e != 0) return e;
  disk_.start();
  resolver_.start();
  port_override_ = port_override;
  ip_override_ = bind_ip_override;
  {
    std::lock_guard<EngineLock> hold(lock_);
    if (!open_listener()) return peers_.listen_error();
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

std::pair<uint32_t, int> EngineCore::listen_target() const {
  uint32_t ip = ip_override_;
  if (ip == 0) ip = parse_ipv4(wide_to_utf8(settings_.get_text(SettingId::kNetBindIp))).value_or(0);
  return {ip, port_override_ >= 0 ? port_override_ : settings_.get_int(SettingId::kBindPort)};
}

bool EngineCore::open_listener() {
  std::tie(listen_ip_, listen_port_setting_) = listen_target();
  listening_ = peers_.listen(listen_ip_, static_cast<uint16_t>(listen_port_setting_));
  upnp_.listen_changed();
  return listening_;
}

bool EngineCore::dht_wanted(const Settings& settings) const {
  return settings.get_bool(SettingId::kDht) &&
         !(slot_ == slot::kTurnedOff && settings.get_bool(SettingId::kSchedDisDht));
}

bool EngineCore::apply_settings(const Settings& settings, uint8_t scheduler_slot) {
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
  if (!settings.get_bool(SettingId::kIpfilterEnable)) {
    peers_.ip_filter().clear();
  } else if (!state_dir_.empty()) {
    if (std::optional<std::u16string> line = peers_.ip_filter().load(path_join(state_dir_, u"ipfilter.dat"))) log(*line);
  }
  if (!started_) return true;
  if (listen_target() != std::make_pair(listen_ip_, listen_port_setting_) || !listening_) open_listener();
  const bool want_dht = dht_wanted(settings);
  if (want_dht && !dht_on_) {
    if (const std::u16string f = dht_file(); !f.empty()) dht_load_file(dht_, f);
  } else if (!want_dht && dht_on_) {
    if (const std::u16string f = dht_file(); !f.empty()) dht_save_file(dht_, f);
  }
  dht_on_ = want_dht;
  dht_.configure(dht_on_ ? peers_.listen_port() : 0, dht_on_ ? settings.get_int(SettingId::kDhtRate) : 0);
  return listening_;
}

int EngineCore::shutdown_step() {
  std::lock_guard<EngineLock> hold(lock_);
  peers_.set_shutting_down(true);
  return manager_.shutdown_step();
}

void EngineCore::stop(int grace_ms) {
  if (!started_) return;
  const auto upnp_deadline = std::chrono::steady_clock::now() + kUpnpExitBound;
  lock_engine();
  upnp_.begin_exit(listen_ip_);
  unlock_engine();
  int busy = shutdown_step();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  while ((busy & (kShutdownTrackersBusy | kShutdownDiskBusy)) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kShutdownPollMs));
    busy = shutdown_step();
  }
  lock_engine();
  if (dht_on_) {
    if (const std::u16string f = dht_file(); !f.empty()) dht_save_file(dht_, f);
    dht_.configure(0, 0);
  }
  unlock_engine();
  // The mapping's removal runs beside the trackers' "stopped"; it is waited
  // for within its own bound, and a gateway that hangs is left behind.
  upnp_.finish(upnp_deadline);
  net_.stop_thread();
  stop_signalling_threads();
  started_ = false;
}

void EngineCore::stop_signalling_threads() {
  // The disk thread, the hashing threads and the resolver wake the network
  // loop when they finish work; they end before the loop (destroyed first)
  // closes its wake-up descriptor, whose number the system may hand out again.
  disk_.stop();
  resolver_.stop();
}

Torrent& EngineCore::register_torrent(std::unique_ptr<Torrent> owned, bool data_complete) {
  Torrent& t = manager_.add(std::move(owned), data_complete);
  peers_.attach(t);
  t.set_trackers(std::make_unique<TorrentTrackers>(trackers_, peers_, t));
  if (!t.is_private() && !t.metainfo().dht_nodes.empty()) {
    std::vector<std::pair<std::string, int64_t>> contacts;
    for (const auto& n : t.metainfo().dht_nodes) contacts.emplace_back(n.host, n.port);
    dht_.add_torrent_contacts(contacts);
  }
  return t;
}

Torrent& EngineCore::add_torrent(Metainfo metainfo, std::u16string save_parent, bool data_complete,
                                 AddStart start) {
  auto owned = std::make_unique<Torrent>(std::move(metainfo), std::move(save_parent), config_.torrent, now_unix());
  Torrent& t = register_torrent(std::move(owned), data_complete);
  request_resume_save();  // a crash before the next periodic save keeps it
  if (start == AddStart::kForced) {
    manager_.force_start(t);
  } else if (start == AddStart::kManaged) {
    manager_.start_managed(t);
  }
  return t;
}

bool EngineCore::save_resume(std::u16string_view path, bool final) {
  lock_engine();
  const BValue resume = build_resume(manager_, final, now_unix());
  unlock_engine();
  return save_resume_file(resume, path);
}

size_t EngineCore::load_resume(std::u16string_view path) {
  BValue all;
  const LoadResult r = load_bencoded_file(path, all);
  if ((r != LoadResult::kLoaded && r != LoadResult::kRecovered) || !all.is_dict()) return 0;
  lock_engine();
  const ResumeDefaults defaults{config_.torrent.seed_time, config_.torrent.seed_ratio};
  const TorrentDefaults torrent_defaults = config_.torrent;
  unlock_engine();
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
    if (load_torrent_file(torrent_path, meta) != MetainfoError::kOk) continue;  // gone: dropped silently
    const std::string key(reinterpret_cast<const char*>(meta.info_hash.bytes.data()), meta.info_hash.bytes.size());
    if (!seen.insert(key).second) continue;
    auto owned = std::make_unique<Torrent>(std::move(meta), std::u16string(), torrent_defaults, now);
    owned->torrent_file_path = torrent_path;
    const ResumeStart start = apply_resume_entry(*owned, entry.value, defaults, now);
    loaded.push_back(Loaded{std::move(owned), start});
  }
  size_t restored = 0;
  lock_engine();
  const bool had_torrents = !manager_.torrents().empty();
  for (Loaded& l : loaded) {
    if (had_torrents && manager_.find(l.torrent->info_hash()) != nullptr) continue;
    Torrent& t = register_torrent(std::move(l.torrent), false);
    if (l.start == ResumeStart::kForced) {
      manager_.force_start(t);
    } else if (l.start == ResumeStart::kManaged) {
      manager_.start_managed(t);
    }
    ++restored;
  }
  unlock_engine();
  return restored;
}

void EngineCore::apply_rate_limits() {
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

void EngineCore::tick(uint32_t elapsed_ms, bool second) {
  peers_.mapped_port = upnp_.mapped_port();
  peers_.port_mapping_busy = upnp_.busy();
  manager_.tick(elapsed_ms, second);
  peers_.pass();
  // A requested queue step (a torrent added or started, settings changed)
  // runs on the next pass rather than waiting for the next second.
  if (!second) queue_.requested_step(now_unix());
  if (!second) return;
  apply_rate_limits();
  upnp_.refresh(settings_.get_bool(SettingId::kUpnp), peers_.listen_port(), listen_ip_);
  reap_spawned();
  peers_.second();
  tracker_.store().second(net_.engine_seconds());
  if (dht_on_) dht_.tick();
  queue_.second_tick(now_unix());
}

std::u16string EngineCore::upnp_status() const {
  return upnp_status_text(settings_.get_bool(SettingId::kUpnp), upnp_.mapped_port(), net_.accepted_count() > 0);
}

void EngineCore::download_finished(const Torrent& t) {
  log(u"Download Complete: " + t.display_name() + u" has finished downloading.");
}

void EngineCore::torrent_error(const Torrent& t, std::u16string_view message) {
  log(t.display_name() + u": " + std::u16string(message));
}

void EngineCore::run_program(std::u16string_view line, const std::vector<std::u16string>& argv) {
  std::vector<std::string> args;
  for (const std::u16string& a : argv) args.push_back(wide_to_utf8(a));
  if (int e = spawn_detached(args); e != 0) log(wformat(u"Unable to run '%s' (error %d)", line, e));
}

void EngineCore::log(std::u16string_view line) {
  if (log_sink) log_sink(line);
}

bool EngineCore::dht_announce(const Torrent& t) {
  if (!dht_on_) return false;
  return dht_.announce(t.info_hash().bytes, peers_.listen_port());
}

void EngineCore::dht_peers_found(const NodeId& info_hash, std::span<const PeerEndpoint> peers) {
  InfoHash hash;
  hash.bytes = info_hash;
  if (Torrent* t = manager_.find(hash)) peers_.add_dht_peers(*t, peers);
}

void EngineCore::dht_lookup_done(const NodeId& info_hash) {
  InfoHash hash;
  hash.bytes = info_hash;
  if (Torrent* t = manager_.find(hash)) t->dht.lookup_done();
}

void EngineCore::dht_log(std::string_view line) { log(decode_utf8(line)); }

}  // namespace cx
