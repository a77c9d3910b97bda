/*
 * Keeps the buckets in a vector sorted by prefix, each covering the IDs that share its top 160 -
 * free_bits bits. The first bucket's prefix stays all zero, because a split keeps the lower half
 * in place and inserts the upper half after it. node_seen and node_failed find a bucket by binary
 * search, then move entries between the main list, the replacement list and removal, adjusting
 * node_count_. Returned DhtNode pointers point into a bucket's list, so a later change to that
 * list can invalidate them.
 */
#include "dht/routing_table.h"

#include <algorithm>

namespace cx {

namespace {

// The top (160 - free_bits) bits of a and b agree.
bool same_prefix(const NodeId& a, const NodeId& b, int free_bits) {
  int fixed = 160 - free_bits;
  int full = fixed / 8;
  for (int i = 0; i < full; ++i) {
    if (a[i] != b[i]) return false;
  }
  int rest = fixed % 8;
  if (rest == 0) return true;
  // Example: free_bits 157 gives fixed 3, no whole byte and mask 0xE0; free_bits 160 compares
  // nothing and matches every ID.
  uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (a[full] & mask) == (b[full] & mask);
}

bool same_tail_word(const NodeId& a, const NodeId& b) { return std::equal(a.begin() + 16, a.end(), b.begin() + 16); }

}  // namespace

bool DhtBucket::contains(const NodeId& id) const { return same_prefix(prefix, id, free_bits); }

RoutingTable::RoutingTable(const NodeId& own_id, int64_t now) : own_id_(own_id) {
  DhtBucket root;
  root.last_change = now;
  buckets_.push_back(std::move(root));
}

size_t RoutingTable::bucket_index(const NodeId& id) const {
  // The last bucket whose prefix is <= id.
  auto it = std::upper_bound(buckets_.begin(), buckets_.end(), id,
                             [](const NodeId& v, const DhtBucket& b) { return v < b.prefix; });
  // The first prefix is all zero, so upper_bound never returns begin and the subtraction cannot
  // wrap.
  return static_cast<size_t>(it - buckets_.begin()) - 1;
}

bool RoutingTable::can_split(const DhtBucket& b) const { return b.free_bits > 0 && b.contains(own_id_); }

void RoutingTable::split(size_t index, int64_t now) {
  DhtBucket& old = buckets_[index];
  // The highest free bit becomes fixed: the root splits on bit 159 (0x80 of byte 0) into prefixes
  // 00.. and 80.., each with 159 free bits. Nodes with that bit set move up in their old order.
  const int bit = old.free_bits - 1;
  DhtBucket upper;
  upper.prefix = old.prefix;
  set_id_bit(upper.prefix, bit, true);
  upper.free_bits = bit;
  upper.last_change = now;
  old.free_bits = bit;
  auto move_list = [bit](std::vector<DhtNode>& from, std::vector<DhtNode>& to) {
    std::vector<DhtNode> keep;
    for (DhtNode& n : from) (id_bit(n.address.id, bit) ? to : keep).push_back(n);
    from = std::move(keep);
  };
  move_list(old.main, upper.main);
  move_list(old.replacements, upper.replacements);
  buckets_.insert(buckets_.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(upper));
  if (refresh_cursor > index + 1) ++refresh_cursor;
}

const DhtNode* RoutingTable::node_seen(const NodeAddress& address, bool confirmed, int64_t now) {
  // An ID whose last four bytes equal our own is refused.
  if (same_tail_word(address.id, own_id_)) return nullptr;
  if (!is_usable_endpoint(address.ip, address.port)) return nullptr;
  for (;;) {
    const size_t bi = bucket_index(address.id);
    DhtBucket& b = buckets_[bi];
    for (size_t i = 0; i < b.main.size(); ++i) {
      if (!matches(b.main[i], address)) continue;
      DhtNode n = b.main[i];
      b.main.erase(b.main.begin() + static_cast<std::ptrdiff_t>(i));
      if (confirmed) {
        n.fail = 0;
        n.seen = true;
      }
      b.main.push_back(n);
      return &b.main.back();
    }
    // After a split the search restarts, since the node may now belong to the new upper bucket.
    if (b.main.size() >= kBucketSize && can_split(b)) {
      split(bi, now);
      continue;
    }
    // Drop everything past the seventh older entry while looking.
    size_t found = SIZE_MAX;
    // Non-matching entries at position 7 or later are erased, so with the insert at the front the
    // list stays at eight or fewer; a match is kept wherever it is.
    for (size_t i = 0; i < b.replacements.size();) {
      if (matches(b.replacements[i], address)) {
        found = i;
        ++i;
        continue;
      }
      if (i >= kReplacementSize - 1) {
        b.replacements.erase(b.replacements.begin() + static_cast<std::ptrdiff_t>(i));
        --node_count_;
        continue;
      }
      ++i;
    }
    if (found != SIZE_MAX) {
      DhtNode n = b.replacements[found];
      b.replacements.erase(b.replacements.begin() + static_cast<std::ptrdiff_t>(found));
      if (confirmed) {
        n.fail = 0;
        n.seen = true;
      }
      b.replacements.insert(b.replacements.begin(), n);
      return &b.replacements.front();
    }
    // Checked only for nodes not yet in the bucket, so an exact match is never blocked.
    auto same_ip = [&](const DhtNode& n) { return n.address.ip == address.ip; };
    if (std::any_of(b.main.begin(), b.main.end(), same_ip) ||
        std::any_of(b.replacements.begin(), b.replacements.end(), same_ip)) {
      return nullptr;
    }
    DhtNode n;
    n.address = address;
    n.seen = confirmed;
    ++node_count_;
    if (b.main.size() < kBucketSize) {
      b.main.push_back(n);
      b.last_change = now;
      return &b.main.back();
    }
    b.replacements.insert(b.replacements.begin(), n);
    return &b.replacements.front();
  }
}

void RoutingTable::node_failed(const NodeAddress& address, int64_t now) {
  DhtBucket& b = buckets_[bucket_index(address.id)];
  for (size_t i = 0; i < b.main.size(); ++i) {
    DhtNode& n = b.main[i];
    if (!matches(n, address)) continue;
    if (n.fail < 255) ++n.fail;
    if (n.good()) return;
    // The front replacement, most recently heard, moves to the back of main; it was already
    // counted, so node_count_ drops by one.
    if (!b.replacements.empty()) {
      b.main.erase(b.main.begin() + static_cast<std::ptrdiff_t>(i));
      --node_count_;
      b.last_change = now;
      b.main.push_back(b.replacements.front());
      b.replacements.erase(b.replacements.begin());
      return;
    }
    // Without a replacement an unseen node goes at its first failure, a seen one at its fifth.
    if (n.fail >= (n.seen ? kSeenNodeMaxFails : 1)) {
      b.main.erase(b.main.begin() + static_cast<std::ptrdiff_t>(i));
      --node_count_;
    }
    return;
  }
  for (size_t i = 0; i < b.replacements.size(); ++i) {
    DhtNode& n = b.replacements[i];
    if (!matches(n, address)) continue;
    if (n.fail < 255) ++n.fail;
    if (!n.good()) {
      b.replacements.erase(b.replacements.begin() + static_cast<std::ptrdiff_t>(i));
      --node_count_;
    }
    return;
  }
}

std::vector<NodeAddress> RoutingTable::closest_nodes(const NodeId& target, size_t want,
                                                     int questionable_budget) const {
  std::vector<NodeAddress> found;
  const size_t start = bucket_index(target);
  auto take = [&](const DhtBucket& b) {
    for (const DhtNode& n : b.main) {
      if (found.size() >= kClosestGatherMax) return;
      if (n.good()) {
        found.push_back(n.address);
      } else if (questionable_budget > 0) {
        --questionable_budget;
        found.push_back(n.address);
      }
    }
  };
  take(buckets_[start]);
  // Buckets are visited outward, above before below: start 3 of 6 gives 3, 4, 2, 5, 1, 0. A whole
  // bucket is read before want is checked, so found can exceed want until the trim.
  for (size_t step = 1; found.size() < want && found.size() < kClosestGatherMax; ++step) {
    bool above = start + step < buckets_.size();
    bool below = step <= start;
    if (!above && !below) break;
    if (above) take(buckets_[start + step]);
    if (below) take(buckets_[start - step]);
  }
  std::stable_sort(found.begin(), found.end(),
                   [&](const NodeAddress& a, const NodeAddress& b) { return closer_to(target, a.id, b.id); });
  if (found.size() > want) found.resize(want);
  return found;
}

NodeId RoutingTable::random_id_in_bucket(size_t i, const std::function<uint32_t()>& random) const {
  const DhtBucket& b = buckets_[i];
  NodeId id = b.prefix;
  // Bit k of each draw becomes bit bit + k: with 40 free bits the second draw supplies only 8.
  for (int bit = 0; bit < b.free_bits; bit += 32) {
    uint32_t r = random();
    for (int k = 0; k < 32 && bit + k < b.free_bits; ++k) set_id_bit(id, bit + k, (r >> k) & 1);
  }
  return id;
}

}  // namespace cx
