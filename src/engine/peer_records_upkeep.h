// The work done on peer records over time: once a second the connection
// top-up chooses which records to dial, within global and per-torrent
// limits and a back-off per record, spreading the chances over the torrents
// in turn; once a minute the decision to drop idle connections. Opening the
// connections is the caller's: these functions only choose, and stamp the
// attempt on the chosen records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/peer_records.h"
#include "foundation/random.h"

namespace cx {

// Seconds to wait after an attempt, by failure count. A record that failed
// kMaxDialFailures times is not dialled until a mention lowers the count.
inline constexpr std::array<uint16_t, 8> kDialBackoff = {30, 30, 60, 60, 120, 120, 240, 360};
inline constexpr uint16_t kMaxDialFailures = 8;
inline constexpr uint8_t kDialJitterRange = 32;

using RandomDraw = std::function<uint32_t()>;
// True when the IP filter blocks the address.
using AddressBlocked = std::function<bool(const PeerAddress&)>;

// May `r` be dialled now? A complete torrent has nothing to fetch from a
// known seed.
bool is_dial_candidate(const PeerRecord& r, bool torrent_complete, int64_t now);

struct ConnectionLimits {
  int max_half_open = 8;      // net.max_halfopen
  int conns_globally = 200;   // conns_globally
  int conns_per_torrent = 50;  // conns_per_torrent
};

// The engine-wide counters the connection code keeps.
struct ConnectionCounts {
  int half_open = 0;
  int connections = 0;
};

// Outgoing connections that may still be opened engine-wide: the lesser of
// the half-open and the connection room.
int global_room(const ConnectionLimits& limits, ConnectionCounts counts);

struct TopUpTorrent {
  PeerRecordStore* records = nullptr;
  bool running = false;  // running and not paused
  bool complete = false;
  int connections = 0;  // the torrent's peer connections, half-open ones included
};

// One torrent's share of a top-up.
struct TopUpVisit {
  size_t torrent = 0;  // position in the span given to ConnectionTopUp::second
  // Records to open outgoing connections to now, in the order drawn. Each
  // already has its failure count raised, its attempt time set and a new
  // jitter.
  std::vector<int32_t> dial;
  int room_left = 0;  // units of room the torrent could not use
};

// One torrent's top-up given the global room. Returns nullopt when the
// torrent has no room of its own (it is at three quarters of
// conns_per_torrent, or global_room is 0 or less).
std::optional<TopUpVisit> top_up_torrent(PeerRecordStore& records, bool complete, int torrent_connections,
                                         int global_room, int conns_per_torrent, const AddressBlocked& blocked,
                                         int64_t now, const RandomDraw& draw);

// The once-a-second visit over all torrents. Keeps where the last visit ran
// out of global room, so that the next second starts with the torrent that
// went without.
class ConnectionTopUp {
 public:
  // `counts` are the counters before this second; each chosen record counts
  // as one more half-open connection and one more connection for the rest
  // of the visit, as opening it will make them. The caller opens a
  // connection for every record of every visit, and may hurry the torrent's
  // tracker (hurried_tier_interval) with the room left.
  std::vector<TopUpVisit> second(std::span<const TopUpTorrent> torrents, ConnectionCounts counts,
                                 const ConnectionLimits& limits, const AddressBlocked& blocked, int64_t now,
                                 const RandomDraw& draw = random_u32);
  size_t next_start() const { return start_; }

 private:
  size_t start_ = 0;
};

// What the top-up needs to know of the tracker tier at the current index.
struct TierHurryFacts {
  bool request_in_flight = false;
  bool last_reply_brought_many_peers = false;  // 25 or more new records
  int64_t seconds_since_announce = 0;
};

// A torrent with room to spare asks its tracker for more peers soon: when
// this returns a value, the caller clears the tier's many-peers mark and
// sets its interval to the value (seconds, a multiple of 10 up to 70).
std::optional<uint32_t> hurried_tier_interval(int room_left, bool has_trackers, const TierHurryFacts& tier,
                                              const RandomDraw& draw = random_u32);

// The once-a-minute disconnection of idle peers: whether it runs for a
// torrent at all, and whether one handshaken connection is idle enough.
// Activity is our last request to the peer or our last block sent to it.
bool should_disconnect_inactive(bool enabled, size_t record_count, int conns_per_torrent, int peer_connections,
                                int conns_globally, bool super_seeding);
bool is_inactive_peer(int64_t last_activity, int64_t now, int inactive_interval_setting);

}  // namespace cx
