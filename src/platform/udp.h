// Non-blocking IPv4 datagram sockets for the DHT. Like the stream sockets,
// every call returns 0 or a socket error number (platform/net_errors.h),
// nothing blocks and handles are closed on exec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket.h"

namespace cx {

struct DatagramResult {
  int error = 0;         // 0, kNetWouldBlock, or another socket error
  size_t bytes = 0;      // the datagram's length (receive) or the bytes sent
  uint32_t ip = 0;       // sender, host byte order (receive only)
  uint16_t port = 0;     // sender (receive only)
  bool truncated = false;  // the datagram was longer than the buffer; its tail is lost
};

int udp_open(SocketHandle& out);
// Binds to the address (0 = any) and port (0 = any free port).
int udp_bind(SocketHandle h, uint32_t ip, uint16_t port);
int udp_local_port(SocketHandle h, uint16_t& port);
DatagramResult udp_send_to(SocketHandle h, const void* data, size_t length, uint32_t ip, uint16_t port);
DatagramResult udp_receive_from(SocketHandle h, void* buffer, size_t capacity);

}  // namespace cx
