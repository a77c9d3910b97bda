// What the peer connections of all torrents share: our identity and
// listening port, the settings copy, the connection counters and limits,
// the incoming side of the listening socket, the once-a-second connection
// top-up over all torrents and the peer-traffic log.
//
// Ownership: made by whoever assembles the engine, after the network loop
// and the torrent manager; destroyed before them. Its destructor removes
// every connection and the listening socket from the loop, so nothing in
// the socket table outlives it while pointing at it.
//
// Threads: the network thread, under the engine lock; a user interface
// thread may call the commands while it holds the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "dht/node_id.h"
#include "engine/peer_id.h"
#include "engine/peer_records_upkeep.h"
#include "net/listen_socket.h"
#include "net/ip_filter.h"
#include "peer/encryption_wanted.h"
#include "peer/peer_config.h"
#include "peer/ut_pex.h"

namespace cx {

class Resolver;

class DiskIo;
class NetworkLoop;
class PeerConnection;
class PeerSwarm;
class Torrent;
class TorrentManager;
struct InfoHash;
struct ChokerGlobals;

class PeerEngine final : public IncomingSink {
 public:
  PeerEngine(NetworkLoop& net, TorrentManager& manager, DiskIo& disk, PeerId own_id, PeerConfig config);
  ~PeerEngine() override;
  PeerEngine(const PeerEngine&) = delete;
  PeerEngine& operator=(const PeerEngine&) = delete;

  NetworkLoop& net() const { return net_; }
  TorrentManager& manager() const { return manager_; }
  DiskIo& disk() const { return disk_; }
  const PeerId& own_id() const { return own_id_; }
  // Sent to trackers beside the peer id; made with it at start-up.
  uint32_t tracker_key() const { return tracker_key_; }
  void set_tracker_key(uint32_t key) { tracker_key_ = key; }
  const PeerConfig& config() const { return config_; }
  void apply_config(const PeerConfig& c) { config_ = c; }
  // The resolver that looks up connected peers' names and countries; none:
  // no lookups. Borrowed; it must outlive every torrent attached after.
  void set_lookup_resolver(Resolver* r) { lookup_resolver_ = r; }
  int64_t now() const;

  // Gives the torrent its swarm (replacing the do-nothing default).
  PeerSwarm& attach(Torrent& t);
  // The swarm of a running torrent with this info-hash, for an incoming
  // handshake.
  PeerSwarm* find_running(const InfoHash& hash) const;

  // Listens for incoming peers; false with listen_error() set on failure.
  bool listen(uint32_t ip, uint16_t port);
  uint16_t listen_port() const;
  int listen_error() const;

  // The "Add Peer" command: the address becomes a record of the torrent and
  // is dialled at once when the limits allow (else by the next top-up).
  // False when the address or port cannot be dialled.
  bool add_peer(Torrent& t, const PeerAddress& address, uint16_t port);

  // Once a second, after the torrent manager's tick: the connection top-up;
  // every 60 seconds the minute step of every torrent.
  void second();

  // Counters kept by the connections.
  int connections = 0;
  int half_open = 0;
  uint64_t completed_outgoing_handshakes = 0;

  // Peer-traffic log: categories wanted, and one peer's address to follow
  // (0 = everybody). Lines go to the sink.
  uint32_t log_mask = 0;
  uint32_t log_only_ip = 0;
  std::function<void(std::u16string_view)> log_sink;
  // Incoming HTTP requests, when the built-in tracker takes them: true when
  // it took the handle and the bytes.
  std::function<bool(PeerConnection&, uint32_t ip)> http_takeover;
  // From the port-mapping worker, refreshed every pass: the external port
  // mapped on the gateway (0: none), which trackers are told instead of the
  // listening port, and whether a worker runs (announces wait for it).
  uint16_t mapped_port = 0;
  bool port_mapping_busy = false;

  IpFilter& ip_filter() { return ip_filter_; }

