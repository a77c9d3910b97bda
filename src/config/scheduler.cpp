/*
 * Turns settings into the scheduler's hourly mode and into the global byte-per-second limits.
 * scheduler_slot looks up one byte of the weekly table, and current_scheduler_slot feeds it the
 * local time. rate_settings_from copies the KiB settings once, and global_rate_limits combines
 * those copies with a RateState on each call.
 */
#include "config/scheduler.h"

#include <algorithm>

#include "platform/clock.h"

namespace cx {
namespace {

// Negative stored values count as 0, which later means no limit.
uint32_t kib_setting(const Settings& s, SettingId id) { return static_cast<uint32_t>(std::max(s.get_int(id), 0)); }

}  // namespace

uint8_t scheduler_slot(const Settings& s, int weekday, int hour) {
  if (!s.get_bool(SettingId::kSchedEnable)) return slot::kFullSpeed;
  const std::string_view table = s.get_blob(SettingId::kSchedTable);
  // Shifts Sunday = 0 to Monday = 0. Weekday 1 at hour 0 is index 0, and weekday 0 (Sunday) at
  // hour 13 is 6 * 24 + 13 = 157.
  const size_t index = static_cast<size_t>((weekday + 6) % 7) * 24 + static_cast<size_t>(hour);
  // A table shorter than the week, including an empty one, leaves the missing hours at full speed.
  if (index >= table.size()) return slot::kFullSpeed;
  const auto value = static_cast<uint8_t>(table[index]);
  // Bytes above kTurnedOff are not modes and read as full speed.
  return value <= slot::kTurnedOff ? value : slot::kFullSpeed;
}

uint8_t current_scheduler_slot(const Settings& s) {
  const LocalHour now = local_hour_now();
  return scheduler_slot(s, now.weekday, now.hour);
}

RateSettings rate_settings_from(const Settings& s) {
  RateSettings r;
  r.max_ul_kib = kib_setting(s, SettingId::kMaxUlRate);
  r.max_dl_kib = kib_setting(s, SettingId::kMaxDlRate);
  r.seed_rate_flag = s.get_bool(SettingId::kMaxUlRateSeedFlag);
  r.seed_ul_kib = kib_setting(s, SettingId::kMaxUlRateSeed);
  r.download_threshold_kib = kib_setting(s, SettingId::kUlRateDownloadThres);
  r.sched_ul_kib = kib_setting(s, SettingId::kSchedUlRate);
  r.sched_dl_kib = kib_setting(s, SettingId::kSchedDlRate);
  return r;
}

GlobalLimits global_rate_limits(const RateSettings& r, const RateState& state) {
  uint64_t up = 0, down = 0;
  // In the limited slot only the scheduler's own rates apply, and the seeding rule is not
  // consulted.
  if (state.slot == slot::kLimited) {
    up = r.sched_ul_kib;
    down = r.sched_dl_kib;
  } else {
    down = r.max_dl_kib;
    up = r.max_ul_kib;
    if (r.seed_rate_flag) {
      // With a threshold, the client counts as downloading while the global rate exceeds it; a
      // threshold of 10 means above 10240 bytes per second. Without a threshold, it counts as
      // downloading while any running torrent is incomplete.
      const bool downloading = r.download_threshold_kib != 0
                                   ? state.global_download_rate > uint64_t{r.download_threshold_kib} * 1024
                                   : state.torrent_downloading;
      if (!downloading) up = r.seed_ul_kib;
    }
  }
  // A tiny upload limit starves the peers' tit-for-tat: downloads are held
  // to twice of it.
  if (up >= 1 && up <= 5) down = std::min<uint64_t>(down == 0 ? 10 : down, 2 * up);
  // Example: an upload of 3 KiB with no download limit sets the download to min(10, 6) = 6 KiB, so
  // the limits become 3072 and 6144 bytes per second.
  up *= 1024;
  down *= 1024;
  // Under disk overload the download limit is lowered to the disk cap when it was unlimited or
  // higher; a smaller limit is kept.
  if (state.disk_overloaded && state.disk_cap > 0 && (down == 0 || down >= state.disk_cap)) down = state.disk_cap;
  // KiB values up to UINT32_MAX times 1024 fit in 64 bits, so anything above 32 bits saturates
  // here instead of wrapping.
  const uint64_t cap = UINT32_MAX;
  return GlobalLimits{static_cast<uint32_t>(std::min(up, cap)), static_cast<uint32_t>(std::min(down, cap))};
}

}  // namespace cx
