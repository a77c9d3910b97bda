#include "platform/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/net_errors.h"

namespace cx {
namespace {

static_assert(kMaxIoSlices <= IOV_MAX);

sockaddr_in make_address(uint32_t ip, uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(ip);
  sin.sin_port = htons(port);
  return sin;
}

int last_error() { return net_error_from_errno(errno); }

// IoSlice mirrors iovec field for field; copying keeps the header free of
// system types.
size_t to_iovecs(const IoSlice* slices, size_t count, iovec* out) {
  if (count > kMaxIoSlices) count = kMaxIoSlices;
  for (size_t i = 0; i < count; ++i) out[i] = iovec{slices[i].data, slices[i].size};
  return count;
}

}  // namespace

// The program holds small messages back and sends them together itself;
// the kernel's own delay (Nagle) on top of that only adds a round trip's
// latency to every request.
namespace {
void disable_send_delay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}
}  // namespace

int socket_open_tcp(SocketHandle& out) {
  out = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (out < 0) {
    out = kNoSocket;
    return last_error();
  }
  disable_send_delay(out);
  return 0;
}

void socket_ack_now(SocketHandle h) {
  // Quick-ack mode ends by itself after a while, so it is set each time; set
  // while an acknowledgement is pending, it sends that one now.
  int on = 1;
  ::setsockopt(h, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

int socket_start_connect(SocketHandle h, uint32_t ip, uint16_t port) {
  const sockaddr_in sin = make_address(ip, port);
  for (;;) {
    if (::connect(h, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) == 0) return 0;
    if (errno != EINTR) return last_error();
  }
}

int socket_bind_listen(SocketHandle h, uint32_t ip, uint16_t port, int backlog) {
  // A restarted client must get its port back while old connections linger.
  int on = 1;
  ::setsockopt(h, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in sin = make_address(ip, port);
  if (::bind(h, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) return last_error();
  if (::listen(h, backlog) != 0) return last_error();
  return 0;
}

AcceptResult socket_accept_next(SocketHandle listener) {
  AcceptResult r;
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  for (;;) {
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&sin), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      disable_send_delay(fd);
      r.handle = fd;
      r.ip = ntohl(sin.sin_addr.s_addr);
      r.port = ntohs(sin.sin_port);
      return r;
    }
    if (errno != EINTR) break;
  }
  r.error = last_error();
  return r;
}

IoResult socket_send_gather(SocketHandle h, const IoSlice* slices, size_t count) {
  iovec iov[kMaxIoSlices];
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = to_iovecs(slices, count, iov);
  IoResult r;
  for (;;) {
    ssize_t n = ::sendmsg(h, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      r.bytes = static_cast<size_t>(n);
      return r;
    }
    if (errno != EINTR) break;
  }
  r.error = last_error();
  return r;
}

IoResult socket_receive_scatter(SocketHandle h, const IoSlice* slices, size_t count) {
  iovec iov[kMaxIoSlices];
  const size_t n_iov = to_iovecs(slices, count, iov);
  IoResult r;
  for (;;) {
    ssize_t n = ::readv(h, iov, static_cast<int>(n_iov));
    if (n >= 0) {
      r.bytes = static_cast<size_t>(n);
      return r;
    }
    if (errno != EINTR) break;
  }
  r.error = last_error();
  return r;
}

int socket_take_error(SocketHandle h) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(h, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return last_error();
  return net_error_from_errno(err);
}

int socket_local_port(SocketHandle h, uint16_t& port) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  if (::getsockname(h, reinterpret_cast<sockaddr*>(&sin), &len) != 0) return last_error();
  port = ntohs(sin.sin_port);
  return 0;
}

void socket_close_handle(SocketHandle h, bool abortive) {
  if (h == kNoSocket) return;
  if (abortive) {
    linger lg{1, 0};
    ::setsockopt(h, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  }
  // Linux releases the descriptor even when close reports EINTR, so it is
  // never retried.
  ::close(h);
}

}  // namespace cx
