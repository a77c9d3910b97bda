/*
 * Fills the low-CPU flag and rate limits from the settings, converting kibibytes to bytes per
 * second.
 */
#include "net/net_config.h"

#include <algorithm>

#include "config/settings.h"

namespace cx {

NetConfig net_config_from(const Settings& s) {
  NetConfig c;
  c.low_cpu = s.get_bool(SettingId::kNetLowCpu);
  // A negative setting becomes 0, meaning no limit; 100 becomes 102400.
  c.upload_limit = static_cast<uint32_t>(std::max(s.get_int(SettingId::kMaxUlRate), 0)) * 1024u;
  c.download_limit = static_cast<uint32_t>(std::max(s.get_int(SettingId::kMaxDlRate), 0)) * 1024u;
  return c;
}

}  // namespace cx
