// Peers that other nodes announced to us, by info-hash. Announces are
// outside input, so the store is bounded: per info-hash (the oldest peer
// makes room for a new one) and in total (new info-hashes and peers are
// refused while it is full). Peers expire 30 minutes after their last
// announce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dht/node_id.h"

namespace cx {

inline constexpr size_t kMaxPeersPerInfoHash = 500;
inline constexpr size_t kMaxStoredPeers = 20000;
inline constexpr size_t kMaxStoredInfoHashes = 4000;
inline constexpr int64_t kStoredPeerLifetime = 1800;
// Values sent in one get_peers reply: enough to get a swarm going, and a
// reply stays well inside one unfragmented datagram.
inline constexpr size_t kMaxReplyValues = 100;

struct StoredPeer {
  PeerEndpoint endpoint;
  int64_t announced = 0;
};

struct TrackedTorrent {
  NodeId info_hash{};
  std::vector<StoredPeer> peers;
};

class TrackedTorrentStore {
 public:
  // False when the store is full and the peer was not taken.
  bool add(const NodeId& info_hash, const PeerEndpoint& peer, int64_t now);
  // Up to kMaxReplyValues compact peers (6 bytes each); a random subset when
  // there are more, chosen by swapping, so the list keeps its new order.
  std::vector<PeerEndpoint> values(const NodeId& info_hash, const std::function<uint32_t()>& random);
  void expire(int64_t now);

  const std::vector<TrackedTorrent>& torrents() const { return torrents_; }
  size_t peer_count() const { return total_; }
  const TrackedTorrent* find(const NodeId& info_hash) const;

 private:
  std::vector<TrackedTorrent> torrents_;
  size_t total_ = 0;
};

}  // namespace cx
