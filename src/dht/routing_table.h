// The DHT routing table: buckets of at most eight nodes, each with a
// replacement list of at most eight more, covering the ID space without
// overlap. Only the bucket that holds our own ID splits, so the table knows
// many nodes near us and few far away.
//
// Beyond the classic rules, a bucket holds at most one entry per IP address
// (main and replacement lists together): one host cannot fill a bucket with
// made-up IDs or ports and push honest nodes out.
//
// Threads: network thread, engine lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "dht/node_id.h"

namespace cx {

inline constexpr size_t kBucketSize = 8;
inline constexpr size_t kReplacementSize = 8;
// Most nodes closest_nodes gathers before it sorts.
inline constexpr size_t kClosestGatherMax = 30;
// Failures after which a seen node goes although no replacement waits.
inline constexpr uint8_t kSeenNodeMaxFails = 5;

struct DhtNode {
  NodeAddress address;
  uint8_t fail = 0;
  bool seen = false;
  bool good() const { return fail < (seen ? 2 : 1); }
};

struct DhtBucket {
  NodeId prefix{};
  int free_bits = 160;
  std::vector<DhtNode> main;          // least recently heard first
  std::vector<DhtNode> replacements;  // most recently heard first
  int64_t last_change = 0;
  bool contains(const NodeId& id) const;
};

class RoutingTable {
 public:
  explicit RoutingTable(const NodeId& own_id, int64_t now = 0);

  const NodeId& own_id() const { return own_id_; }
  // Only before any node is inserted (a loaded identity).
  void set_own_id(const NodeId& id) { own_id_ = id; }

  // A node was heard from (confirmed) or learnt from elsewhere. The entry,
  // or nothing when the node was not taken (ourselves, an IP already in its
  // bucket under another ID or port, or an unusable address).
  const DhtNode* node_seen(const NodeAddress& address, bool confirmed, int64_t now);
  void node_failed(const NodeAddress& address, int64_t now);
  std::vector<NodeAddress> closest_nodes(const NodeId& target, size_t want, int questionable_budget) const;

  size_t bucket_index(const NodeId& id) const;
  size_t bucket_count() const { return buckets_.size(); }
  const DhtBucket& bucket(size_t i) const { return buckets_[i]; }
  void touch_bucket(size_t i, int64_t now) { buckets_[i].last_change = now; }
  // The prefix with every free bit taken from `random`.
  NodeId random_id_in_bucket(size_t i, const std::function<uint32_t()>& random) const;
  // Main and replacement lists together.
  size_t node_count() const { return node_count_; }

  // Where the refresh cycle stands; a split before it moves it along.
  size_t refresh_cursor = 0;

 private:
  bool can_split(const DhtBucket& b) const;
  void split(size_t index, int64_t now);
  static bool matches(const DhtNode& n, const NodeAddress& a) { return n.address == a; }

  NodeId own_id_;
  std::vector<DhtBucket> buckets_;
  size_t node_count_ = 0;
};

}  // namespace cx
