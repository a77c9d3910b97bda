// The peer listening socket. It accepts every pending connection when told
// of one and hands each to the engine as a new socket object, unless the
// program is shutting down or the address is blocked.
//
// When the process runs out of descriptors, accepting stops; the waiting
// connections stay in the kernel's queue and are taken once a second until
// descriptors are free again.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "net/net_socket.h"

namespace cx {

// What the listener asks of the engine about an incoming connection.
class IncomingSink {
 public:
  virtual ~IncomingSink() = default;
  virtual bool shutting_down() const = 0;
  // The IP filter.
  virtual bool blocked(uint32_t ip) const = 0;
  // Whether "Incoming connection from" lines are wanted in the log.
  virtual bool log_incoming() const = 0;
  virtual void log(std::u16string_view line) = 0;
  // The socket object for an accepted connection, in its incoming start
  // state; the listener registers it and hands it the handle. Null refuses
  // the connection.
  virtual std::unique_ptr<NetSocket> make_incoming(uint32_t ip, uint16_t port) = 0;
};

class ListenSocket final : public NetSocket {
 public:
  static constexpr int kAcceptsPerRound = 64;

  // `sink` is borrowed and must outlive the socket.
  ListenSocket(NetworkLoop& net, IncomingSink& sink) : NetSocket(net), sink_(sink) {}

  // Closes the old handle and listens on the address (0 = any) and port.
  // The result is what the status display shows ("Listen error" when false).
  bool relisten(uint32_t ip, uint16_t port);
  bool listening() const { return listening_; }
  int listen_error() const { return listen_error_; }
  // The port actually bound (the one asked for, or the system's choice for 0).
  uint16_t bound_port() const { return bound_port_; }
  // Times accepting stopped because descriptors ran out.
  uint64_t shortage_count() const { return shortages_; }

  void on_events(uint32_t events) override;
  uint32_t event_mask() const override { return kNetAccept; }
  void on_error(int) override {}
  bool process() override;
  void on_timer() override;

 private:
  void accept_round();
  void take(SocketHandle h, uint32_t ip, uint16_t port);

  IncomingSink& sink_;
  bool listening_ = false;
  int listen_error_ = 0;
  uint16_t bound_port_ = 0;
  bool more_pending_ = false;
  uint64_t shortages_ = 0;
};

}  // namespace cx
