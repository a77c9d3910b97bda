/*
 * Tests saving and loading the DHT's own id and good routing-table nodes as a bencoded file, and
 * the limits of the tracked-torrent peer store. The fixture gives each test a fresh temporary
 * directory. Its helpers build compact node lists and write an "id"/"nodes" dictionary with
 * safe_save_file, so load tests control the exact bytes on disk. The load tests check which
 * entries survive, that loaded nodes start unconfirmed, and when the stored id replaces the
 * harness's random one. The restart test saves twice, reloads, then damages the file and recovers
 * from the backup.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "dht/dht_state.h"
#include "dht/peer_store.h"
#include "dht_test_util.h"
#include "foundation/text_encoding.h"
#include "platform/files.h"

namespace cx {
namespace {

using namespace cx::testing;

class DhtStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and separate tests out of each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() /
           ("cx_dht_state_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clearing first removes anything left by an earlier run that stopped before TearDown.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = decode_utf8((dir_ / "dht.dat").string());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Entries get ids whose first byte counts up from 0x40, consecutive IPs and port 6881, so every
  // entry is distinct. The "53 bytes" case below is nodes_of(2) plus one byte, which implies
  // 26-byte entries.
  std::string nodes_of(size_t n, uint32_t first_ip = 0x0A000001) {
    std::vector<NodeAddress> v;
    for (size_t i = 0; i < n; ++i)
      v.push_back(NodeAddress{id_with_first_byte(static_cast<uint8_t>(0x40 + i), 3), first_ip + static_cast<uint32_t>(i),
                              6881});
    return compact_nodes(v);
  }
  void write_state(std::string_view id, std::string_view nodes) {
    BValue v = BValue::dict();
    v.insert("id").set_string(std::string(id));
    v.insert("nodes").set_string(std::string(nodes));
    ASSERT_TRUE(safe_save_file(path_, bencode(v)));
  }

  std::filesystem::path dir_;
  std::u16string path_;
};

// Each case writes a new file and loads it into a new harness. A node list that is not a whole
// number of entries is refused entirely (0 nodes, not 2). A 19-byte id keeps the random id, but
// its nodes still load. A port-0 entry is skipped while its neighbour loads.
TEST_F(DhtStateFile, LoadTakesWholeEntriesOnlyAndATwentyByteId) {
  const std::string id(20, 'Q');
  struct Case {
    const char* what;
    std::string id;
    std::string nodes;
    size_t expect_nodes;
    bool expect_id;
  } cases[] = {
      {"two nodes", id, nodes_of(2), 2, true},
      {"53 bytes", id, nodes_of(2) + "x", 0, true},
      {"19-byte id", id.substr(0, 19), nodes_of(1), 1, false},
      {"port 0 entry skipped", id,
       nodes_of(1) + compact_nodes({NodeAddress{id_with_first_byte(0x70, 1), 0x0A0000FF, 0}}), 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_state(c.id, c.nodes);
    DhtHarness h;
    const NodeId random_id = h.dht.own_id();
    ASSERT_TRUE(dht_load_file(h.dht, path_));
    EXPECT_EQ(h.dht.routing_table().node_count(), c.expect_nodes);
    for (size_t b = 0; b < h.dht.routing_table().bucket_count(); ++b) {
      // Loaded nodes are not marked seen; they count as unconfirmed until they answer.
      for (const DhtNode& n : h.dht.routing_table().bucket(b).main) EXPECT_FALSE(n.seen);
    }
    EXPECT_EQ(h.dht.own_id() == node_id_from_bytes(id), c.expect_id);
    if (!c.expect_id) {
      EXPECT_EQ(h.dht.own_id(), random_id);
    }
  }
}

TEST_F(DhtStateFile, MissingOrDamagedFileKeepsAFreshIdentity) {
  DhtHarness h;
  const NodeId id = h.dht.own_id();
  EXPECT_FALSE(dht_load_file(h.dht, path_));
  ASSERT_TRUE(write_whole_file(path_, "d2:id20:"));  // cut short, no backups
  EXPECT_FALSE(dht_load_file(h.dht, path_));
  ASSERT_TRUE(write_whole_file(path_, "li1ee"));
  EXPECT_FALSE(dht_load_file(h.dht, path_));
  EXPECT_EQ(h.dht.own_id(), id);
  EXPECT_EQ(h.dht.routing_table().node_count(), 0u);
}

TEST_F(DhtStateFile, RestartKeepsIdAndTheGoodMainListNodes) {
  NodeId saved_id;
  {
    DhtHarness h;
    h.dht.configure(kDhtPort, 4096);
    BValue start = BValue::dict();
    start.insert("id").set_string(std::string(20, '\x01'));  // top bit clear: the 0x8x nodes are far
    h.dht.load_state(start);
    saved_id = h.dht.own_id();
    RoutingTable& t = h.dht.routing_table();
    // Twelve ids with first byte 0x80 and up all land in the far bucket. The expected 7 below
    // implies 8 main entries, with 4 left as replacements.
    for (int i = 0; i < 12; ++i) {
      NodeAddress n{id_with_first_byte(static_cast<uint8_t>(0x80 + i), 7), 0x0A000001u + static_cast<uint32_t>(i), 6881};
      t.node_seen(n, true, 0);
    }
    // The far bucket is full and four wait as replacements; one main node
    // has failed once.
    t.node_failed(NodeAddress{id_with_first_byte(0x81, 7), 0x0A000002, 6881}, 0);
    ASSERT_TRUE(dht_save_file(h.dht, path_));
    ASSERT_TRUE(dht_save_file(h.dht, path_));  // twice: same id, and a ".old" now exists
  }
  BValue v;
  ASSERT_EQ(load_bencoded_file(path_, v), LoadResult::kLoaded);
  // Keys come back in sorted order, and nothing but the id and nodes is stored.
  ASSERT_EQ(v.as_dict().size(), 2u);
  EXPECT_EQ(v.as_dict()[0].key, "id");
  EXPECT_EQ(v.as_dict()[1].key, "nodes");
  const std::string_view nodes = *v.get_string("nodes");
  // Without the failed one and the replacements.
  EXPECT_EQ(nodes.size(), 7 * kCompactNodeSize);
  DhtHarness again;
  ASSERT_TRUE(dht_load_file(again.dht, path_));
  EXPECT_EQ(again.dht.own_id(), saved_id);
  EXPECT_EQ(again.dht.routing_table().node_count(), 7u);
  // A damaged current file falls back to a backup.
  ASSERT_TRUE(write_whole_file(path_, "garbage"));
  DhtHarness third;
  ASSERT_TRUE(dht_load_file(third.dht, path_));
  EXPECT_EQ(third.dht.own_id(), saved_id);
}

TEST(TrackedTorrentStore, BoundedPerInfoHashAndInTotal) {
  TrackedTorrentStore s;
  const NodeId ih = id_with_first_byte(1);
  for (uint32_t i = 0; i < kMaxPeersPerInfoHash + 50; ++i)
    EXPECT_TRUE(s.add(ih, PeerEndpoint{0x0A000000u + i, 1000}, static_cast<int64_t>(i)));
  // Peer i was announced at time i. With kMaxPeersPerInfoHash+50 adds, evicting the oldest leaves
  // only announced >= 50.
  ASSERT_EQ(s.find(ih)->peers.size(), kMaxPeersPerInfoHash);
  // The oldest made room: the first fifty are gone.
  for (const StoredPeer& p : s.find(ih)->peers) EXPECT_GE(p.announced, 50);
  // Fill the total: new info-hashes are refused once it is reached.
  uint32_t k = 0;
  size_t accepted_hashes = 1;
  // The 100000 bound only keeps the loop from running forever. Each new hash takes peers until the
  // global total is reached, and accepted_hashes also counts ih.
  for (; k < 100000 && s.peer_count() < kMaxStoredPeers; ++k) {
    NodeId other = id_with_first_byte(2);
    // Two bytes taken from k keep every hash distinct.
    other[1] = static_cast<uint8_t>(k >> 8);
    other[2] = static_cast<uint8_t>(k);
    for (uint32_t i = 0; i < kMaxPeersPerInfoHash && s.peer_count() < kMaxStoredPeers; ++i)
      s.add(other, PeerEndpoint{0x0B000000u + i, 1000}, 0);
    ++accepted_hashes;
  }
  EXPECT_EQ(s.peer_count(), kMaxStoredPeers);
  // With the total full, two unseen info-hashes are both refused and no torrent entry is added.
  EXPECT_FALSE(s.add(id_with_first_byte(3), PeerEndpoint{0x0C000001, 1000}, 0));
  EXPECT_FALSE(s.add(id_with_first_byte(4), PeerEndpoint{0x0C000001, 1000}, 0));
  EXPECT_EQ(s.torrents().size(), accepted_hashes);
  // A known peer's re-announce is still taken.
  EXPECT_TRUE(s.add(ih, s.find(ih)->peers[0].endpoint, 9999));
}

}  // namespace
}  // namespace cx
