/*
 * Fills the proxy fields of NetConfig from the proxy text and type settings, resetting them to no
 * proxy first. The host is the text before the first colon, and the port is read from the digits
 * after it.
 */
#include "http/http_proxy_settings.h"

#include <algorithm>
#include <string>

#include "config/settings.h"
#include "foundation/text_encoding.h"

namespace cx {

void apply_proxy_settings(const Settings& settings, NetConfig& config) {
  const std::string text = wide_to_utf8(settings.get_text(SettingId::kProxy));
  config.proxy_type = ProxyType::kNone;
  config.proxy_host.clear();
  config.proxy_port = 8000;
  if (text.empty()) return;
  // The setting 0..3 is clamped and shifted to ProxyType 1..4.
  const int type = std::clamp(settings.get_int(SettingId::kProxyType), 0, 3) + 1;
  config.proxy_type = static_cast<ProxyType>(type);
  const size_t colon = text.find(':');
  config.proxy_host = text.substr(0, colon);
  if (colon == std::string::npos) return;
  uint32_t port = 0;
  size_t digits = 0;
  // At most six digits are read. "h:99999" or "h:" leaves the default 8000.
  for (size_t i = colon + 1; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 6; ++i, ++digits) {
    port = port * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  if (port >= 1 && port <= 65535) config.proxy_port = static_cast<uint16_t>(port);
}

}  // namespace cx
