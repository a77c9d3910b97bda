/*
 * Holds the built-in tracker's state: a vector of torrents, a map from info-hash to position in
 * that vector, peer counts per address and a total peer count. announce, remove_peer and
 * drop_empty_torrents keep all four in step. announce finds or adds the peer, updates the counters
 * and builds the bencoded reply through reply_peers. second counts calls and runs expire, which
 * drops quiet peers and, once the list is large, removes empty torrents and rebuilds the map. rows
 * copies the counters for display.
 */
#include "http/tracker_store.h"

#include <algorithm>
#include <cstring>

#include "foundation/format.h"
#include "foundation/random.h"
#include "net/ipv4.h"

namespace cx {

namespace bt = builtin;

namespace {

// A bencoded string is its length followed by its raw bytes: "abc" becomes "3:abc".
void bencode_text(std::string& out, std::string_view s) {
  out += std::to_string(s.size());
  out += ':';
  out += s;
}

void bencode_int(std::string& out, int64_t v) {
  out += 'i';
  out += std::to_string(v);
  out += 'e';
}

// Reads four bytes big-endian starting at `i`, so `i` may be at most 16.
uint32_t word_at(const Hash20& h, size_t i) {
  return (uint32_t{h[i]} << 24) | (uint32_t{h[i + 1]} << 16) | (uint32_t{h[i + 2]} << 8) | h[i + 3];
}

}  // namespace

std::string tracker_hash_text(const Hash20& h) {
  // Only the first 16 of the 20 bytes appear, as four words of eight hex digits each.
  return format("%.8X %.8X %.8X %.8X", word_at(h, 0), word_at(h, 4), word_at(h, 8), word_at(h, 12));
}

std::string tracker_failure_body(std::string_view text) {
  // This opens the dictionary and writes its 14-character key. The text follows as a string, and
  // the final 'e' closes the dictionary.
  std::string out = "d14:failure reason";
  bencode_text(out, text);
  out += 'e';
  return out;
}

size_t TrackerStore::HashKey::operator()(const Hash20& h) const {
  // Info-hashes are hashes already; a sender who picks them to collide
  // gains nothing, since the table is bounded.
  size_t v;
  // The first sizeof(size_t) bytes of the hash are used directly as the bucket value.
  std::memcpy(&v, h.data(), sizeof v);
  return v;
}

bt::TrackerTorrent* TrackerStore::find(const Hash20& hash) {
  // The map gives a position in torrents_, so the pointer returned stays valid only until
  // torrents_ grows or is compacted.
  if (auto it = index_.find(hash); it != index_.end()) return &torrents_[it->second];
  return nullptr;
}

bt::TrackerTorrent& TrackerStore::create(const Hash20& hash) {
  // The current size is the position that emplace_back is about to fill.
  index_.emplace(hash, torrents_.size());
  bt::TrackerTorrent& t = torrents_.emplace_back();
  t.info_hash = hash;
  return t;
}

bool TrackerStore::room_for_peer(uint32_t ip, const bt::TrackerTorrent* t, size_t same_address) const {
  // Every bound is checked before anything is made, so that a refused
  // announce leaves no empty torrent behind to hold a place in the list.
  if (t == nullptr ? torrents_.size() >= kTrackerMaxTorrents : t->peers.size() >= kTrackerMaxPeersPerTorrent) {
    return false;
  }
  // `same_address` counts only within `t`, while per_address_ counts this address across every
  // torrent.
  if (peer_count_ >= kTrackerMaxPeers || same_address >= kTrackerMaxPeersPerAddressInTorrent) return false;
  const auto it = per_address_.find(ip);
  return it == per_address_.end() || it->second < kTrackerMaxPeersPerAddress;
}

std::string TrackerStore::announce(uint32_t ip, const AnnounceQuery& q, int64_t now) {
  if (!q.failure.empty()) return tracker_failure_body(q.failure);
  bt::TrackerTorrent* t = find(q.info_hash);
  const bool stopped = q.event == TrackerEvent::kStopped;

  bt::TrackerPeer* p = nullptr;
  size_t same_address = 0;
  if (t != nullptr) {
    // A single scan finds both the existing peer (same address and same id) and how many other ids
    // this address already holds here. The same id arriving from another address is a separate
    // peer.
    for (bt::TrackerPeer& candidate : t->peers) {
      if (candidate.ip != ip) continue;
      if (candidate.peer_id == q.peer_id) {
        p = &candidate;
        break;
      }
      ++same_address;
    }
  }
  // "interval" comes before "peers" because bencoded dictionary keys are sorted.
  std::string body = "d8:intervali" + std::to_string(kTrackerInterval) + "e5:peers";
  if (p == nullptr) {
    // A peer that was never here and stops stores nothing, not even its
    // torrent: stopped announces cost a sender no place in the list.
    if (stopped) return body + "lee";
    if (!room_for_peer(ip, t, same_address)) return tracker_failure_body(kTrackerFull);
    // The torrent is created only after every bound has passed. The `t` this returns is the newly
    // added element.
    if (t == nullptr) t = &create(q.info_hash);
    ++per_address_[ip];
    ++peer_count_;
    p = &t->peers.emplace_back();
    p->ip = ip;
    p->peer_id = q.peer_id;
  }

  p->last_announce = now;
  p->uploaded = q.uploaded;
  p->downloaded = q.downloaded;
  p->left = q.left;
  p->port = q.port;
  ++t->announces;
  // The count rises only when a peer moves into "completed", so repeated completed announces count
  // once. If the peer then sends another event and completes again, it counts again.
  if (q.event == TrackerEvent::kCompleted && p->event != TrackerEvent::kCompleted) ++t->completed;
  // A stopping peer never counts as a seed, so `seeds` falls when a seed stops. The peer stays
  // stored with event "stopped" until expiry and is left out of replies.
  const bool seed = q.left == 0 && !stopped;
  if (seed != p->seed) {
    if (seed) {
      ++t->seeds;
    } else {
      --t->seeds;
    }
    p->seed = seed;
  }
  p->event = q.event;

  if (stopped) return body + "lee";
  // A seed is sent only peers with bytes left, since the filter in reply_peers drops the other
  // seeds.
  body += reply_peers(*t, seed);
  body += 'e';
  return body;
}

std::string TrackerStore::reply_peers(const bt::TrackerTorrent& t, bool to_seed) const {
  // Candidates are drawn without repetition: a random pick is taken and the
  // last candidate moves into its place.
  std::vector<uint32_t> candidates;
  candidates.reserve(t.peers.size());
  for (size_t i = 0; i < t.peers.size(); ++i) {
    const bt::TrackerPeer& p = t.peers[i];
    // Port 0 is no place to connect to; handing it out only costs the
    // receiver a failed dial.
    if (p.event == TrackerEvent::kStopped || p.port == 0 || (to_seed && p.left == 0)) continue;
    candidates.push_back(static_cast<uint32_t>(i));
  }
  std::string out = "l";
  for (size_t n = 0; n < kTrackerMaxReplyPeers && !candidates.empty(); ++n) {
    // A trace: with candidates {3,7,9} and pick 0, peer 3 is sent and the list becomes {9,7}.
    const size_t pick = random_u32() % candidates.size();
    const bt::TrackerPeer& p = t.peers[candidates[pick]];
    candidates[pick] = candidates.back();
    candidates.pop_back();
    out += "d2:ip";
    bencode_text(out, format_ipv4(p.ip));
    out += "7:peer id20:";
    // The peer id goes out as 20 raw bytes after the "20:" length prefix.
    out.append(reinterpret_cast<const char*>(p.peer_id.data()), p.peer_id.size());
    out += "4:port";
    bencode_int(out, p.port);
    out += 'e';
  }
  out += 'e';
  return out;
}

void TrackerStore::remove_peer(bt::TrackerTorrent& t, size_t index) {
  bt::TrackerPeer& p = t.peers[index];
  if (p.seed) --t.seeds;
  // An address's entry is erased when its count reaches zero, so the map holds only addresses that
  // still have peers.
  if (auto it = per_address_.find(p.ip); it != per_address_.end() && --it->second == 0) per_address_.erase(it);
  --peer_count_;
  // The last peer is swapped into the gap, which is constant-time but does not keep the peers'
  // order.
  p = t.peers.back();
  t.peers.pop_back();
}

void TrackerStore::expire(int64_t now) {
  for (bt::TrackerTorrent& t : torrents_) {
    for (size_t i = 0; i < t.peers.size();) {
      // A peer is stale once more than kTrackerInterval seconds have passed: one that announced at
      // 1000 is removed by an expire at 1601.
      if (now - t.peers[i].last_announce > kTrackerInterval) {
        remove_peer(t, i);  // the last peer moves here: look at it next
      } else {
        ++i;
      }
    }
    // The vector is shrunk only when its capacity exceeds twice its size plus 16: capacity 100
    // with 30 peers shrinks, capacity 40 with 20 does not.
    if (t.peers.capacity() > 2 * t.peers.size() + 16) t.peers.shrink_to_fit();
  }
  // With the bounds above, the threshold is 15,000 torrents.
  if (torrents_.size() >= kTrackerDropEmptyAbove) drop_empty_torrents();
}

void TrackerStore::drop_empty_torrents() {
  std::erase_if(torrents_, [](const bt::TrackerTorrent& t) { return t.peers.empty(); });
  // erase_if shifts positions, so the map is rebuilt from scratch.
  index_.clear();
  for (size_t i = 0; i < torrents_.size(); ++i) index_.emplace(torrents_[i].info_hash, i);
}

void TrackerStore::second(int64_t now) {
  // With one call a second, expire runs every 1200 calls; `now` is passed in by the caller.
  if (++seconds_ < kTrackerExpirySeconds) return;
  seconds_ = 0;
  expire(now);
}

std::vector<TrackerRow> TrackerStore::rows() const {
  std::vector<TrackerRow> out;
  out.reserve(torrents_.size());
  for (const bt::TrackerTorrent& t : torrents_) {
    TrackerRow r;
    r.hash_text = tracker_hash_text(t.info_hash);
    r.seeds = t.seeds;
    // Seeds are a subset of the stored peers, so the difference gives the peers that are not
    // seeds.
    r.peers = static_cast<uint32_t>(t.peers.size()) - t.seeds;
    r.announces = t.announces;
    r.scrapes = t.scrapes;
    r.completed = t.completed;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace cx
