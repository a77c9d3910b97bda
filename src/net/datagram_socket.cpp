#include "net/datagram_socket.h"

#include "platform/net_errors.h"
#include "platform/udp.h"

namespace cx {

int DatagramSocket::open(uint32_t ip, uint16_t port) {
  close(false);
  SocketHandle h = kNoSocket;
  int err = udp_open(h);
  if (err == 0) err = udp_bind(h, ip, port);
  if (err == 0) err = udp_local_port(h, local_port_);
  if (err != 0) {
    if (h != kNoSocket) socket_close_handle(h, false);
    local_port_ = 0;
    return err;
  }
  attach(h);
  // Anything already queued before registration is read on the first pass.
  set_flags(kSockReadable | kSockNeedsProcess);
  return handle() == kNoSocket ? kNetInvalidArgument : 0;
}

int DatagramSocket::send_to(std::string_view data, uint32_t ip, uint16_t port) {
  if (handle() == kNoSocket) return kNetNotConnected;
  DatagramResult r = udp_send_to(handle(), data.data(), data.size(), ip, port);
  return r.error;
}

void DatagramSocket::on_error(int /*code*/) {
  // An error on a datagram socket is a report about one earlier datagram;
  // the socket itself goes on working.
  set_flags(kSockReadable | kSockNeedsProcess);
}

bool DatagramSocket::process() {
  if (state() == SocketState::kClosing) {
    remove();
    return true;
  }
  clear_flags(kSockNeedsProcess);
  if (handle() == kNoSocket || !has_flags(kSockReadable)) return false;
  for (size_t n = 0; n < kDatagramPassCap; ++n) {
    DatagramResult r = udp_receive_from(handle(), buffer_, sizeof buffer_);
    if (r.error == kNetWouldBlock) {
      clear_flags(kSockReadable);
      return false;
    }
    if (r.error == kNetConnectionRefused || r.error == kNetConnectionAborted) continue;
    if (r.error != 0) {
      clear_flags(kSockReadable);
      return false;
    }
    if (r.truncated) {
      ++dropped_oversized_;
      continue;
    }
    if (receiver_ != nullptr) receiver_->on_datagram(std::string_view(buffer_, r.bytes), r.ip, r.port);
    // The receiver may have closed us.
    if (handle() == kNoSocket) return false;
  }
  set_flags(kSockNeedsProcess);
  return false;
}

}  // namespace cx
