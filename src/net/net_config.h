// The network settings the network thread reads. The record is copied in and
// out whole under the engine lock; whoever applies the settings fills it.
#pragma once

#include <cstdint>
#include <string>

namespace cx {

enum class ProxyType : uint8_t { kNone = 0, kSocks4 = 1, kSocks5 = 2, kHttpConnect = 3, kHttp = 4 };

struct NetConfig {
  // Limited sends go out in multiples of this, so a slow limit does not
  // trickle out in small packets.
  uint32_t segment_size = 1460;
  uint32_t upload_limit = 0;  // bytes per second, 0 = none
  // A send queue shorter than this does not count as wanting to upload.
  uint32_t send_threshold = 200;
  uint32_t download_limit = 0;  // bytes per second, 0 = none
  // Credit a connection that is not reading keeps.
  uint32_t idle_download_allowance = 200;
  // Floor of the rate estimates; a blocked receiver is released above it.
  uint32_t min_rate = 500;
  ProxyType proxy_type = ProxyType::kNone;
  uint16_t proxy_port = 8000;
  std::string proxy_host;
  // Sleep first and then poll, so the loop runs at most ten times a second.
  bool low_cpu = true;
};

class Settings;
// The engine's copy of the low-CPU mode and the configured rate limits; the
// proxy part comes from apply_proxy_settings (http/).
NetConfig net_config_from(const Settings& settings);

}  // namespace cx