  // A peer at `ip` wanted an encrypted connection. `swarm` is the torrent
  // it was dialled for; none for an incoming one, which cannot name its
  // torrent without the encrypted exchange: the running torrents that know
  // the address count it. True the first time for the address (the caller
  // logs it then).
  bool note_encryption_wanted(uint32_t ip, PeerSwarm* swarm);
  // Addresses that wanted encryption, over all torrents (bounded).
  size_t encryption_wanted_addresses() const { return encryption_wanted_.size(); }

  // Engine-wide inputs of the choker's slot count.
  ChokerGlobals choker_globals() const;

  // ---- IncomingSink ----
  bool shutting_down() const override { return shutting_down_; }
  bool blocked(uint32_t ip) const override { return ip_filter_.blocked(ip); }
  bool log_incoming() const override { return (log_mask & 0x200000) != 0; }
  void log(std::u16string_view line) override;
  std::unique_ptr<NetSocket> make_incoming(uint32_t ip, uint16_t port) override;
  void set_shutting_down(bool on) { shutting_down_ = on; }

  // For connections and swarms.
  void register_connection(PeerConnection& c) { all_.insert(&c); }
  void unregister_connection(PeerConnection& c) { all_.erase(&c); }
  void register_swarm(PeerSwarm& s) { swarms_.push_back(&s); }
  void unregister_swarm(PeerSwarm& s);
  // Opens an outgoing connection to a record of the torrent.
  void dial(PeerSwarm& swarm, int32_t record);

  // Whether a mentioned peer is this client itself: our listening port on
  // the address we listen on, or on a loopback address when we listen on
  // every address. A tracker may name us to ourselves; with one record per
  // address, that mention would overwrite the port of another peer on the
  // same address (every peer on one machine shares 127.0.0.1) and dialling
  // it marks the address never-connect.
  bool is_own_endpoint(const PeerAddress& address, int32_t port) const;

  // A tracker or the DHT has just named peers for the torrent: its top-up
  // runs at the next pass instead of waiting up to a second, so a torrent
  // that starts connects as soon as it hears of peers.
  void top_up_soon(Torrent& t);
  // Peers a DHT lookup found for the torrent: recorded with the DHT as their
  // source, the new ones counted in the torrent's DHT peer count, and dialled
  // soon. Returns how many were new.
  size_t add_dht_peers(Torrent& t, std::span<const PeerEndpoint> peers);
  // Peers a connected peer named by peer exchange: recorded like any other
  // mention (within the record cap), except those the IP filter blocks,
  // ourselves and, while connections are IPv4 only, IPv6 peers; dialled
  // soon. Returns how many were new.
  size_t add_pex_peers(Torrent& t, std::span<const PexPeer> peers);
  // The top-ups asked for since the last pass, within the same limits as
  // the once-a-second one.
  void run_early_top_ups();
  // Every pass of the network loop: the early top-ups, then the disk
  // backlog is looked at once; when it has cleared, every connection that
  // was held back by it and may request does so.
  void pass();
  // Whether the disk was too far behind, at the start of this pass, for more
  // blocks to be requested; a connection that asks is held back until a
  // pass finds the backlog cleared. Read per received block, so it is the
  // pass's figure and takes no lock.
  bool disk_backlog();

 private:
  Resolver* lookup_resolver_ = nullptr;
  bool address_blocked(const PeerAddress& a) const { return a.is_v4() && ip_filter_.blocked(a.v4()); }

  NetworkLoop& net_;
  TorrentManager& manager_;
  DiskIo& disk_;
  PeerId own_id_;
  uint32_t tracker_key_ = 0;
  PeerConfig config_;
  IpFilter ip_filter_;
  ListenSocket* listener_ = nullptr;  // owned by the socket table
  int listen_error_ = 0;
  uint32_t listen_ip_ = 0;  // host byte order; 0 = every address
  bool shutting_down_ = false;
  std::unordered_set<PeerConnection*> all_;
  std::vector<PeerSwarm*> swarms_;
  std::vector<PeerSwarm*> early_top_ups_;
  bool backlog_ = false;  // DiskIo::write_backlog() at the start of this pass
  bool held_by_backlog_ = false;
  ConnectionTopUp top_up_;
  uint32_t minute_counter_ = 0;
  AddressSet encryption_wanted_;
};

}  // namespace cx
