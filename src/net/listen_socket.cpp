#include "net/listen_socket.h"

#include "config/string_table.h"
#include "foundation/format.h"
#include "net/ipv4.h"
#include "net/network_loop.h"
#include "platform/net_errors.h"

namespace cx {
namespace {

constexpr size_t kStrIpFilterBlocked = 582, kStrIncoming = 583;

}  // namespace

bool ListenSocket::relisten(uint32_t ip, uint16_t port) {
  listen_error_ = listen(ip, port);
  listening_ = listen_error_ == 0;
  bound_port_ = 0;
  if (listening_) socket_local_port(handle(), bound_port_);
  more_pending_ = false;
  return listening_;
}

void ListenSocket::on_events(uint32_t events) {
  if (events & (kNetAccept | kNetRead)) accept_round();
}

bool ListenSocket::process() {
  clear_flags(kSockNeedsProcess);
  if (more_pending_) accept_round();
  return false;
}

void ListenSocket::on_timer() {
  if (listening_) accept_round();
}

void ListenSocket::accept_round() {
  more_pending_ = false;
  for (int i = 0; i < kAcceptsPerRound; ++i) {
    if (handle() == kNoSocket) return;
    const AcceptResult r = socket_accept_next(handle());
    if (r.error == 0) {
      take(r.handle, r.ip, r.port);
      continue;
    }
    if (r.error == kNetWouldBlock) return;
    if (net_error_is_resource_shortage(r.error)) {
      // The connection stays queued in the kernel; another report may never
      // come for it, so look again in a second.
      ++shortages_;
      set_timer(1);
      return;
    }
    if (net_error_is_bad_handle(r.error)) {
      return;  // the listening handle itself is broken; a settings change re-creates it
    }
    // Any other failure belongs to that one connection (reset before we
    // took it, a network error on it): go on with the next.
  }
  // A flood of connections must not hold the loop: the rest waits for the
  // next pass.
  more_pending_ = true;
  set_flags(kSockNeedsProcess);
}

void ListenSocket::take(SocketHandle h, uint32_t ip, uint16_t port) {
  if (sink_.shutting_down()) {
    socket_close_handle(h, false);
    return;
  }
  if (sink_.blocked(ip)) {
    sink_.log(wformat(text(kStrIpFilterBlocked), format_ipv4(ip)));
    socket_close_handle(h, false);
    return;
  }
  net().count_accepted();
  if (sink_.log_incoming()) sink_.log(wformat(text(kStrIncoming), format_ipv4(ip)));
  std::unique_ptr<NetSocket> conn = sink_.make_incoming(ip, port);
  if (!conn) {
    socket_close_handle(h, false);
    return;
  }
  net().add(std::move(conn)).attach(h);
}

}  // namespace cx
