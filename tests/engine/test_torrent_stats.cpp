// Progress, time left, distributed copies and a peer's long-term speed.
#include "engine/torrent_stats.h"

#include <gtest/gtest.h>

#include <vector>

namespace cx {
namespace {

// Each entry gives positional ProgressInputs and a result in thousandths. For "counts only the
// wanted bytes", 600 skipped bytes of 1000 leave 400 wanted, and 200 held gives 500. Full bytes
// without every wanted piece hashed stop at 999.
TEST(TorrentStats, Progress) {
  struct Case {
    const char* name;
    ProgressInputs in;
    uint32_t expected;
  } cases[] = {
      {"nothing yet", {1000, 0, 0, 4, 0, 0}, 0},
      {"half", {1000, 0, 500, 4, 2, 0}, 500},
      {"rounds to nearest: 0.5 thousandth up", {2000, 0, 1, 4, 0, 0}, 1},
      {"rounds to nearest: 0.4 thousandth down", {10000, 0, 4, 4, 0, 0}, 0},
      {"counts only the wanted bytes", {1000, 600, 200, 4, 1, 2}, 500},
      {"every byte held, last piece not hashed", {1000, 0, 1000, 4, 3, 0}, 999},
      {"almost every byte rounds up but is not done", {10'000'000, 0, 9'999'999, 4, 3, 0}, 999},
      {"every wanted piece checked", {1000, 0, 1000, 4, 4, 0}, 1000},
      {"every wanted piece checked, skipped ones missing", {1000, 500, 500, 4, 2, 2}, 1000},
      {"everything skipped", {1000, 1000, 0, 4, 0, 4}, 1000},
      {"empty torrent", {0, 0, 0, 0, 0, 0}, 1000},
      {"skipped count above piece count", {1000, 2000, 0, 4, 0, 9}, 1000},
      {"huge torrent", {uint64_t{1} << 52, 0, uint64_t{1} << 51, 1u << 20, 1u << 19, 0}, 500},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_permille(c.in), c.expected) << c.name;
}

TEST(TorrentStats, TimeLeftWhileDownloading) {
  TimeLeftInputs in;
  // 200,000 of 1,000,000 bytes are skipped, leaving 800,000 wanted; with 300,000 held, 500,000
  // remain, which at 1000 B/s is 500 seconds, while rate 0 gives kTimeLeftUnknown.
  in.total_size = 1'000'000;
  in.skipped_bytes = 200'000;
  in.bytes_held = 300'000;
  EXPECT_EQ(time_left_seconds(in), kTimeLeftUnknown);
  in.download_rate = 1000;
  EXPECT_EQ(time_left_seconds(in), 500);
  // 900,000 held exceeds the 800,000 wanted, so the result is clamped to 0.
  in.bytes_held = 900'000;  // held bytes of skipped files make it no less than 0
  EXPECT_EQ(time_left_seconds(in), 0);
}

TEST(TorrentStats, TimeLeftWhileSeeding) {
  struct Case {
    const char* name;
    uint32_t goal_time, goal_ratio, seed_time;
    uint64_t uploaded, downloaded;
    uint32_t upload_rate;
    // goal_ratio is in thousandths. In the first row, 150% of 1,000,000 is 1,500,000, leaving
    // 300,000 to upload at 10,000 B/s, or 30 seconds. With both goals set the longer wins, and
    // rate 127 is too slow to give an estimate where 128 is not.
    int64_t expected;
  } cases[] = {
      {"150% goal: 1 MB down, 1.2 MB up at 10 KB/s", 0, 1500, 0, 1'200'000, 1'000'000, 10'000, 30},
      {"no goal at all", 0, 0, 100, 0, 1'000'000, 0, 0},
      {"time goal only", 3600, 0, 600, 0, 1'000'000, 0, 3000},
      {"time goal reached", 3600, 0, 4000, 0, 1'000'000, 0, 0},
      {"ratio goal, too slow to tell", 3600, 1500, 0, 0, 1'000'000, 127, kTimeLeftUnknown},
      {"ratio reached, time goal left", 3600, 1500, 600, 1'500'000, 1'000'000, 128, 3000},
      {"ratio takes longer than time", 60, 1500, 0, 0, 1'000'000, 1000, 1500},
      {"time takes longer than ratio", 3600, 1500, 0, 1'400'000, 1'000'000, 1000, 3600},
      {"nothing downloaded: against the size", 0, 2000, 0, 0, 0, 1000, 4000},
      {"ratio times size beyond 64 bits", 0, 4'000'000'000u, 0, 0, uint64_t{1} << 40, 128,
       static_cast<int64_t>(((static_cast<unsigned __int128>(4'000'000'000u) << 40) / 1000) / 128)},
      {"beyond any time", 0, 4'000'000'000u, 0, 0, uint64_t{1} << 60, 128, INT64_MAX},
  };
  for (const Case& c : cases) {
    TimeLeftInputs in;
    in.complete = true;
    // The size is used when nothing was downloaded: 200% of 2,000,000 is 4,000,000, which at 1000
    // B/s gives 4000 seconds.
    in.total_size = 2'000'000;
    in.goal_seed_time = c.goal_time;
    in.goal_ratio = c.goal_ratio;
    in.seed_time = c.seed_time;
    in.uploaded = c.uploaded;
    in.downloaded = c.downloaded;
    in.upload_rate = c.upload_rate;
    EXPECT_EQ(time_left_seconds(in), c.expected) << c.name;
  }
}

TEST(TorrentStats, DistributedCopies) {
  Bitfield have(4);
  have.set(1);
  // a = 2, 3 + 1, 2, 5: two pieces above the lowest count of 2.
  const std::vector<uint16_t> availability = {2, 3, 2, 5};
  DistributedCopies d = distributed_copies(availability, have);
  EXPECT_EQ(d.fixed_16_16, 2u * 65536 + 2u * 65536 / 4);
  EXPECT_EQ(d.highest, 5u);

  // Class bits stored beside the count are masked off.
  const std::vector<uint16_t> with_class = {0x8002, 0x8003, 0x8002, 0xC005};
  // The mask keeps the low 12 bits, leaving the same counts as above.
  d = distributed_copies(with_class, have, 0x0FFF);
  EXPECT_EQ(d.fixed_16_16, 2u * 65536 + 2u * 65536 / 4);
  EXPECT_EQ(d.highest, 5u);

  // Evenly spread: whole copies only.
  have.set(0);
  have.set(2);
  have.set(3);
  // With no peers and every piece held, each count is 1: one whole copy and a highest count of 1.
  d = distributed_copies(std::vector<uint16_t>{0, 0, 0, 0}, have);
  EXPECT_EQ(d.fixed_16_16, 65536u);
  EXPECT_EQ(d.highest, 1u);

  // Nobody has piece 2: no whole copy, three quarters of one.
  have = Bitfield(4);
  // The minimum is 0, and three of four pieces are held by someone, giving 0 + 3/4.
  d = distributed_copies(std::vector<uint16_t>{1, 2, 0, 1}, have);
  EXPECT_EQ(d.fixed_16_16, 3u * 65536 / 4);
  EXPECT_EQ(d.highest, 2u);

  // Empty inputs give zero rather than dividing by a piece count of 0.
  d = distributed_copies({}, Bitfield());
  EXPECT_EQ(d.fixed_16_16, 0u);
  EXPECT_EQ(d.highest, 0u);
}

TEST(TorrentStats, PieceCopiesShown) {
  EXPECT_EQ(piece_copies_shown(0, false), 0);
  // true adds one to the count, and the result is capped at 255 either way.
  EXPECT_EQ(piece_copies_shown(0, true), 1);
  EXPECT_EQ(piece_copies_shown(254, true), 255);
  EXPECT_EQ(piece_copies_shown(255, true), 255);
  EXPECT_EQ(piece_copies_shown(4095, false), 255);
}

TEST(TorrentStats, LongTermPeerRate) {
  struct {
    uint32_t previous;
    uint64_t bytes;
    uint32_t steps;
    uint32_t expected;
  } cases[] = {
      {0, 6000, 0, 100},      // the first two minutes stand alone
      {999, 6000, 1, 100},
      {300, 1800, 2, 210},    // 1800 / 180 + 2/3 x 300
      {300, 0, 7, 200},       // a silent minute decays the estimate
      {0, uint64_t{1} << 45, 0, UINT32_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(long_term_peer_rate(c.previous, c.bytes, c.steps), c.expected) << c.previous << " " << c.bytes;
  }
}

}  // namespace
}  // namespace cx
