// The engine assembled: disk thread, torrent manager, network loop and
// thread, resolver thread, peer connections, tracker tiers and the DHT, with
// the engine tick that drives them. Every front end (the command-line tool,
// the headless client, the window) runs one EngineCore.
//
// Threads: start() launches the disk, resolver and network threads; from
// then on the engine belongs to the network thread, and other threads call
// in only between lock_engine() and unlock_engine() (or through Locked).
// stop() ends the threads; the destructor stops what is still running, in
// the order that lets every part drain its callbacks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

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
#include "http/tracker_tier.h"
#include "http/upnp_worker.h"
#include "net/network_loop.h"
#include "net/resolver.h"
#include "peer/peer_engine.h"
#include "storage/disk_io.h"

namespace cx {

// The busy bits of EngineCore::shutdown_step().
inline constexpr int kShutdownTrackersBusy = 1;  // a tracker still waits for "stopped"
inline constexpr int kShutdownDiskBusy = 2;      // a torrent still has disk jobs outstanding
inline constexpr int kShutdownRemovedBusy = 4;   // removed torrents not yet destroyed
inline constexpr int kShutdownPollMs = 50;

// How a torrent that joins the engine begins.
enum class AddStart { kStopped, kManaged, kForced };

class EngineCore final : public EngineHooks, public EngineTicker, public DhtPeerSink {
 public:
  // `state_dir` holds dht.dat; empty: the DHT state is not kept.
  EngineCore(const Settings& settings, std::u16string state_dir);
  ~EngineCore() override;
  EngineCore(const EngineCore&) = delete;
  EngineCore& operator=(const EngineCore&) = delete;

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

  // Engine-thread access for other threads.
  void lock_engine() { net_.lock_engine(); }
  void unlock_engine() { net_.unlock_engine(); }
  // So that std::lock_guard<EngineCore> holds the engine lock.
  void lock() { lock_engine(); }
  void unlock() { unlock_engine(); }

  // Under the engine lock: a torrent joins the engine with its swarm and its
  // trackers, and is started as `start` says (checked first when its files
  // exist): stopped, queued under the queue manager, or forced.
  Torrent& add_torrent(Metainfo metainfo, std::u16string save_parent, bool data_complete,
                       AddStart start = AddStart::kForced);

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
  // True once after the engine asked for resume.dat to be written (a running
  // torrent stopped, a completion move, a torrent added or removed). The
  // front end writes it at its next tick, off the network thread and once
  // for any number of requests.
  bool take_resume_request() { return resume_wanted_.exchange(false); }
  void request_resume_save() { resume_wanted_.store(true); }

  TorrentManager& manager() { return manager_; }
  QueueManager& queue() { return queue_; }
  PeerEngine& peers() { return peers_; }
  NetworkLoop& net() { return net_; }
  Dht& dht() { return dht_; }
  BuiltinTracker& builtin_tracker() { return tracker_; }
  UpnpControl& upnp() { return upnp_; }
  // The status bar's port-mapping text ("UPnP(%d)%s" or empty). Under the
  // engine lock.
  std::u16string upnp_status() const;
  const OwnIdentity& identity() const { return identity_; }

  // Engine log lines and errors; set before start().
  std::function<void(std::u16string_view)> log_sink;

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
  std::u16string dht_file() const;
  void apply_rate_limits();
  bool dht_wanted(const Settings& settings) const;
  // The address and port the settings (or the start-up overrides) ask for.
  std::pair<uint32_t, int> listen_target() const;
  bool open_listener();
  void stop_signalling_threads();
  Torrent& register_torrent(std::unique_ptr<Torrent> torrent, bool data_complete);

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
