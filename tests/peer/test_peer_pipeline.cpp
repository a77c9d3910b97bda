// The numbers behind the pipeline: request targets and deadlines, the
// serving budget, and the lazy bitfield as a peer receives it.
#include <deque>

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
    uint16_t target;
  } cases[] = {
      {100 * 1024, 4, false, 26},  // (409,600 + 8,192) / 16,384 + 1
      {0, 4, false, 2},            // never below two
      {2047, 4, false, 2},
      {100 * 1024, 4, true, 1},  // a snubbed peer gets one request
      {100'000'000, 4, false, 500},
      {2'000'000, 4, false, 489},  // (8,000,000 + 8,192) / 16,384 + 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(request_target(c.rate, c.factor, 16384, c.snubbed), c.target) << c.rate;
  }
  // The peer's own queue limit ("reqq") bounds the target.
  EXPECT_EQ(request_target(100'000'000, 4, 16384, false, 50), 50);
  EXPECT_EQ(request_target(100 * 1024, 4, 16384, false, 50), 26);
  EXPECT_EQ(request_target(0, 4, 16384, false, 1), 1);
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

class Pipeline : public PeerFixture {
 protected:
  static constexpr uint32_t kBlock = 16384;
  static constexpr uint32_t kPieces = 300;

  // A seed that answers what it is asked, oldest first, `blocks` at a time
  // once per second (as a rate-limited client sends), forgetting what we
  // cancel.
  struct BurstySeed {
    BurstySeed(RawPeer& p, const std::string& d) : peer(p), data(d) {}
    RawPeer& peer;
    const std::string& data;
    std::deque<std::string> asked;
    size_t cancels = 0;
    bool sent_this_second = false;

    void read() {
      for (const RawMessage& m : peer.take_messages()) {
        if (m.id == static_cast<uint8_t>(MessageId::kRequest)) asked.push_back(m.payload);
        if (m.id == static_cast<uint8_t>(MessageId::kCancel)) {
          ++cancels;
          std::erase(asked, m.payload);
        }
      }
    }
    void burst(size_t blocks) {
      for (size_t i = 0; i < blocks && !asked.empty(); ++i) {
        const std::string& r = asked.front();
        const uint32_t piece = read_be32(r.data()), offset = read_be32(r.data() + 4), length = read_be32(r.data() + 8);
        peer.send_message(MessageId::kPiece, r.substr(0, 8) + data.substr(size_t{piece} * kBlock + offset, length));
        asked.pop_front();
      }
    }
  };

  RawPeer unchoking_seed(Torrent& t) {
    RawPeer p = handshaken(t);
    p.send_message(MessageId::kBitfield, std::string((kPieces + 7) / 8, '\xFF'));
    p.send_message(MessageId::kUnchoke);
    return p;
  }

  // Runs `seconds` of the fake clock; the seed sends `blocks` a tenth of a
  // second into each of the meter's intervals. Returns the most requests
  // the connection held at once.
  size_t run_bursts(Torrent& t, BurstySeed& seed, int seconds, size_t blocks) {
    size_t most = 0;
    run_until(
        [&] {
          seed.read();
          const uint64_t ms = net_.ms_since_rate_update();
          if (ms < 100) seed.sent_this_second = false;
          if (ms >= 100 && !seed.sent_this_second) {
            seed.sent_this_second = true;
            seed.burst(blocks);
          }
          for (const PeerConnection* c : swarm(t).connections()) most = std::max(most, c->outstanding().size());
          return false;
        },
        {&seed.peer}, seconds * 20);
    return most;
  }

  const PeerConnection& only_connection(Torrent& t) {
    EXPECT_EQ(swarm(t).connections().size(), 1u);
    return *swarm(t).connections().front();
  }
};

TEST_F(Pipeline, ABurstyPeerIsAskedForAboutFourSecondsOfWhatItSends) {
  Torrent& t = running("bursty", {{"a.bin", kPieces * kBlock}}, kBlock, false);
  RawPeer p = unchoking_seed(t);
  BurstySeed seed{p, content_};
  // 4 blocks a second, each second's worth arriving within 50 ms: 64 KiB/s,
  // so 4 s of data is 17 requests (16 plus the one of a peer that sends).
  // The engine may read a burst over two of its intervals, so a second can
  // look twice as fast; a burst taken for the rate of its 50 ms would ask
  // for a hundred and more.
  const size_t most = run_bursts(t, seed, 10, 4);
  EXPECT_GE(most, 12u);
  EXPECT_LE(most, 40u);
  // Slow seconds do not cost the peer its queue.
  EXPECT_EQ(seed.cancels, 0u);
}

TEST_F(Pipeline, APeerThatFallsSilentGivesItsQueueBackWithinSeconds) {
  Torrent& t = running("silent", {{"a.bin", kPieces * kBlock}}, kBlock, false);
  RawPeer p = unchoking_seed(t);
  BurstySeed seed{p, content_};
  ASSERT_GE(run_bursts(t, seed, 4, 8), 25u);
  const size_t held = run_bursts(t, seed, 20, 0);
  // Cancelled, back with the picker for other peers; a few stay.
  EXPECT_LE(only_connection(t).outstanding().size(), 4u);
  // Blocks sent just before the silence may still be read after it began.
  EXPECT_GE(seed.cancels, held / 2);
  EXPECT_EQ(seed.asked.size(), only_connection(t).outstanding().size());
}

TEST_F(Pipeline, AQuietConnectionHearsFromUsBeforeAPeerWouldTimeItOut) {
  Torrent& t = running("quiet", {{"a.bin", 4 * kBlock}}, kBlock, true);
  RawPeer p = handshaken(t);
  uint64_t last_bytes_at = clock_.monotonic_ms();
  uint64_t longest_gap = 0;
  size_t seen = 0;
  run_until(
      [&] {
        const uint64_t now = clock_.monotonic_ms();
        if (p.input().size() != seen) {
          seen = p.input().size();
          last_bytes_at = now;
        }
        longest_gap = std::max(longest_gap, now - last_bytes_at);
        return false;
      },
      {&p}, 90, 1000);
  EXPECT_FALSE(p.closed());
  EXPECT_GT(seen, 0u);
  EXPECT_LT(longest_gap, 20'000u);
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
