// The scheduler's week table and the once-a-second global limits.
#include "config/scheduler.h"

#include <gtest/gtest.h>

namespace cx {
namespace {

// The table holds 168 bytes, seven rows of 24 hours. scheduler_slot treats day 0 as Sunday and
// puts it in the last row: day 1 hour 0 reads table[0], day 0 hour 23 reads table[6 * 24 + 23] =
// table[167], and day 2 hour 5 reads table[24 + 5]. A byte of 0 means full speed.
TEST(Scheduler, WeekRowsStartOnMonday) {
  Settings s;
  std::string table(168, '\0');
  table[0] = 1;    // Monday 00:00
  table[167] = 2;  // Sunday 23:00
  table[24 + 5] = 7;  // out of range: full speed
  ASSERT_TRUE(s.set_blob(SettingId::kSchedTable, table));
  // Until the enable switch is on, every entry reads as full speed.
  EXPECT_EQ(scheduler_slot(s, 1, 0), slot::kFullSpeed);  // disabled
  s.set_bool(SettingId::kSchedEnable, true);
  EXPECT_EQ(scheduler_slot(s, 1, 0), slot::kLimited);
  EXPECT_EQ(scheduler_slot(s, 0, 23), slot::kTurnedOff);
  EXPECT_EQ(scheduler_slot(s, 0, 22), slot::kFullSpeed);
  EXPECT_EQ(scheduler_slot(s, 2, 5), slot::kFullSpeed);
}

TEST(Scheduler, GlobalLimits) {
  struct Case {
    const char* what;
    RateSettings r;
    RateState st;
    uint32_t up, down;
  };
  RateSettings normal;
  normal.max_ul_kib = 50;
  normal.max_dl_kib = 400;
  normal.sched_ul_kib = 10;
  normal.sched_dl_kib = 20;
  RateSettings seed = normal;
  seed.seed_rate_flag = true;
  seed.seed_ul_kib = 200;
  RateSettings threshold = seed;
  threshold.download_threshold_kib = 30;
  RateSettings tiny;
  tiny.max_ul_kib = 3;
  RateSettings tiny_limited = tiny;
  tiny_limited.max_dl_kib = 4;
  // Limits are given in KiB and come back in bytes. With a download threshold set, the second
  // state value decides whether the seeding limit applies: 31 KiB is above 30 and keeps the normal
  // 50 KiB upload, while 30 KiB is not above it and gives 200. Without a threshold, the third
  // value decides. A 3 KiB upload caps an unlimited download at 6 KiB.
  const Case cases[] = {
      {"full speed", normal, {}, 50 * 1024, 400 * 1024},
      {"limited slot", normal, {slot::kLimited}, 10 * 1024, 20 * 1024},
      {"seeding only", seed, {}, 200 * 1024, 400 * 1024},
      {"seeding flag while downloading", seed, {0, 0, true}, 50 * 1024, 400 * 1024},
      {"threshold decides, not the torrents", threshold, {0, 31 * 1024, false}, 50 * 1024, 400 * 1024},
      {"below the threshold", threshold, {0, 30 * 1024, true}, 200 * 1024, 400 * 1024},
      {"tiny upload caps an unlimited download at 2x", tiny, {}, 3 * 1024, 6 * 1024},
      {"a lower download limit stays", tiny_limited, {}, 3 * 1024, 4 * 1024},
      {"disk overload lowers an unlimited download", RateSettings{}, {0, 0, false, true, 5000}, 0, 5000},
      {"disk overload leaves a lower limit", normal, {0, 0, false, true, 900 * 1024}, 50 * 1024, 400 * 1024},
  };
  for (const Case& c : cases) {
    const GlobalLimits g = global_rate_limits(c.r, c.st);
    EXPECT_EQ(g.upload, c.up) << c.what;
    EXPECT_EQ(g.download, c.down) << c.what;
  }
}

}  // namespace
}  // namespace cx
