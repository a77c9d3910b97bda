/*
 * Checks that engine_config_from copies settings into the engine's config, first with defaults and
 * then after keys are set as text. A choker interval set to 0 reaches the engine as 1.
 */
#include "engine/engine_config.h"

#include <gtest/gtest.h>

#include "config/settings.h"

namespace cx {
namespace {

TEST(EngineConfig, DefaultsAndKeysReachTheEngineCopy) {
  Settings s;
  EngineConfig d = engine_config_from(s);
  EXPECT_EQ(d.torrent.choker_interval, 10);
  EXPECT_EQ(d.torrent.choker_interval_optim, 30);
  EXPECT_EQ(d.disk.sleep_ms, 500);
  EXPECT_EQ(d.disk.write_queue_kib, -1);
  EXPECT_TRUE(d.torrent.flush_files);

  ASSERT_TRUE(settings_set_text(s, "diskio.coalesce_writes", u"1"));
  ASSERT_TRUE(settings_set_text(s, "choker.interval", u"0"));
  ASSERT_TRUE(settings_set_text(s, "seed_ratio", u"2000"));
  EngineConfig c = engine_config_from(s);
  EXPECT_TRUE(c.disk.coalesce_writes);
  EXPECT_EQ(c.torrent.choker_interval, 1);  // never a countdown that cannot fire
  EXPECT_EQ(c.torrent.seed_ratio, 2000u);
}

}  // namespace
}  // namespace cx
