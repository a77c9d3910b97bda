/*
 * Checks RoutingTable's bucket handling against a fixed own ID: the split when a full bucket holds
 * our ID, the replacement lists, how many failures remove a node, closest_nodes and its budget for
 * questionable nodes, which addresses are refused, and random_id_in_bucket. Each test builds its
 * table from node(), which makes an ID from a chosen first byte and pairs it with an IPv4 address
 * held as a 32-bit number.
 */
#include <gtest/gtest.h>

#include "dht/routing_table.h"
#include "dht_test_util.h"

namespace cx {
namespace {

using testing::id_with_first_byte;

// Every byte is 0x01, so our first bit is 0. After the first split, any ID whose first byte is
// 0x80 or above lands in the far half, away from us.
NodeId own() {
  NodeId id{};
  id.fill(0x01);  // top bit clear
  return id;
}

NodeAddress node(uint8_t first, uint32_t ip, uint16_t port = 6881, uint8_t tail = 0) {
  return NodeAddress{id_with_first_byte(first, tail), ip, port};
}

TEST(RoutingTable, NinthFarNodeSplitsOnceAndWaitsInTheReplacementList) {
  RoutingTable t(own(), 100);
  for (int i = 0; i < 9; ++i) t.node_seen(node(static_cast<uint8_t>(0x80 + i), 0x0A000001 + i), true, 200);
  ASSERT_EQ(t.bucket_count(), 2u);
  EXPECT_TRUE(t.bucket(0).main.empty());  // our half
  EXPECT_EQ(t.bucket(1).main.size(), 8u);
  ASSERT_EQ(t.bucket(1).replacements.size(), 1u);
  EXPECT_EQ(t.bucket(1).replacements[0].address.id[0], 0x88);
  EXPECT_EQ(t.bucket(1).free_bits, 159);
  EXPECT_EQ(t.bucket(1).last_change, 200);
  // The count includes the waiting replacement: 8 + 1 = 9.
  EXPECT_EQ(t.node_count(), 9u);
  // The far half cannot split again.
  t.node_seen(node(0xC0, 0x0B000001), true, 300);
  EXPECT_EQ(t.bucket_count(), 2u);
}

TEST(RoutingTable, KnownNodeMovesToTheEndWithoutTouchingLastChange) {
  RoutingTable t(own(), 100);
  NodeAddress a = node(0x90, 0x0A000001), b = node(0x91, 0x0A000002);
  // a first comes in unseen at 150, then b at 160. Seeing a again at 500 moves it behind b and
  // marks it seen, yet last_change keeps 160, the time of the last insertion.
  t.node_seen(a, false, 150);
  t.node_seen(b, true, 160);
  t.node_seen(a, true, 500);
  const DhtBucket& bk = t.bucket(0);
  ASSERT_EQ(bk.main.size(), 2u);
  EXPECT_EQ(bk.main[1].address, a);
  EXPECT_TRUE(bk.main[1].seen);
  EXPECT_EQ(bk.last_change, 160);
}

TEST(RoutingTable, FailureRulesForSeenAndUnseenNodes) {
  struct Case {
    bool seen;
    bool replacement_waiting;
    // A seen node goes after 2 failures when a replacement waits and after 5 when none does. An
    // unseen node goes at its first failure either way.
    int failures_to_remove;
  } cases[] = {{true, true, 2}, {true, false, 5}, {false, false, 1}, {false, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "seen " << c.seen << " replacement " << c.replacement_waiting);
    RoutingTable t(own(), 0);
    // Fill the far bucket so that a ninth node waits as replacement.
    for (int i = 0; i < 8; ++i) t.node_seen(node(static_cast<uint8_t>(0x80 + i), 0x0A000001 + i), c.seen, 10);
    // A ninth node splits the table as in the first test and then waits as replacement in the far
    // bucket.
    if (c.replacement_waiting) t.node_seen(node(0xA0, 0x0C000001), true, 10);
    const NodeAddress victim = node(0x80, 0x0A000001);
    // The index is read after any split, so it names the bucket the victim is in now.
    size_t b = t.bucket_index(victim.id);
    auto present = [&] {
      for (const DhtNode& n : t.bucket(b).main) {
        if (n.address == victim) return true;
      }
      return false;
    };
    for (int f = 1; f <= c.failures_to_remove; ++f) {
      // Checking before every failure proves the node is removed exactly at the last failure and
      // not earlier.
      ASSERT_TRUE(present()) << "before failure " << f;
      t.node_failed(victim, 50);
    }
    EXPECT_FALSE(present());
    if (c.replacement_waiting) {
      // The replacement fills the freed place at the back of main, and last_change takes the
      // failure time, 50.
      EXPECT_EQ(t.bucket(b).main.size(), 8u);
      EXPECT_EQ(t.bucket(b).main.back().address.id[0], 0xA0);
      EXPECT_EQ(t.bucket(b).last_change, 50);
    }
  }
}

TEST(RoutingTable, ClosestNodesSkipsQuestionableNodesBeyondTheBudget) {
  RoutingTable t(own(), 0);
  for (int i = 0; i < 8; ++i) t.node_seen(node(static_cast<uint8_t>(0x80 + i), 0x0A000001 + i), true, 0);
  // Two failures make a seen node questionable.
  for (int i = 0; i < 6; ++i) {
    // Two failures per node leave 0x80 to 0x85 in main but questionable, and only 0x86 and 0x87
    // good.
    t.node_failed(node(static_cast<uint8_t>(0x80 + i), 0x0A000001 + i), 0);
    t.node_failed(node(static_cast<uint8_t>(0x80 + i), 0x0A000001 + i), 0);
  }
  NodeId target = id_with_first_byte(0x80);
  // With a budget of 0 only the two good nodes come back. A budget of 4 adds four questionable
  // ones: 2 + 4 = 6.
  EXPECT_EQ(t.closest_nodes(target, 8, 0).size(), 2u);
  auto with_budget = t.closest_nodes(target, 8, 4);
  ASSERT_EQ(with_budget.size(), 6u);
  EXPECT_EQ(with_budget[0].id[0], 0x80);  // sorted by distance
  for (size_t i = 1; i < with_budget.size(); ++i)
    EXPECT_TRUE(closer_to(target, with_budget[i - 1].id, with_budget[i].id));
}

TEST(RoutingTable, RefusesOurselvesBadAddressesAndASecondEntryPerIp) {
  RoutingTable t(own(), 0);
  // First byte 0x80, but bytes 16 to 19 are copied from our ID just below. The test expects the
  // table to refuse this as our own node.
  NodeAddress self{id_with_first_byte(0x80), 0x0A000001, 6881};
  const NodeId me = own();
  std::copy(me.begin() + 16, me.end(), self.id.begin() + 16);
  EXPECT_EQ(t.node_seen(self, true, 0), nullptr);
  EXPECT_EQ(t.node_seen(node(0x90, 0x0A000001, 0), true, 0), nullptr);  // port 0
  EXPECT_EQ(t.node_seen(node(0x90, 0xE0000001), true, 0), nullptr);     // multicast
  EXPECT_EQ(t.node_seen(node(0x90, 0x00000001), true, 0), nullptr);     // 0.0.0.0/8
  ASSERT_NE(t.node_seen(node(0x90, 0x0A000001), true, 0), nullptr);
  // Same IP and ID on another port, or another ID on the same IP: one host,
  // one entry in this bucket.
  EXPECT_EQ(t.node_seen(node(0x90, 0x0A000001, 6882), true, 0), nullptr);
  // A new ID on an IP already in the bucket is refused. The same ID on a new IP (next line) is
  // accepted, which leaves two nodes.
  EXPECT_EQ(t.node_seen(node(0x91, 0x0A000001), true, 0), nullptr);
  EXPECT_NE(t.node_seen(node(0x91, 0x0A000002), true, 0), nullptr);
  EXPECT_EQ(t.node_count(), 2u);
}

TEST(RoutingTable, ReplacementListKeepsTheEightMostRecent) {
  RoutingTable t(own(), 0);
  for (int i = 0; i < 8; ++i) t.node_seen(node(static_cast<uint8_t>(0x80 + i), 0x0A000001 + i), true, 0);
  // 0xA0 to 0xAB all fall into the far bucket after the split and queue as replacements.
  for (int i = 0; i < 12; ++i) t.node_seen(node(static_cast<uint8_t>(0xA0 + i), 0x0B000001 + i), true, 0);
  const DhtBucket& b = t.bucket(t.bucket_index(id_with_first_byte(0xA0)));
  // Only the eight newest stay, newest first: 0xAB at the front and 0xA4 at the back. node_count
  // is 8 in main + 8 waiting = 16.
  ASSERT_EQ(b.replacements.size(), 8u);
  EXPECT_EQ(b.replacements.front().address.id[0], 0xAB);
  EXPECT_EQ(b.replacements.back().address.id[0], 0xA4);
  EXPECT_EQ(t.node_count(), 16u);
}

TEST(RoutingTable, RandomIdStaysInsideItsBucket) {
  RoutingTable t(own(), 0);
  for (int i = 0; i < 40; ++i) {
    NodeId id = own();
    // First bytes 0, 6, … 234 spread the nodes over both halves. The small values stay near us and
    // force repeated splits, so there are more than three buckets.
    id[0] = static_cast<uint8_t>(i * 6);  // spread, and some near us
    id[5] = static_cast<uint8_t>(i);
    id[19] = static_cast<uint8_t>(i + 7);
    t.node_seen(NodeAddress{id, 0x0A000100u + static_cast<uint32_t>(i), 6881}, true, 0);
  }
  ASSERT_GT(t.bucket_count(), 3u);
  uint32_t x = 7;
  // A linear congruential generator seeded with 7, so the draws are the same on every run.
  auto rnd = [&] { return x = x * 1664525u + 1013904223u; };
  for (size_t i = 0; i < t.bucket_count(); ++i) {
    // Twenty random IDs per bucket must each map back to the bucket they were drawn for.
    for (int k = 0; k < 20; ++k) EXPECT_EQ(t.bucket_index(t.random_id_in_bucket(i, rnd)), i);
  }
}

}  // namespace
}  // namespace cx
