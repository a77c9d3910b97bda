// Loopback connections for the socket benchmarks: senders that keep their
// send queues topped up, receivers that count and drop what arrives.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/listen_socket.h"
#include "net/net_socket.h"
#include "net/network_loop.h"

namespace cx::bench {

inline constexpr uint32_t kLoopback = 0x7F000001;

// Keeps 4 MiB queued (what a peer's full upload queue of 256 requests of
// 16 KiB holds), in 16 KiB messages copied into the pool, or, with
// `zero_copy`, linked as separate blocks the way piece data read from disk is.
class Pump final : public NetSocket {
 public:
  explicit Pump(NetworkLoop& net, const std::string& block, bool zero_copy = false)
      : NetSocket(net), block_(block), zero_copy_(zero_copy) {}
  // Nothing is queued before this, so limits can be in force first.
  void arm() {
    armed_ = true;
    set_flags(kSockNeedsProcess);
  }
  bool step() override {
    if (state() != SocketState::kOpen || !armed_) return false;
    while (send_queue().size() < 4 * 1024 * 1024) {
      if (zero_copy_) {
        send_queue().append_block(std::string(block_));
      } else {
        send_queue().append(block_);
      }
    }
    return false;
  }
  // A bulk sender: while the kernel takes more, come back next pass to
  // refill (a peer would be prompted by requests instead).
  bool process() override {
    if (NetSocket::process()) return true;
    if (has_flags(kSockWritable | kSockConnected)) set_flags(kSockNeedsProcess);
    return false;
  }

 private:
  const std::string& block_;
  bool zero_copy_;
  bool armed_ = false;
};

class Drain final : public NetSocket {
 public:
  explicit Drain(NetworkLoop& net, uint64_t& counter) : NetSocket(net), counter_(counter) {}
  bool step() override {
    counter_ += receive_queue().size();
    receive_queue().skip(receive_queue().size());
    return false;
  }

 private:
  uint64_t& counter_;
};

class DrainSink final : public IncomingSink {
 public:
  explicit DrainSink(NetworkLoop& net) : net_(net) {}
  bool shutting_down() const override { return false; }
  bool blocked(uint32_t) const override { return false; }
  bool log_incoming() const override { return false; }
  void log(std::u16string_view) override {}
  std::unique_ptr<NetSocket> make_incoming(uint32_t, uint16_t) override {
    auto d = std::make_unique<Drain>(net_, received);
    drains.push_back(d.get());
    return d;
  }
  uint64_t received = 0;
  std::vector<Drain*> drains;

 private:
  NetworkLoop& net_;
};

// n connections from pumps to drains through one listener of `loop`, made
// one after another (a burst would overflow the listen backlog of 10 and
// wait for the kernel's SYN retries). The pumps are not armed yet.
inline std::vector<Pump*> connect_pumps(NetworkLoop& loop, DrainSink& sink, const std::string& block, int n,
                                        bool zero_copy = false) {
  auto& listener = loop.add(std::make_unique<ListenSocket>(loop, sink));
  listener.relisten(kLoopback, 0);
  std::vector<Pump*> pumps;
  for (int i = 0; i < n; ++i) {
    auto& p = loop.add(std::make_unique<Pump>(loop, block, zero_copy));
    p.connect_ip(kLoopback, listener.bound_port());
    pumps.push_back(&p);
    for (int k = 0; k < 1000 && (sink.drains.size() <= static_cast<size_t>(i) || !p.has_flags(kSockConnected)); ++k) {
      loop.run_pass(10);
    }
  }
  return pumps;
}

inline void arm_all(const std::vector<Pump*>& pumps) {
  for (Pump* p : pumps) p->arm();
}

inline double cpu_seconds() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace cx::bench
