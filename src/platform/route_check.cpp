/*
 * Connects a throwaway UDP socket to ask the routing table whether `ip` is reachable, then closes
 * it; nothing is sent.
 */
#include "platform/route_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net_errors.h"

namespace cx {

int udp_route_error(uint32_t ip, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return net_error_from_errno(errno);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(ip);
  sin.sin_port = htons(port);
  // A datagram socket's connect only looks the route up.
  const int e = ::connect(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0 ? 0 : errno;
  ::close(fd);
  return e == 0 ? 0 : net_error_from_errno(e);
}

}  // namespace cx
