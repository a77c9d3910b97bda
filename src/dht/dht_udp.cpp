#include "dht/dht_udp.h"

#include <memory>

#include "net/network_loop.h"

namespace cx {

DhtUdpTransport::~DhtUdpTransport() {
  if (socket_ != nullptr) {
    socket_->set_receiver(nullptr);
    socket_->shutdown();  // removed by its next process()
  }
}

int DhtUdpTransport::open(uint16_t port) {
  if (socket_ == nullptr) socket_ = &net_.add(std::make_unique<DatagramSocket>(net_, this));
  return socket_->open(0, port);
}

void DhtUdpTransport::close() {
  if (socket_ != nullptr) socket_->close(false);
}

// DHT traffic has no rate meter of its own, but it is traffic: it counts in
// the program's sent and received totals.
void DhtUdpTransport::send(std::string_view datagram, uint32_t ip, uint16_t port) {
  if (socket_ == nullptr || socket_->send_to(datagram, ip, port) != 0) {
    ++send_failures_;
    return;
  }
  net_.bandwidth().count_unmetered(datagram.size(), 0);
}

void DhtUdpTransport::on_datagram(std::string_view data, uint32_t ip, uint16_t port) {
  net_.bandwidth().count_unmetered(0, data.size());
  if (dht_ != nullptr) dht_->on_datagram(data, ip, port);
}

uint16_t DhtUdpTransport::bound_port() const {
  return socket_ != nullptr && socket_->handle() != kNoSocket ? socket_->local_port() : 0;
}

}  // namespace cx
