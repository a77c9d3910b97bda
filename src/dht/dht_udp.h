// The DHT's transport on the network loop: one DatagramSocket, registered
// when the DHT first opens its port and kept (closed) while the DHT is off.
//
// Destroy this before the NetworkLoop it was given.
#pragma once

#include "dht/dht.h"
#include "net/datagram_socket.h"

namespace cx {

class NetworkLoop;

class DhtUdpTransport final : public DhtTransport, public DatagramReceiver {
 public:
  explicit DhtUdpTransport(NetworkLoop& net) : net_(net) {}
  ~DhtUdpTransport() override;

  // The node that receives what arrives; set before configure().
  void set_node(Dht* dht) { dht_ = dht; }

  int open(uint16_t port) override;
  void close() override;
  void send(std::string_view datagram, uint32_t ip, uint16_t port) override;
  void on_datagram(std::string_view data, uint32_t ip, uint16_t port) override;

  // The port actually bound (useful when 0 was asked in tests), or 0.
  uint16_t bound_port() const;
  uint64_t send_failures() const { return send_failures_; }
  uint64_t dropped_oversized() const { return socket_ != nullptr ? socket_->dropped_oversized() : 0; }

 private:
  NetworkLoop& net_;
  Dht* dht_ = nullptr;
  DatagramSocket* socket_ = nullptr;  // owned by the loop's socket table
  uint64_t send_failures_ = 0;
};

}  // namespace cx
