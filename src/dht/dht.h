// The DHT node: KRPC messages in and out, transactions and their time-outs,
// the announce token, the store of peers announced to us, iterative lookups
// with their announce phase, bucket refresh and the start-up (bootstrap)
// state machine.
//
// The node knows nothing of sockets or torrents: it sends through a
// DhtTransport (a UDP socket on the network loop, or an in-memory fabric in
// tests) and reports peers it finds to a DhtPeerSink (the torrent engine).
// Time comes from the injected Clock; tick() is its once-a-second step.
//
// Threads: network thread, engine lock held, for every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dht/node_id.h"
#include "dht/peer_store.h"
#include "dht/routing_table.h"
#include "foundation/bvalue.h"
#include "foundation/sha1.h"
#include "platform/clock.h"

namespace cx {

class HostResolver;

class DhtTransport {
 public:
  virtual ~DhtTransport() = default;
  // Opens the datagram socket on `port`; 0 or an error number.
  virtual int open(uint16_t port) = 0;
  virtual void close() = 0;
  virtual void send(std::string_view datagram, uint32_t ip, uint16_t port) = 0;
};

// What the DHT asks of the torrent engine.
class DhtPeerSink {
 public:
  virtual ~DhtPeerSink() = default;
  // Peers a lookup found for `info_hash` (only targets that are torrents'
  // info-hashes can match; other targets find no torrent).
  virtual void dht_peers_found(const NodeId& info_hash, std::span<const PeerEndpoint> peers) = 0;
  // The lookup towards `info_hash` has ended.
  virtual void dht_lookup_done(const NodeId& info_hash) = 0;
  virtual void dht_log(std::string_view /*line*/) {}
};

struct DhtCounter {
  uint64_t count = 0;
  uint64_t bytes = 0;
  void add(size_t n) {
    ++count;
    bytes += n;
  }
};

struct DhtStats {
  DhtCounter queries_received;
  DhtCounter replies_received;
  DhtCounter received;  // every datagram
  DhtCounter sent;      // every datagram
  DhtCounter replies_sent;
};

inline constexpr size_t kMaxDatagram = 8192;
inline constexpr size_t kMaxTransactionIdBytes = 16;
inline constexpr int kQuerySlowSeconds = 2;
inline constexpr int kQueryTimeoutSeconds = 30;
inline constexpr int kSecretRotationTicks = 300;
inline constexpr int kLookupSlotTicks = 4;
inline constexpr int kBucketRefreshAge = 810;
inline constexpr int kBucketRefreshJitter = 180;
inline constexpr int kRouterRetrySeconds = 60;
inline constexpr int kMinDhtRate = 1024;
inline constexpr size_t kLookupCandidates = 32;
inline constexpr size_t kLookupWindow = 8;
inline constexpr int kLookupParallel = 8;
inline constexpr int kAnnounceTargets = 3;
inline constexpr size_t kMaxTokenBytes = 20;
// A torrent may name contacts; only this many of its "nodes" are pinged, so
// a crafted torrent cannot make us send to a long list of addresses.
inline constexpr size_t kMaxTorrentContacts = 8;
// Contact pings that may be pending at once, for the same reason.
inline constexpr int kMaxPendingContacts = 16;
inline constexpr uint16_t kDefaultRouterPort = 6881;
inline constexpr size_t kMaxDhtStateBytes = 1 << 20;

// Start-up states (boot_state): above 0 waiting, 0 or -1 logging in.
inline constexpr int kBootLoggingIn = -1;
inline constexpr int kBootLoggedIn = -2;

class Dht {
 public:
  // The own ID is drawn from `random` (the program's generator unless a test
  // gives another); the token secret and the transaction counter start from
  // the operating system's random source.
  Dht(Clock& clock, DhtTransport& transport, DhtPeerSink& sink, std::function<uint32_t()> random = {});
  ~Dht();
  Dht(const Dht&) = delete;
  Dht& operator=(const Dht&) = delete;

  void set_resolver(HostResolver* resolver) { resolver_ = resolver; }
  void set_router(std::string host, uint16_t port) {
    router_host_ = std::move(host);
    router_port_ = port;
  }

  // Port 0 turns the DHT off; the routing table stays.
  void configure(uint16_t port, int32_t rate);
  void tick();
  void on_datagram(std::string_view data, uint32_t ip, uint16_t port);

