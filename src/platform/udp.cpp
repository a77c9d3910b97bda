/*
 * Wraps the POSIX socket calls for non-blocking IPv4 UDP: udp_open creates the handle, udp_bind
 * and udp_local_port set and read its address, and the send and receive calls move one datagram
 * each. Addresses cross this interface in host byte order, converted by make_address on the way
 * out and on receipt. Each failure becomes a socket error number from errno right after the
 * failing call.
 */
#include "platform/udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net_errors.h"

namespace cx {
namespace {

sockaddr_in make_address(uint32_t ip, uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(ip);
  sin.sin_port = htons(port);
  return sin;
}

}  // namespace

int udp_open(SocketHandle& out) {
  out = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (out < 0) {
    out = kNoSocket;
    return net_error_from_errno(errno);
  }
  return 0;
}

int udp_bind(SocketHandle h, uint32_t ip, uint16_t port) {
  const sockaddr_in sin = make_address(ip, port);
  if (::bind(h, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) return net_error_from_errno(errno);
  return 0;
}

// After udp_bind with port 0, this reads back the port the kernel picked.
int udp_local_port(SocketHandle h, uint16_t& port) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  if (::getsockname(h, reinterpret_cast<sockaddr*>(&sin), &len) != 0) return net_error_from_errno(errno);
  port = ntohs(sin.sin_port);
  return 0;
}

DatagramResult udp_send_to(SocketHandle h, const void* data, size_t length, uint32_t ip, uint16_t port) {
  DatagramResult r;
  const sockaddr_in sin = make_address(ip, port);
  for (;;) {
    ssize_t n = ::sendto(h, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
    if (n >= 0) {
      r.bytes = static_cast<size_t>(n);
      return r;
    }
    // A signal interrupting the call retries it. Any other failure ends the loop with errno intact
    // for the conversion below, including a full buffer on this non-blocking socket.
    if (errno != EINTR) break;
  }
  r.error = net_error_from_errno(errno);
  return r;
}

DatagramResult udp_receive_from(SocketHandle h, void* buffer, size_t capacity) {
  DatagramResult r;
  sockaddr_in sin{};
  for (;;) {
    // Reset on each pass, since recvfrom overwrites it with the size of the address it stored.
    socklen_t len = sizeof sin;
    // MSG_TRUNC makes the kernel report the datagram's real length, so an
    // oversized one is recognised and skipped instead of parsed half.
    ssize_t n = ::recvfrom(h, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sin), &len);
    if (n >= 0) {
      // With MSG_TRUNC, n is the datagram's full length: capacity 1500 and a 2000-byte datagram
      // give bytes 1500 and truncated true.
      r.bytes = static_cast<size_t>(n) > capacity ? capacity : static_cast<size_t>(n);
      r.truncated = static_cast<size_t>(n) > capacity;
      r.ip = ntohl(sin.sin_addr.s_addr);
      r.port = ntohs(sin.sin_port);
      return r;
    }
    if (errno != EINTR) break;
  }
  r.error = net_error_from_errno(errno);
  return r;
}

}  // namespace cx
