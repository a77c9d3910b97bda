// The base of every socket object the network thread serves: peer
// connections, HTTP requests, the listening socket, the DHT socket. Each owns
// one non-blocking handle, a receive and a send queue and a rate meter, and
// lives in the loop's SocketTable from registration until it is removed.
//
// A subclass runs its protocol in step(); the base moves bytes. Reading stops
// when the download allowance is used up (RECV_BLOCKED, released by the
// allocator), when one pass has read receive_pass_cap() bytes (continued on
// the next pass), or when the receive queue holds receive_limit() bytes; in that
// last case the protocol is not consuming, and the subclass sets
// NEEDS_PROCESS when it can go on.
//
// Threads: every call is made under the engine lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/bandwidth.h"
#include "net/byte_queue.h"
#include "platform/socket.h"

namespace cx {

class NetworkLoop;

// Socket flags.
inline constexpr uint8_t kSockReadable = 0x01;      // the kernel may hold unread bytes
inline constexpr uint8_t kSockWritable = 0x02;      // the kernel may take more bytes
inline constexpr uint8_t kSockHoldSend = 0x04;      // small messages held for aggregation
inline constexpr uint8_t kSockRecvBlocked = 0x08;   // download allowance used up
inline constexpr uint8_t kSockNeedsProcess = 0x10;  // process() should run this pass
inline constexpr uint8_t kSockConnected = 0x20;     // the first write readiness arrived

// Readiness notifications handed to on_events, and asked for by event_mask.
inline constexpr uint32_t kNetRead = 0x01;
inline constexpr uint32_t kNetWrite = 0x02;
inline constexpr uint32_t kNetAccept = 0x08;
inline constexpr uint32_t kNetConnect = 0x10;
inline constexpr uint32_t kNetClose = 0x20;

enum class SocketState : uint8_t {
  kIdle = 0,        // no connection activity; step() runs (an HTTP request starts here)
  kResolving = 1,   // waiting for a host lookup
  kConnecting = 2,  // a non-blocking connect in progress
  kClosing = 3,     // finished; removed once the send queue is empty
  kOpen = 4,
  kPeerClosed = 5,  // the peer closed; what it sent is still being read
  kAtEof = 6,       // end of stream seen
};

// Most bytes one receive pass reads by default, so a sender that never stops
// cannot hold the loop: twenty connections at full loopback speed still make
// a pass of a few milliseconds, which is what a thread waiting for the engine
// lock waits at most. The rest is read on the next pass.
inline constexpr size_t kReceivePassCap = 256 * 1024;
// A receive pass that drains less than this from the kernel acknowledges at
// once (see NetSocket::receive_pass).
inline constexpr size_t kQuickAckBelow = 16 * 1024;
// Default bound of a receive queue the protocol is not consuming.
inline constexpr size_t kDefaultReceiveLimit = 4 * 1024 * 1024;
inline constexpr int kListenBacklog = 10;
// A graceful close waits this long for the peer to take what is queued.
inline constexpr uint16_t kClosingSeconds = 30;

class NetSocket {
 public:
  explicit NetSocket(NetworkLoop& net);
  // The "destroy" operation; closes the handle if still open.
  virtual ~NetSocket();
  NetSocket(const NetSocket&) = delete;
  NetSocket& operator=(const NetSocket&) = delete;

  // ---- Operations a subclass may override ----
  virtual void on_events(uint32_t events);
  virtual uint32_t event_mask() const { return kNetRead | kNetWrite | kNetConnect | kNetClose; }
  // Closes a socket still resolving or connecting, switches the protocol to
  // its error state and records the code; step() reports or handles it. It
  // runs in the middle of a receive or send pass, so it must not remove the
  // object.
  virtual void on_error(int code);
  // Receives, runs the protocol, sends. True when the object removed itself
  // (it is gone then).
  virtual bool process();
  virtual void on_timer() {}
  // One step of the protocol; true when it should run again at once.
  virtual bool step() { return false; }
  // A host lookup for an outgoing connection succeeded; the connect follows.
  virtual void on_resolved(uint32_t /*ip*/) {}

