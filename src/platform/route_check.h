// Whether datagrams to an address could leave at all, asked of the routing
// table without sending anything.
#pragma once

#include <cstdint>

namespace cx {

// 0 when the system has a route for UDP to `ip` (host order), else the
// program's error number (kNetNetworkUnreachable on a machine without a
// network).
int udp_route_error(uint32_t ip, uint16_t port);

}  // namespace cx
