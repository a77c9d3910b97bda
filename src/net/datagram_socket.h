// A UDP socket served by the network loop. Each readable notification reads
// datagrams until the kernel has none left (readiness is edge-triggered) and
// hands every one to the receiver; a pass stops after kDatagramPassCap of
// them and the rest are read on the next pass, so a flood cannot hold the
// loop. Datagrams too large for the buffer are dropped unread, and the
// ICMP-caused errors of an unconnected socket (a port unreachable somewhere)
// are skipped.
//
// Threads: every call is made under the engine lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/net_socket.h"

namespace cx {

class DatagramReceiver {
 public:
  virtual ~DatagramReceiver() = default;
  virtual void on_datagram(std::string_view data, uint32_t ip, uint16_t port) = 0;
};

inline constexpr size_t kDatagramBufferSize = 8192;
inline constexpr size_t kDatagramPassCap = 512;

class DatagramSocket : public NetSocket {
 public:
  DatagramSocket(NetworkLoop& net, DatagramReceiver* receiver) : NetSocket(net), receiver_(receiver) {}

  // Opens and binds (address 0 = any; port 0 = any free port). 0 or the
  // error; on error the object stays, without a handle.
  int open(uint32_t ip, uint16_t port);
  uint16_t local_port() const { return local_port_; }
  // 0, or the error of the send (kNetWouldBlock when the kernel's buffer is
  // full: datagrams are not queued, the protocol retries or gives up).
  int send_to(std::string_view data, uint32_t ip, uint16_t port);
  void set_receiver(DatagramReceiver* receiver) { receiver_ = receiver; }

  uint64_t dropped_oversized() const { return dropped_oversized_; }

  uint32_t event_mask() const override { return kNetRead; }
  void on_error(int code) override;
  bool process() override;

 private:
  DatagramReceiver* receiver_;
  uint16_t local_port_ = 0;
  uint64_t dropped_oversized_ = 0;
  char buffer_[kDatagramBufferSize];
};

}  // namespace cx
