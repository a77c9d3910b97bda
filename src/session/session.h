// The engine's boundary: one Session assembles the disk thread, the torrent
// manager, the network loop and thread, the resolver thread, the peer
// connections, the trackers, the DHT, the built-in tracker and UPnP, and
// front ends speak to it only through commands in and updates out.
//
// Threads: start() launches the threads; from then on the engine belongs to
// the network thread. post() may be called from any thread: the command is
// queued and applied at the start of the network thread's next pass. Once a
// second, and after commands took effect, the network thread builds an
// update (the rows of the torrents that changed, removals, totals, the
// watched torrent's details and the engine's messages), merges it into the
// one waiting to be taken, and calls the notify callback. take_update() is
// for the front end's thread. The engine lock is the session's own: the
// few methods below that read or change engine state take it themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "config/scheduler.h"
#include "config/settings.h"
#include "dht/dht.h"
#include "dht/dht_udp.h"
#include "engine/engine_config.h"
#include "engine/engine_hooks.h"
#include "engine/engine_lock.h"
#include "engine/peer_id.h"
#include "engine/queue_manager.h"
#include "engine/torrent_manager.h"
#include "http/builtin_tracker.h"
#include "http/http_request.h"
#include "http/tracker_tier.h"
#include "http/upnp_worker.h"
#include "net/network_loop.h"
#include "net/resolver.h"
#include "peer/peer_engine.h"
#include "session/session_command.h"
#include "session/session_update.h"
#include "storage/disk_io.h"

