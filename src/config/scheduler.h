// The bandwidth scheduler: which of the three modes (full speed, limited,
// turned off) an hour of the week has, and the rule that turns the rate
// settings, that mode and the disk's state into the two global limits the
// engine enforces each second.
#pragma once

#include <cstdint>

#include "config/settings.h"

namespace cx {

namespace slot {
inline constexpr uint8_t kFullSpeed = 0;
inline constexpr uint8_t kLimited = 1;
inline constexpr uint8_t kTurnedOff = 2;
}  // namespace slot

// `weekday` counts from 0 = Sunday, as the C library does; the table's rows
// start on Monday.
uint8_t scheduler_slot(const Settings& s, int weekday, int hour);
// For the local time now.
uint8_t current_scheduler_slot(const Settings& s);

// The rate settings the once-a-second rule reads, copied by apply_settings.
struct RateSettings {
  uint32_t max_ul_kib = 0, max_dl_kib = 0;
  bool seed_rate_flag = false;
  uint32_t seed_ul_kib = 0;
  uint32_t download_threshold_kib = 0;
  uint32_t sched_ul_kib = 0, sched_dl_kib = 0;
};
RateSettings rate_settings_from(const Settings& s);

struct RateState {
  uint8_t slot = slot::kFullSpeed;
  uint32_t global_download_rate = 0;  // bytes per second
  bool torrent_downloading = false;   // a running torrent is incomplete
  bool disk_overloaded = false;
  uint32_t disk_cap = 0;  // bytes per second the disk keeps up with
};

struct GlobalLimits {
  uint32_t upload = 0, download = 0;  // bytes per second, 0 none
};

GlobalLimits global_rate_limits(const RateSettings& r, const RateState& state);

}  // namespace cx