  // ---- Socket operations ----
  // State IDLE, protocol states 0, empty queues, a fresh meter.
  void init_queues();
  // Starts a non-blocking connect (address and port in host order). Failure
  // arrives through on_error.
  void connect_ip(uint32_t ip, uint16_t port);
  // A dotted IPv4 text connects at once; a name is looked up first.
  void connect_host(std::string_view host, uint16_t port);
  // Binds (0 = any address) and listens; 0 or the error.
  int listen(uint32_t ip, uint16_t port);
  // Takes over an accepted connection: OPEN, ready to process.
  void attach(SocketHandle h);
  // Gives the handle to another socket object (an incoming connection that
  // turns out to speak another protocol): it leaves the readiness set, and
  // this object no longer closes it. kNoSocket when there is none.
  SocketHandle release_handle();
  // Cancels a lookup, closes the handle (reset when `abortive`), empties the
  // queues: IDLE, timer 0, no flags.
  void close(bool abortive);
  // Closes and marks the object to be removed by its next process().
  void shutdown();
  // Like shutdown once what is queued has been sent.
  void close_graceful();
  // Destroys the object and takes it out of the table.
  void remove();
  // A send pass now, if the connection is up.
  void send_now();

  // ---- Fields ----
  NetworkLoop& net() const { return net_; }
  SocketHandle handle() const { return handle_; }
  uint32_t index() const { return index_; }
  uint16_t timer() const { return timer_; }
  void set_timer(uint16_t seconds) { timer_ = seconds; }
  uint8_t flags() const { return flags_; }
  bool has_flags(uint8_t f) const { return (flags_ & f) == f; }
  void set_flags(uint8_t f) { flags_ |= f; }
  void clear_flags(uint8_t f) { flags_ &= static_cast<uint8_t>(~f); }
  SocketState state() const { return state_; }
  void set_state(SocketState s) { state_ = s; }
  bool open_or_later() const { return state_ >= SocketState::kOpen; }
  int last_error() const { return last_error_; }
  ByteQueue& receive_queue() { return receive_queue_; }
  ByteQueue& send_queue() { return send_queue_; }
  const ByteQueue& receive_queue() const { return receive_queue_; }
  const ByteQueue& send_queue() const { return send_queue_; }
  uint16_t protocol_state() const { return protocol_state_; }
  void set_protocol_state(uint16_t s) { protocol_state_ = s; }
  uint16_t error_protocol_state() const { return error_protocol_state_; }
  void set_error_protocol_state(uint16_t s) { error_protocol_state_ = s; }
  RateMeter& meter() { return meter_; }
  const RateMeter& meter() const { return meter_; }
  size_t receive_limit() const { return receive_limit_; }
  // A protocol whose largest message is bigger raises this.
  void set_receive_limit(size_t bytes) { receive_limit_ = bytes; }
  size_t receive_pass_cap() const { return receive_pass_cap_; }
  void set_receive_pass_cap(size_t bytes) { receive_pass_cap_ = bytes; }
  // True when a writable, connected socket has something it may send now.
  bool wants_send_pass() const {
    return has_flags(kSockWritable | kSockConnected) && !has_flags(kSockHoldSend) && !send_queue_.empty();
  }

 protected:
  void receive_pass();
  void send_pass();

 private:
  friend class SocketTable;

  int register_readiness();
  void resolved(int error, uint32_t ip);

  NetworkLoop& net_;
  SocketHandle handle_ = kNoSocket;
  uint32_t index_ = 0;
  uint32_t serial_ = 0;  // tells a reused table slot from the socket a report was for
  uint16_t timer_ = 0;
  uint8_t flags_ = kSockNeedsProcess;
  SocketState state_ = SocketState::kIdle;
  bool eof_reported_ = false;
  int last_error_ = 0;
  ByteQueue receive_queue_;
  ByteQueue send_queue_;
  uint16_t protocol_state_ = 0;
  uint16_t error_protocol_state_ = 0;
  RateMeter meter_;
  size_t receive_limit_ = kDefaultReceiveLimit;
  size_t receive_pass_cap_ = kReceivePassCap;
  uint16_t resolve_port_ = 0;
};

}  // namespace cx
