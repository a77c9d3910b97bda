/*
 * Keeps announced peers in a vector of per-info-hash entries, each with its own peer vector, plus
 * a running total that add raises and expire lowers. Lookups scan linearly. values reorders stored
 * peers in place and expire removes by swapping in the last element, so neither list keeps
 * insertion order.
 */
#include "dht/peer_store.h"

#include <algorithm>
#include <utility>

namespace cx {

const TrackedTorrent* TrackedTorrentStore::find(const NodeId& info_hash) const {
  for (const TrackedTorrent& t : torrents_) {
    if (t.info_hash == info_hash) return &t;
  }
  return nullptr;
}

bool TrackedTorrentStore::add(const NodeId& info_hash, const PeerEndpoint& peer, int64_t now) {
  auto it = std::find_if(torrents_.begin(), torrents_.end(),
                         [&](const TrackedTorrent& t) { return t.info_hash == info_hash; });
  if (it == torrents_.end()) {
    // A new info-hash is refused once either limit is reached; if it gets through, the total is
    // below kMaxStoredPeers, so its first peer is always taken.
    if (torrents_.size() >= kMaxStoredInfoHashes || total_ >= kMaxStoredPeers) return false;
    torrents_.push_back(TrackedTorrent{info_hash, {}});
    it = torrents_.end() - 1;
  }
  for (StoredPeer& p : it->peers) {
    if (p.endpoint == peer) {
      p.announced = now;
      return true;
    }
  }
  // Overwriting the oldest leaves total_ unchanged, so this path succeeds even while the store is
  // full.
  if (it->peers.size() >= kMaxPeersPerInfoHash) {
    auto oldest = std::min_element(it->peers.begin(), it->peers.end(),
                                   [](const StoredPeer& a, const StoredPeer& b) { return a.announced < b.announced; });
    *oldest = StoredPeer{peer, now};
    return true;
  }
  if (total_ >= kMaxStoredPeers) return false;
  it->peers.push_back(StoredPeer{peer, now});
  ++total_;
  return true;
}

std::vector<PeerEndpoint> TrackedTorrentStore::values(const NodeId& info_hash,
                                                      const std::function<uint32_t()>& random) {
  std::vector<PeerEndpoint> out;
  for (TrackedTorrent& t : torrents_) {
    if (t.info_hash != info_hash) continue;
    std::vector<StoredPeer>& peers = t.peers;
    if (peers.size() > kMaxReplyValues) {
      // Each of the first 100 positions trades with a random position anywhere in the list: with
      // 150 peers, each i in 0..99 swaps with random() % 150. The swaps stay in the store.
      for (size_t i = 0; i < kMaxReplyValues; ++i) std::swap(peers[i], peers[random() % peers.size()]);
    }
    size_t n = std::min(peers.size(), kMaxReplyValues);
    for (size_t i = 0; i < n; ++i) out.push_back(peers[i].endpoint);
    break;
  }
  return out;
}

void TrackedTorrentStore::expire(int64_t now) {
  for (size_t ti = 0; ti < torrents_.size();) {
    std::vector<StoredPeer>& peers = torrents_[ti].peers;
    for (size_t i = 0; i < peers.size();) {
      // Strictly more than 1800 seconds after the last announce. The last peer fills the gap and i
      // stays put, so it is checked too.
      if (now - peers[i].announced > kStoredPeerLifetime) {
        peers[i] = peers.back();
        peers.pop_back();
        --total_;
      } else {
        ++i;
      }
    }
    if (peers.empty()) {
      torrents_[ti] = std::move(torrents_.back());
      torrents_.pop_back();
    } else {
      ++ti;
    }
  }
}

}  // namespace cx