namespace cx {

// The busy bits of Session::shutdown_step().
inline constexpr int kShutdownTrackersBusy = 1;  // a tracker still waits for "stopped"
inline constexpr int kShutdownDiskBusy = 2;      // a torrent still has disk jobs outstanding
inline constexpr int kShutdownRemovedBusy = 4;   // removed torrents not yet destroyed
inline constexpr int kShutdownPollMs = 50;
// Messages kept for a front end that has not taken its updates.
inline constexpr size_t kMaxWaitingMessages = 4096;
// Changes the engine makes by itself are sent this soon, not only once a second.
inline constexpr uint64_t kPromptUpdateMs = 100;

class Session final : public EngineHooks, public EngineTicker, public DhtPeerSink {
 public:
  // `state_dir` holds dht.dat; empty: the DHT state is not kept.
  Session(const Settings& settings, std::u16string state_dir);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens the network, listens on the configured port (or `port_override`
  // when not negative) and address, starts the DHT when it is on, and starts
  // the threads. 0, or an error number with nothing started.
  int start(int port_override = -1, uint32_t bind_ip_override = 0);
  // Asks the trackers to be told "stopped", saves the DHT state and stops the
  // threads: the network thread, then every thread that wakes it (disk,
  // hashing, resolver). Waits at most `grace_ms` for the trackers.
  void stop(int grace_ms = 3000);
  // One poll of the orderly shutdown, for callers that save between polls:
  // the first call disconnects every peer, flushes the queued writes and
  // tells the trackers "stopped"; each call answers the kShutdown*Busy bits
  // still set. stop() polls it itself.
  int shutdown_step();

  // Queues a command; `done`, when given, runs on the network thread once
  // it took effect (it must not block). Before start() and after stop() the
  // command is applied at once on the caller's thread.
  void post(Command command, CommandDone done = {});
  // Posts and waits for the result. Never from the network thread (nor from
  // a `done` callback).
  CommandResult call(Command command);

  // Called on the network thread each time an update was built and is
  // waiting; set before start(). It must not block: a front end wakes its
  // own thread and takes the update there.
  void set_notify(std::function<void()> notify) { notify_ = std::move(notify); }
  // Everything since the last call, merged; empty when nothing changed.
  SessionUpdate take_update();
  // Where a reader that joins late starts: the latest row of every torrent
  // the session holds (stopped and queued ones included, ordered by id) and
  // the latest totals, as of the last update built. Updates taken after it
  // bring only changes. Takes no engine lock.
  SessionUpdate snapshot();
  // One network-thread pass as the network thread runs it (commands, the
  // tick, the update), for a session that was not started: tests drive a
  // session on their own thread with it.
  void run_pass(bool second);

  // The torrent with this info-hash, if any; a snapshot (it may go before
  // the caller acts on it: commands name it by id and fail cleanly then).
  std::optional<TorrentId> find(const InfoHash& hash);
  // The port the peer listener is bound to (0 none).
  uint16_t listen_port();
  // Fetches `url` with the engine's HTTP client (proxy, limits); `done`
  // runs on the network thread and must not block.
  void fetch(const std::string& url, HttpOptions options, std::function<void(const HttpResult&)> done);

  // Copies the settings into the engine's configuration and re-applies what
  // depends on them: limits, queue, proxy, trackers, the DHT switched on or
  // off, and the listening socket re-opened when its address or port
  // changed. Takes the engine lock itself. False when the new listening
  // socket could not be opened.
  bool apply_settings(const Settings& settings, uint8_t scheduler_slot = 0);
  bool listening() const { return listening_; }

  // resume.dat. Both take the engine lock themselves; call them without it.
  // Saving builds the entries under the lock and writes after releasing it;
  // `final` is the save at shutdown. Loading registers every torrent whose
  // .torrent file still loads and starts it as it was; returns how many.
  bool save_resume(std::u16string_view path, bool final);
  size_t load_resume(std::u16string_view path);
  // The same from the file's contents, read by the caller (who tells the
  // user about backups and damaged copies).
  size_t load_resume(const BValue& all);
  // True once after the engine asked for resume.dat to be written (a running
  // torrent stopped, a completion move, a torrent added or removed). The
  // front end writes it at its next tick, off the network thread and once
  // for any number of requests.
  bool take_resume_request() { return resume_wanted_.exchange(false); }
  void request_resume_save() { resume_wanted_.store(true); }

  const OwnIdentity& identity() const { return identity_; }

  // ---- EngineHooks ----
  void download_finished(const Torrent& t) override;
  void torrent_error(const Torrent& t, std::u16string_view message) override;
  void log(std::u16string_view line) override;
  void save_resume() override { request_resume_save(); }
  void run_program(std::u16string_view line, const std::vector<std::u16string>& argv) override;
  bool dht_announce(const Torrent& t) override;
  void queue_step_soon() override { queue_.request_step(); }
  void queue_renumber() override { queue_.renumber(); }

  // ---- EngineTicker ----
  void tick(uint32_t elapsed_ms, bool second) override;

  // ---- DhtPeerSink ----
  void dht_peers_found(const NodeId& info_hash, std::span<const PeerEndpoint> peers) override;
  void dht_lookup_done(const NodeId& info_hash) override;
  void dht_log(std::string_view line) override;

 private:
  friend struct SessionTestAccess;  // the engine's own tests look inside
  std::u16string dht_file() const;
  void apply_rate_limits();
  bool dht_wanted(const Settings& settings) const;
  // The address and port the settings (or the start-up overrides) ask for.
  std::pair<uint32_t, int> listen_target() const;
  bool open_listener();
  void stop_signalling_threads();
  Torrent& register_torrent(std::unique_ptr<Torrent> torrent, bool data_complete);
  std::u16string upnp_status() const;
  void message(MessageKind kind, TorrentId torrent, std::u16string text);

  // Commands, applied on the network thread under the lock.
  struct Posted {
    Command command;
    CommandDone done;
  };
  void apply_posted();
  void run_finished_commands();
  CommandResult apply(Command& command);
  CommandResult apply_add(cmd::AddTorrent& add);
  CommandResult apply_add_magnet(cmd::AddMagnet& add);
  // Builds the update when it is due and hands it over.
  void publish(bool second);
  TorrentDetails build_details(Torrent& t) const;
  SessionTotals build_totals();

  Settings settings_;
  EngineConfig config_;
  std::u16string state_dir_;
  OwnIdentity identity_;
  // Declaration order is the order of destruction, reversed: the DHT and
  // the peer connections go first, then the torrents (whose tracker sets
  // leave the hub), then the hub, the loop (whose sockets may still cancel
  // lookups) and the resolver.
  DiskIo disk_;
  EngineLock lock_;
  Resolver resolver_;
  NetworkLoop net_;
  TrackerHub trackers_;
  TorrentManager manager_;
  QueueManager queue_;
  PeerEngine peers_;
  BuiltinTracker tracker_{net_};
  DhtUdpTransport dht_transport_;
  Dht dht_;
  UpnpControl upnp_{[] { return make_library_gateway(kUpnpDiscoverMs); }};
  bool started_ = false;

  // Commands waiting for the network thread.
  std::mutex posted_mutex_;
  std::vector<Posted> posted_;  // guarded by posted_mutex_
  bool applied_since_update_ = false;
  bool queue_renumber_due_ = false;  // under the engine lock
  uint64_t last_publish_ms_ = 0;
  std::vector<std::pair<CommandDone, CommandResult>> finished_;  // network thread

  // The update being put together for the front end.
  std::mutex update_mutex_;
  SessionUpdate waiting_;                  // guarded by update_mutex_
  std::vector<SessionMessage> messages_;   // guarded by update_mutex_
  uint64_t sequence_ = 0;
  std::function<void()> notify_;
  // The rows last sent (every torrent once built; guarded by update_mutex_,
  // as the snapshot reads it), the totals last sent, and the torrents that
  // were running or checking at the last look: their rows are built every
  // second.
  std::unordered_map<uint32_t, TorrentRow> sent_;
  SessionTotals sent_totals_;  // guarded by update_mutex_
  uint64_t sent_sequence_ = 0;  // guarded by update_mutex_
  std::unordered_set<uint32_t> active_;
  TorrentId watched_ = TorrentId::kNone;
  SpeedHistory speed_;  // network thread
  std::atomic<bool> resume_wanted_{false};
  bool dht_on_ = false;
  bool listening_ = false;
  uint8_t slot_ = 0;
  RateSettings rates_;
  uint32_t listen_ip_ = 0;
  int listen_port_setting_ = -1;
  int port_override_ = -1;
  uint32_t ip_override_ = 0;
};

}  // namespace cx
