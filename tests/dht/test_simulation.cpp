/*
 * Runs whole DHT networks in the simulated fabric. Nodes join, the test checks that every node
 * logs in and that tables are large, and then announces and lookups run between chosen nodes. One
 * case uses a clean network; the other adds latency and then 20% loss. target_from makes
 * repeatable info-hashes, and announce_and_wait drives the fabric one simulated second at a time
 * until a node's lookup for a hash shows up in its done list.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "dht_sim.h"

namespace cx {
namespace {

NodeId target_from(uint32_t k) {
  NodeId id{};
  // Each k seeds its own xorshift stream. Every byte of the ID comes from the next step, so the
  // same k always gives the same target.
  uint32_t x = k * 2654435761u + 7;
  for (auto& b : id) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return id;
}

// Announces `ih` from node `who` as soon as it is allowed; runs until the
// lookup has ended. The seconds it took.
int announce_and_wait(sim::Fabric& f, sim::Node& who, const NodeId& ih, uint16_t port) {
  int waited = 0;
  // announce returns false while the node may not start a lookup yet. The loop gives up with -1
  // after 60 simulated seconds.
  while (!who.dht->announce(ih, port)) {
    f.second();
    if (++waited > 60) return -1;
  }
  f.deliver_all();
  for (int s = 0; s < 120; ++s) {
    // A hash listed in done means the lookup has ended. The result is the seconds that took, and
    // the wait gives up after 120.
    if (std::count(who.done.begin(), who.done.end(), ih) > 0) return s;
    f.second();
  }
  return -1;
}

TEST(DhtSimulation, ThreeHundredNodesJoinConvergeAndFindAnnouncedPeers) {
  sim::Fabric f;
  constexpr int kNodes = 300;
  for (int i = 0; i < kNodes; ++i) f.add_node();
  f.run(200);  // joins and the full refresh that follows them
  int logged_in = 0;
  size_t known = 0;
  for (auto& n : f.nodes()) {
    if (n->dht->boot_state() == kBootLoggedIn) ++logged_in;
    known += n->dht->routing_table().node_count();
  }
  EXPECT_EQ(logged_in, kNodes);
  EXPECT_GT(known / kNodes, 20u);  // every node knows a good share of the network
  RecordProperty("mean_table_size", static_cast<int>(known / kNodes));

  for (uint32_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const NodeId ih = target_from(k);
    // For k = 0 to 4 the seeders are nodes 17, 58, 99, 140 and 181 and the leechers are 250, 213,
    // 176, 139 and 102: all below 300, and never the same node.
    sim::Node& seeder = *f.nodes()[17 + k * 41];
    sim::Node& leecher = *f.nodes()[250 - k * 37];
    ASSERT_GE(announce_and_wait(f, seeder, ih, static_cast<uint16_t>(5000 + k)), 0);
    // The announce reached the nodes closest to the info-hash.
    std::vector<sim::Node*> by_distance;
    for (auto& n : f.nodes()) by_distance.push_back(n.get());
    // All nodes are sorted by XOR closeness of their own IDs to the hash. At least two of the
    // three closest must have stored the announce.
    std::sort(by_distance.begin(), by_distance.end(), [&](sim::Node* a, sim::Node* b) {
      return closer_to(ih, a->dht->own_id(), b->dht->own_id());
    });
    int holders_among_closest = 0;
    for (int i = 0; i < 3; ++i) {
      if (by_distance[i]->dht->store().find(ih) != nullptr) ++holders_among_closest;
    }
    EXPECT_GE(holders_among_closest, 2);

    ASSERT_GE(announce_and_wait(f, leecher, ih, 6000), 0);
    ASSERT_FALSE(leecher.found[ih].empty());
    // The leecher must have found the seeder's IP with the port it announced, 5000 + k.
    EXPECT_NE(std::find(leecher.found[ih].begin(), leecher.found[ih].end(),
                        PeerEndpoint{seeder.ip, static_cast<uint16_t>(5000 + k)}),
              leecher.found[ih].end());
  }
}

TEST(DhtSimulation, LookupsStillSucceedWithLatencyAndLoss) {
  sim::Fabric f;
  f.set_latency_ms(150, 50);
  for (int i = 0; i < 120; ++i) f.add_node();
  f.run(150);
  // Loss starts only after the warm-up, so joining happens on a network that loses nothing.
  f.set_loss_percent(20);
  const NodeId ih = target_from(99);
  sim::Node& seeder = *f.nodes()[7];
  sim::Node& leecher = *f.nodes()[100];
  ASSERT_GE(announce_and_wait(f, seeder, ih, 4444), 0);
  ASSERT_GE(announce_and_wait(f, leecher, ih, 4445), 0);
  EXPECT_NE(std::find(leecher.found[ih].begin(), leecher.found[ih].end(), PeerEndpoint{seeder.ip, 4444}),
            leecher.found[ih].end());
}

}  // namespace
}  // namespace cx
