#include "net/net_config.h"

#include <algorithm>

#include "config/settings.h"
#include "foundation/text_encoding.h"
#include <cstdlib>

namespace cx {

NetConfig net_config_from(const Settings& s) {
  NetConfig c;
  c.low_cpu = s.get_bool(SettingId::kNetLowCpu);
  c.upload_limit = static_cast<uint32_t>(std::max(s.get_int(SettingId::kMaxUlRate), 0)) * 1024u;
  c.download_limit = static_cast<uint32_t>(std::max(s.get_int(SettingId::kMaxDlRate), 0)) * 1024u;
  const std::string proxy = wide_to_utf8(s.get_text(SettingId::kProxy));
  if (!proxy.empty()) {
    const size_t colon = proxy.find(':');
    c.proxy_host = proxy.substr(0, colon);
    c.proxy_port = 8000;
    if (colon != std::string::npos) {
      const std::string port = proxy.substr(colon + 1);
      char* end = nullptr;
      const unsigned long n = std::strtoul(port.c_str(), &end, 10);
      if (end != port.c_str() && n > 0 && n <= 65535) c.proxy_port = static_cast<uint16_t>(n);
    }
    c.proxy_type = static_cast<ProxyType>(std::clamp(s.get_int(SettingId::kProxyType) + 1, 1, 4));
  }
  return c;
}

}  // namespace cx
