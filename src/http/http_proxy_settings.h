// The proxy part of the network configuration, from the `proxy` ("host" or
// "host:port") and `proxy_type` (0 SOCKS4 .. 3 plain HTTP) settings.
#pragma once

#include "net/net_config.h"

namespace cx {

class Settings;

// Sets type, host and port of `config`: no proxy when `proxy` is empty,
// else type `proxy_type` + 1 and port 8000 when none (or no valid one) is
// given.
void apply_proxy_settings(const Settings& settings, NetConfig& config);

}  // namespace cx
