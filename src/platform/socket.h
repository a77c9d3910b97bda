// Non-blocking IPv4 stream sockets, as the network thread needs them. Every
// call returns 0 or a socket error number (platform/net_errors.h); nothing
// blocks, nothing raises a signal, and every handle is closed on exec so that
// programs we start do not inherit connections.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cx {

using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;

// One piece of a gathered send or a scattered receive.
struct IoSlice {
  void* data;
  size_t size;
};
inline constexpr size_t kMaxIoSlices = 64;

struct IoResult {
  int error = 0;     // 0, kNetWouldBlock, or another socket error
  size_t bytes = 0;  // with error 0: bytes moved; a receive of 0 is the end of the stream
};

struct AcceptResult {
  int error = 0;  // kNetWouldBlock when nothing is pending
  SocketHandle handle = kNoSocket;
  uint32_t ip = 0;  // host byte order
  uint16_t port = 0;
};

int socket_open_tcp(SocketHandle& out);
// 0 when connected at once, kNetWouldBlock while the connect proceeds (its
// outcome arrives as readiness), or the error.
int socket_start_connect(SocketHandle h, uint32_t ip, uint16_t port);
// Binds (address 0 = any, port 0 = any free port) and listens.
int socket_bind_listen(SocketHandle h, uint32_t ip, uint16_t port, int backlog);
AcceptResult socket_accept_next(SocketHandle listener);
IoResult socket_send_gather(SocketHandle h, const IoSlice* slices, size_t count);
IoResult socket_receive_scatter(SocketHandle h, const IoSlice* slices, size_t count);
// The error recorded on the socket (a failed connect, a reset); reading it
// clears it.
int socket_take_error(SocketHandle h);
int socket_local_port(SocketHandle h, uint16_t& port);
// Sends the acknowledgement of what was received at once instead of after the
// kernel's delay. A peer that writes a message in pieces with its send delay
// (Nagle) on holds the rest of it until that acknowledgement arrives.
void socket_ack_now(SocketHandle h);
// With `abortive` the connection is reset instead of closed gracefully.
void socket_close_handle(SocketHandle h, bool abortive);

}  // namespace cx
