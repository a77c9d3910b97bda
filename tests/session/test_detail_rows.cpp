// The texts of the detail pages decided by engine state: the peer flags
// letters and the DHT status; and the speed history's order.
#include "session/detail_rows.h"

#include <gtest/gtest.h>

namespace cx {
namespace {

TEST(PeerFlagsText, Letters) {
  const struct {
    PeerFlagState s;
    const char* text;
  } cases[] = {
      // Interested both ways, nobody choking.
      {{true, false, true, false, false, false, false, false}, "UD"},
      {{true, false, true, false, false, false, true, true}, "UD ID"},
      {{true, true, true, true, false, false, false, false}, "ud"},
      // Not interested, not choked: "?" and "X".
      {{false, false, false, false, false, false, false, false}, "?X"},
      // Not interested and choked: nothing.
      {{false, true, false, true, false, false, false, false}, ""},
      {{false, true, false, true, true, true, false, false}, "OS"},
      {{false, true, false, true, false, false, true, false}, " I"},
      {{false, true, false, true, false, false, false, true}, " D"},
  };
  for (const auto& c : cases) EXPECT_EQ(peer_flags_text(c.s), c.text);
}

TEST(DhtStatusText, Cases) {
  DhtStatusInput base;
  base.dht_running = true;
  base.torrent_running = true;
  const auto with = [&](auto change) {
    DhtStatusInput in = base;
    change(in);
    return dht_status_text(in);
  };
  EXPECT_EQ(with([](DhtStatusInput& in) { in.is_private = true; }), u"not allowed");
  EXPECT_EQ(with([](DhtStatusInput& in) { in.dht_running = false; }), u"");
  EXPECT_EQ(with([](DhtStatusInput& in) { in.torrent_allows = false; }), u"disabled");
  EXPECT_EQ(with([](DhtStatusInput& in) { in.torrent_running = false; }), u"inactive");
  EXPECT_EQ(with([](DhtStatusInput& in) { in.announcing = true; }), u"announcing...");
  EXPECT_EQ(with([](DhtStatusInput& in) { in.seconds_to_announce = 89; }), u"announce in 1 minute");
  EXPECT_EQ(with([](DhtStatusInput& in) { in.seconds_to_announce = 90; }), u"announce in 2 minutes");
  EXPECT_EQ(with([](DhtStatusInput&) {}), u"waiting for announce...");
  EXPECT_EQ(with([](DhtStatusInput& in) {
              in.seconds_to_announce = 1200;
              in.peers_found = 12;
            }),
            u"announce in 20 minutes (got 12 peers)");
}

TEST(SpeedHistory, OldestFirstAndMergedToTheLatest) {
  SpeedHistory h;
  for (uint32_t i = 1; i <= SpeedHistory::kSamples + 3; ++i) h.add(i, 10 * i);
  EXPECT_EQ(h.up_at(0), 4u);
  EXPECT_EQ(h.down_at(SpeedHistory::kSamples - 1), 10u * (SpeedHistory::kSamples + 3));
  SessionUpdate a, b;
  a.speed = h;
  SessionUpdate none;
  a.merge(std::move(none));
  ASSERT_TRUE(a.speed);  // an update without a sample keeps the earlier one
  h.add(999, 999);
  b.speed = h;
  a.merge(std::move(b));
  EXPECT_EQ(a.speed->up_at(SpeedHistory::kSamples - 1), 999u);
}

}  // namespace
}  // namespace cx
