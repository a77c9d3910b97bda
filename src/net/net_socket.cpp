#include "net/net_socket.h"

#include <algorithm>

#include "net/ipv4.h"
#include "net/network_loop.h"
#include "platform/net_errors.h"
#include "platform/poller.h"

namespace cx {

NetSocket::NetSocket(NetworkLoop& net) : net_(net), receive_queue_(net.pool()), send_queue_(net.pool()) {}

NetSocket::~NetSocket() { close(false); }

void NetSocket::init_queues() {
  state_ = SocketState::kIdle;
  protocol_state_ = 0;
  error_protocol_state_ = 0;
  receive_queue_.clear();
  send_queue_.clear();
  meter_ = RateMeter{};
  eof_reported_ = false;
}

int NetSocket::register_readiness() {
  net_.table().renew_identity(*this);
  return net_.poller().add(handle_, SocketTable::token_of(*this), readiness_wanted(event_mask()));
}

void NetSocket::connect_ip(uint32_t ip, uint16_t port) {
  if (handle_ != kNoSocket || state_ == SocketState::kResolving) close(false);
  eof_reported_ = false;
  int err = socket_open_tcp(handle_);
  if (err == 0) {
    err = socket_start_connect(handle_, ip, port);
    if (err == 0 || err == kNetWouldBlock) {
      // Registered after the connect has started: a fresh socket reads as
      // hung up, and that must not be taken for the connect's outcome.
      int reg = register_readiness();
      if (reg == 0) {
        state_ = err == 0 ? SocketState::kOpen : SocketState::kConnecting;
        return;
      }
      err = reg;
    }
  }
  // Reported like a connect that failed later.
  socket_close_handle(handle_, false);
  handle_ = kNoSocket;
  state_ = SocketState::kConnecting;
  on_error(err);
}

void NetSocket::connect_host(std::string_view host, uint16_t port) {
  if (std::optional<uint32_t> ip = parse_ipv4(host)) {
    connect_ip(*ip, port);
    return;
  }
  if (handle_ != kNoSocket || state_ == SocketState::kResolving) close(false);
  state_ = SocketState::kResolving;
  HostResolver* resolver = net_.resolver();
  if (resolver == nullptr) {
    on_error(kNetHostNotFound);
    return;
  }
  resolve_port_ = port;
  // The answer may come before this returns.
  resolver->resolve_host(host, this, [this](int error, uint32_t ip) { resolved(error, ip); });
}

void NetSocket::resolved(int error, uint32_t ip) {
  if (state_ != SocketState::kResolving) return;
  if (error != 0) {
    on_error(kNetHostNotFound);
    return;
  }
  state_ = SocketState::kIdle;
  on_resolved(ip);
  connect_ip(ip, resolve_port_);
}

int NetSocket::listen(uint32_t ip, uint16_t port) {
  if (handle_ != kNoSocket) close(false);
  int err = socket_open_tcp(handle_);
  if (err == 0) err = socket_bind_listen(handle_, ip, port, kListenBacklog);
  if (err == 0) err = register_readiness();
  if (err != 0) {
    close(false);
    return err;
  }
  state_ = SocketState::kOpen;
  return 0;
}

void NetSocket::attach(SocketHandle h) {
  if (handle_ != kNoSocket) close(false);
  handle_ = h;
  state_ = SocketState::kOpen;
  flags_ = kSockNeedsProcess | kSockConnected;
  eof_reported_ = false;
  if (int err = register_readiness(); err != 0) on_error(err);
}

SocketHandle NetSocket::release_handle() {
  const SocketHandle h = handle_;
  if (h != kNoSocket) {
    net_.poller().remove(h);
    handle_ = kNoSocket;
  }
  return h;
}

void NetSocket::close(bool abortive) {
  if (state_ == SocketState::kResolving && net_.resolver() != nullptr) net_.resolver()->cancel_host(this);
  if (handle_ != kNoSocket) {
    // Closing the descriptor also takes it out of the readiness set.
    socket_close_handle(handle_, abortive);
    handle_ = kNoSocket;
  }
  receive_queue_.clear();
  send_queue_.clear();
  state_ = SocketState::kIdle;
  timer_ = 0;
  flags_ = 0;
}

void NetSocket::shutdown() {
  close(false);
  state_ = SocketState::kClosing;
  flags_ = kSockConnected | kSockNeedsProcess;
}

void NetSocket::close_graceful() {
  if (send_queue_.empty()) {
    shutdown();
    return;
  }
  state_ = SocketState::kClosing;
  set_flags(kSockNeedsProcess);  // its process() sends what is queued
  // A peer that stops reading must not keep us (and what we queued) forever.
  timer_ = kClosingSeconds;
}

void NetSocket::remove() { net_.table().remove(index_); }

void NetSocket::send_now() {
  if (handle_ != kNoSocket && has_flags(kSockConnected)) send_pass();
}

void NetSocket::on_events(uint32_t events) {
  if (events & kNetWrite) {
    set_flags(kSockWritable | kSockNeedsProcess | kSockConnected);
    if (!has_flags(kSockHoldSend) && !send_queue_.empty()) send_pass();
  }
  // The connect is seen before the read: readiness reports once per edge,
  // and data that came with the connect must not be passed over.
  if (state_ == SocketState::kConnecting && (events & kNetConnect)) state_ = SocketState::kOpen;
  if (state_ == SocketState::kOpen && (events & (kNetRead | kNetClose))) {
    set_flags(kSockReadable);
    if (!has_flags(kSockRecvBlocked)) set_flags(kSockNeedsProcess);
    if (events & kNetClose) state_ = SocketState::kPeerClosed;
  }
}

void NetSocket::on_error(int code) {
  if (state_ == SocketState::kResolving || state_ == SocketState::kConnecting) close(false);
  set_flags(kSockNeedsProcess);
  protocol_state_ = error_protocol_state_;
  last_error_ = code;
}

bool NetSocket::process() {
  if (has_flags(kSockReadable) && !has_flags(kSockRecvBlocked) && handle_ != kNoSocket) receive_pass();
  for (;;) {
    if (state_ == SocketState::kResolving || state_ == SocketState::kConnecting) break;
    if (state_ == SocketState::kClosing) {
      if (send_queue_.empty()) {
        remove();
        return true;
      }
      break;
    }
    bool again = step();
    if (state_ == SocketState::kClosing) {
      if (send_queue_.empty()) {
        remove();
        return true;
      }
      break;
    }
    if (again) continue;
    // The end of the stream is reported once; a protocol that does not close
    // on it is not asked again and again.
    if (state_ == SocketState::kAtEof && send_queue_.empty() && !eof_reported_) {
      eof_reported_ = true;
      on_error(kNetConnectionAborted);
      continue;
    }
    break;
  }
  clear_flags(kSockNeedsProcess);
  if (wants_send_pass()) send_pass();
  if (receive_queue_.empty() && receive_queue_.holds_chunk()) receive_queue_.release_idle_chunk();
  // Reading stopped at the per-pass cap: go on next pass, no notification
  // will come for bytes already waiting.
  if (has_flags(kSockReadable) && !has_flags(kSockRecvBlocked) && handle_ != kNoSocket && open_or_later() &&
      receive_queue_.size() < receive_limit_) {
    set_flags(kSockNeedsProcess);
  }
  return false;
}

void NetSocket::receive_pass() {
  Bandwidth& bw = net_.bandwidth();
  ChunkPool& pool = net_.pool();
  size_t pass_left = receive_pass_cap_;
  for (;;) {
    const uint32_t allowance = bw.download_budget(meter_);
    if (allowance == 0) {
      set_flags(kSockRecvBlocked);
      return;
    }
    const size_t room = receive_queue_.size() < receive_limit_ ? receive_limit_ - receive_queue_.size() : 0;
    const size_t budget = std::min({size_t{allowance}, room, pass_left});
    if (budget == 0) {
      if (pass_left == 0) net_.note_receive_cut();
      return;  // READABLE stays: the bytes wait in the kernel
    }

    IoSlice slices[kSpareChunks + 1];
    size_t count = 0;
    size_t offered = 0;
    const IoSlice tail = receive_queue_.tail_space();
    const size_t tail_offer = std::min(tail.size, budget);
    if (tail_offer > 0) {
      slices[count++] = IoSlice{tail.data, tail_offer};
      offered = tail_offer;
    }
    const size_t first_spare = count;
    for (size_t i = 0; i < kSpareChunks && offered < budget; ++i) {
      Chunk* c = pool.spare(i);
      size_t k = std::min<size_t>(kChunkBytes, budget - offered);
      slices[count++] = IoSlice{c->data, k};
      offered += k;
    }

    const IoResult r = socket_receive_scatter(handle_, slices, count);
    if (r.error == kNetWouldBlock) {
      clear_flags(kSockReadable);
      return;
    }
    if (r.error != 0) {
      clear_flags(kSockReadable);
      on_error(r.error);
      return;
    }
    if (r.bytes == 0) {
      state_ = SocketState::kAtEof;
      clear_flags(kSockReadable);
      return;
    }
    if (r.bytes >= allowance) set_flags(kSockRecvBlocked);
    bw.count_received(meter_, r.bytes);

    size_t left = r.bytes;
    const size_t into_tail = std::min(left, tail_offer);
    if (into_tail > 0) receive_queue_.commit_tail(into_tail);
    left -= into_tail;
    for (size_t i = 0; left > 0; ++i) {
      Chunk* c = pool.detach_spare(i);
      size_t k = std::min(left, slices[first_spare + i].size);
      c->end = static_cast<uint32_t>(k);
      receive_queue_.link_filled(c);
      left -= k;
    }
    pass_left -= r.bytes;

    if (has_flags(kSockRecvBlocked)) return;
    if (r.bytes < offered && state_ == SocketState::kOpen) {
      clear_flags(kSockReadable);  // drained: the next bytes bring a new report
      // Only a fragment came: the sender may be holding the rest of a
      // message until it sees our acknowledgement, which the kernel would
      // delay by tens of milliseconds.
      if (receive_pass_cap_ - pass_left < kQuickAckBelow) socket_ack_now(handle_);
      return;
    }
  }
}

void NetSocket::send_pass() {
  Bandwidth& bw = net_.bandwidth();
  while (!send_queue_.empty() && handle_ != kNoSocket) {
    const uint32_t budget = bw.upload_budget(meter_, send_queue_.size());
    if (budget == 0) return;
    IoSlice slices[kMaxIoSlices];
    size_t offered = 0;
    const size_t count = send_queue_.gather(slices, kMaxIoSlices, budget, offered);
    const IoResult r = socket_send_gather(handle_, slices, count);
    if (r.error == kNetWouldBlock) {
      clear_flags(kSockWritable);
      return;
    }
    if (r.error != 0) {
      // What is queued can no longer go anywhere; a closing socket must not
      // wait for it.
      if (state_ == SocketState::kClosing) send_queue_.clear();
      on_error(r.error);
      return;
    }
    send_queue_.consume(r.bytes);
    bw.count_sent(meter_, r.bytes);
  }
  // A closing socket is removed by its process() once all is out.
  if (state_ == SocketState::kClosing && send_queue_.empty()) set_flags(kSockNeedsProcess);
}

}  // namespace cx