  // Starts a lookup that announces `port` for `info_hash`. False unless
  // logged in and the lookup slot is free.
  bool announce(const NodeId& info_hash, uint16_t port);
  // Pings a contact whose ID is unknown: a dotted address at once, a name
  // once it resolves.
  void add_contact(std::string_view host, uint16_t port);
  // The [host, port] pairs of a torrent's "nodes"; only the first
  // kMaxTorrentContacts with a port in 1..65535 are used.
  void add_torrent_contacts(std::span<const std::pair<std::string, int64_t>> contacts);

  // dht.dat: {"id": 20 bytes, "nodes": 26 bytes per good main-list node}.
  BValue state_value() const;
  // Unknown or malformed parts are ignored; nodes enter unconfirmed.
  void load_state(const BValue& state);

  std::string status_text() const;
  std::vector<std::string> dump_routing_table() const;
  std::vector<std::string> dump_tracked_torrents() const;

  const NodeId& own_id() const { return table_.own_id(); }
  const RoutingTable& routing_table() const { return table_; }
  RoutingTable& routing_table() { return table_; }
  const TrackedTorrentStore& store() const { return store_; }
  const DhtStats& stats() const { return stats_; }
  uint16_t port() const { return port_; }
  int boot_state() const { return boot_state_; }
  int running_lookups() const { return static_cast<int>(lookups_.size()); }
  size_t outstanding_transactions() const { return transactions_.size(); }
  int64_t budget() const { return budget_; }
  int32_t rate() const { return rate_; }
  bool slot_free() const { return slot_; }

  // The token a node at ip:port must present under the current secret.
  Sha1Digest make_token(uint32_t ip, uint16_t port) const;
  bool token_valid(std::string_view token, uint32_t ip, uint16_t port) const;
  void rotate_secret();

 private:
  enum class TxKind : uint8_t { kContactPing, kGetPeers, kAnnounce };
  struct Transaction {
    uint32_t id = 0;
    TxKind kind = TxKind::kContactPing;
    uint64_t lookup = 0;
    NodeAddress address;
    bool check_id = true;
    bool slow = false;
    int64_t created = 0;
  };
  struct Candidate {
    NodeAddress address;
    uint8_t state = 0;
    std::string token;
  };
  struct Lookup;

  int64_t now() const { return clock_.unix_seconds(); }
  uint32_t rnd() { return random_(); }
  void send(const std::string& datagram, uint32_t ip, uint16_t port);
  uint32_t send_query(TxKind kind, uint64_t lookup, const NodeAddress& to, bool check_id, const std::string& body_a,
                      std::string_view method);
  void handle_query(const BValue& msg, std::string_view t, uint32_t ip, uint16_t port, size_t length);
  void handle_reply(const BValue& msg, std::string_view t, uint32_t ip, size_t length);
  void transaction_event(const Transaction& tx, int events, const BValue* reply);
  void expire_transactions();
  void append_nodes_field(std::string& out, const NodeId& target) const;

  void contact_resolved(uint32_t ip, uint16_t port);
  void ping_contact(uint32_t ip, uint16_t port);
  void contact_finished(bool answered);
  void boot_step();
  void refresh_step();
  void take_slot() {
    slot_ = false;
    slot_taken_tick_ = ticks_;
  }

  uint64_t start_lookup(const NodeId& target, const std::vector<NodeAddress>& seeds, bool announce, uint16_t port,
                        bool joining);
  void insert_candidate(Lookup& l, const NodeAddress& node);
  // False when the lookup ended and is gone.
  bool lookup_step(uint64_t serial);
  void lookup_event(const Transaction& tx, int events, const BValue* reply);
  Lookup* find_lookup(uint64_t serial);

  Clock& clock_;
  DhtTransport& transport_;
  DhtPeerSink& sink_;
  std::function<uint32_t()> random_;
  HostResolver* resolver_ = nullptr;
  std::string router_host_;
  uint16_t router_port_ = kDefaultRouterPort;

  RoutingTable table_;
  TrackedTorrentStore store_;
  DhtStats stats_;
  std::vector<Transaction> transactions_;
  uint32_t next_transaction_ = 0;
  uint64_t secret_current_ = 0;
  uint64_t secret_previous_ = 0;

  uint16_t port_ = 0;
  int32_t rate_ = kMinDhtRate;
  int64_t budget_ = 0;
  uint64_t ticks_ = 0;
  bool slot_ = false;
  uint64_t slot_taken_tick_ = 0;

  int boot_state_ = 1;
  int pending_contacts_ = 0;

  int refresh_countdown_ = 0;
  bool refresh_running_ = false;
  bool refresh_everything_ = false;

  std::vector<std::unique_ptr<Lookup>> lookups_;
  uint64_t next_lookup_ = 1;
};

}  // namespace cx
