// Readiness of many sockets at once, and a way for other threads to cut the
// wait short.
//
// Readiness is edge-triggered: a socket is reported when it becomes readable
// or writable again, not for as long as it stays so. The network thread keeps
// the level itself (its READABLE and WRITABLE flags) and clears it only when
// the kernel says "would block", so a socket that is full or that we choose
// not to read from costs nothing per wait.
//
// Threads: wake() may be called from any thread at any time. add, modify and
// remove may be called from any thread holding the engine lock, also while
// the network thread waits. wait and sleep belong to the network thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket.h"

namespace cx {

// What a socket asks to hear about.
inline constexpr uint32_t kWantIn = 0x1;   // data, a pending connection, the peer's close
inline constexpr uint32_t kWantOut = 0x2;  // room to send, a finished connect

// What was reported.
inline constexpr uint32_t kReadyIn = 0x1;
inline constexpr uint32_t kReadyOut = 0x2;
inline constexpr uint32_t kReadyHangup = 0x4;  // the peer will send nothing more
inline constexpr uint32_t kReadyError = 0x8;   // an error is recorded on the socket

inline constexpr size_t kPollBatch = 256;

struct Readiness {
  uint64_t token;
  uint32_t bits;
};

class Poller {
 public:
  Poller() = default;
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Creates the readiness set and the wake-up event; 0 or an error number.
  int open();
  bool is_open() const { return set_ >= 0; }

  int add(SocketHandle h, uint64_t token, uint32_t want);
  // Changes the token or the interest; a socket that is ready now is
  // reported again.
  int modify(SocketHandle h, uint64_t token, uint32_t want);
  int remove(SocketHandle h);

  // Waits up to timeout_ms (0 polls) and stores at most `capacity` reports
  // (at most kPollBatch). A wake-up ends the wait and is not reported itself.
  // `filled` tells whether the batch was full, so more may be waiting.
  size_t wait(int timeout_ms, Readiness* out, size_t capacity, bool& filled);
  // Sleeps up to `ms` unless woken.
  void sleep(int ms);
  void wake();

 private:
  void drain_wake();

  int set_ = -1;
  int wake_fd_ = -1;
};

}  // namespace cx
