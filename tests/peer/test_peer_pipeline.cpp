// The numbers behind the pipeline: request targets and deadlines, the
// serving budget, and the lazy bitfield as a peer receives it.
#include "peer_test_util.h"

namespace cx {
namespace {

using testing_support::PeerFixture;
using testing_support::RawMessage;
using testing_support::RawPeer;

TEST(RequestPipeline, TargetFollowsTheRate) {
  struct Case {
    uint32_t rate;
    int factor;
    bool snubbed;
    uint8_t target;
  } cases[] = {
      {100 * 1024, 4, false, 26},  // (409,600 + 8,192) / 16,384 + 1
      {0, 4, false, 2},            // never below two
      {2047, 4, false, 2},
      {100 * 1024, 4, true, 1},  // a snubbed peer gets one request
      {100'000'000, 4, false, 200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(request_target(c.rate, c.factor, 16384, c.snubbed), c.target) << c.rate;
  }
}

TEST(RequestPipeline, DeadlinesGrowByThreeBlockTimesUpToAMinute) {
  EXPECT_EQ(request_deadlines(1000, 3), (std::vector<int64_t>{56, 60, 60}));  // slow: 6 s a block
  // 64 KiB/s: a block every quarter second; 8 blocks plus 8 s, then 0.75 s more each.
  EXPECT_EQ(request_deadlines(65536, 4), (std::vector<int64_t>{10, 10, 11, 12}));
}

TEST(RequestPipeline, ReadBudgetKeepsAboutTwoSecondsQueued) {
  EXPECT_EQ(upload_read_budget(2, 0, 0), 16384);          // never less than a block
  EXPECT_EQ(upload_read_budget(2, 100'000, 50'000), 150'000);
  EXPECT_EQ(upload_read_budget(2, 100'000'000, 0), 3'276'800);
  EXPECT_EQ(upload_read_budget(2, 1000, 5000), 0);  // enough is queued already
}

class LazyBitfield : public PeerFixture {};

TEST_F(LazyBitfield, HidesPiecesFromBothEndsAndAnnouncesThemAfterwards) {
  struct Case {
    int nohave;
    std::vector<uint32_t> haves;
  } cases[] = {
      {0, {92, 7, 93, 6, 94, 5, 95, 4, 96, 3, 97, 2, 98, 1, 99, 0}},
      {3, {6, 94, 5, 95, 4, 96, 3, 97, 2, 98, 1, 99, 0}},  // 93, 7 and 92 never announced
  };
  Torrent& t = running("lazy", {{"a.bin", 100 * 1024}}, 1024, true);
  for (const Case& c : cases) {
    PeerConfig config;
    config.lazy_bitfield = true;
    config.lazy_bitfield_nohave = c.nohave;
    peers_.apply_config(config);
    RawPeer p = handshaken(t, static_cast<char>('a' + c.nohave));
    std::vector<RawMessage> seen;
    run_until(
        [&] {
          for (RawMessage& m : p.take_messages()) seen.push_back(m);
          return seen.size() >= 2 + c.haves.size();
        },
        {&p}, 200);
    ASSERT_GE(seen.size(), 2u);
    ASSERT_EQ(seen[1].id, 5);
    const Bitfield sent = Bitfield::from_bytes(100, {reinterpret_cast<const uint8_t*>(seen[1].payload.data()), seen[1].payload.size()});
    for (uint32_t piece : {0u, 99u, 1u, 98u, 7u, 92u}) EXPECT_FALSE(sent.get(piece)) << piece;
    EXPECT_EQ(sent.count(), 84u);
    std::vector<uint32_t> haves;
    for (size_t i = 2; i < seen.size(); ++i) {
      if (seen[i].id == 4) haves.push_back(read_be32(seen[i].payload.data()));
    }
    EXPECT_EQ(haves, c.haves) << c.nohave;
  }
}

}  // namespace
}  // namespace cx
