// The built-in tracker's memory: every info-hash announced to it, and the
// peers that announced it, with the counters the tracker list shows. It
// answers announces with a random choice of peers and forgets peers that
// stopped announcing.
//
// Anyone who reaches the listening port can announce, so what one sender
// can make it hold is bounded: torrents in all, peers per torrent, peers
// one address has in one torrent and in all of them. A request past a
// bound is answered with a failure and stores nothing.
//
// Threads: the network thread, under the engine lock (the tracker list
// copies the rows while holding it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/tracker_request.h"

namespace cx {

namespace builtin {

struct TrackerPeer {
  uint32_t ip = 0;  // the connection's address, host order
  Hash20 peer_id{};
  uint16_t port = 0;
  int64_t uploaded = 0;
  int64_t downloaded = 0;
  int64_t left = 0;
  TrackerEvent event = TrackerEvent::kNone;
  bool seed = false;
  int64_t last_announce = 0;  // Unix seconds
};

struct TrackerTorrent {
  Hash20 info_hash{};
  std::vector<TrackerPeer> peers;
  uint32_t seeds = 0;
  uint64_t announces = 0;
  uint64_t scrapes = 0;  // no scrape is served; the list shows 0
  uint64_t completed = 0;
};

}  // namespace builtin

// One line of the tracker list, as plain values.
struct TrackerRow {
  std::string hash_text;  // "%.8X %.8X %.8X %.8X" of the first 16 bytes
  uint32_t seeds = 0;
  uint32_t peers = 0;  // peers that are not seeds
  uint64_t announces = 0;
  uint64_t scrapes = 0;
  uint64_t completed = 0;
};

inline constexpr int kTrackerInterval = 600;
inline constexpr size_t kTrackerMaxReplyPeers = 50;
inline constexpr uint32_t kTrackerExpirySeconds = 20 * 60;
// Bounds on what senders can make the tracker hold (about 80 bytes a peer).
inline constexpr size_t kTrackerMaxTorrents = 20'000;
inline constexpr size_t kTrackerMaxPeers = 250'000;
inline constexpr size_t kTrackerMaxPeersPerTorrent = 4'000;
inline constexpr size_t kTrackerMaxPeersPerAddressInTorrent = 16;
inline constexpr size_t kTrackerMaxPeersPerAddress = 4'096;
// Empty torrents are dropped at expiry once the list is this full, so a
// flood of made-up info-hashes does not hold the list shut for good.
inline constexpr size_t kTrackerDropEmptyAbove = kTrackerMaxTorrents * 3 / 4;
inline constexpr std::string_view kTrackerFull = "tracker is full";

std::string tracker_hash_text(const Hash20& hash);

class TrackerStore {
 public:
  // The bencoded reply body to an announce from `ip` (success or failure).
  std::string announce(uint32_t ip, const AnnounceQuery& query, int64_t now);
  // Removes peers whose last announce is more than the interval old.
  void expire(int64_t now);
  // Once a second; expires every twenty minutes.
  void second(int64_t now);

  const std::vector<builtin::TrackerTorrent>& torrents() const { return torrents_; }
  std::vector<TrackerRow> rows() const;
  size_t peer_count() const { return peer_count_; }

 private:
  struct HashKey {
    size_t operator()(const Hash20& h) const;
  };
  builtin::TrackerTorrent* find(const Hash20& hash);
  builtin::TrackerTorrent& create(const Hash20& hash);
  // Whether a new peer from `ip` may join `t` (null: a torrent not yet here).
  bool room_for_peer(uint32_t ip, const builtin::TrackerTorrent* t, size_t same_address) const;
  void drop_empty_torrents();
  void remove_peer(builtin::TrackerTorrent& t, size_t index);
  std::string reply_peers(const builtin::TrackerTorrent& t, bool to_seed) const;

  std::vector<builtin::TrackerTorrent> torrents_;
  std::unordered_map<Hash20, size_t, HashKey> index_;
  std::unordered_map<uint32_t, uint32_t> per_address_;
  size_t peer_count_ = 0;
  uint32_t seconds_ = 0;
};

// Bencoded {"failure reason": text}.
std::string tracker_failure_body(std::string_view text);

}  // namespace cx
