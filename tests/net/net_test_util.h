// Shared pieces of the socket layer tests: a loop on a fake clock, a socket
// subclass that records what happens to it, a listener sink and a resolver
// whose answers the test controls.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_lock.h"
#include "net/listen_socket.h"
#include "net/net_socket.h"
#include "net/network_loop.h"
#include "net/resolver_interface.h"
#include "platform/clock.h"

namespace cx::testing {

inline constexpr uint32_t kLoopback = 0x7F000001;

// Outlives the socket it describes, so a test can look after removal.
struct SocketRecord {
  std::string received;
  std::vector<int> errors;
  std::vector<uint32_t> resolved;
  int steps = 0;
  int timers = 0;
  bool destroyed = false;
};

class RecordingSocket : public NetSocket {
 public:
  static constexpr uint16_t kRunning = 1;
  static constexpr uint16_t kFailed = 2;
  static constexpr uint16_t kFailureSeen = 3;

  explicit RecordingSocket(NetworkLoop& net, std::shared_ptr<SocketRecord> record = nullptr)
      : NetSocket(net), record_(record ? std::move(record) : std::make_shared<SocketRecord>()) {
    set_protocol_state(kRunning);
    set_error_protocol_state(kFailed);
  }
  ~RecordingSocket() override { record_->destroyed = true; }

  bool step() override {
    ++record_->steps;
    if (protocol_state() == kFailed) {
      record_->errors.push_back(last_error());
      set_protocol_state(kFailureSeen);
      if (shutdown_on_error) shutdown();
      return false;
    }
    if (consume) {
      while (!receive_queue().empty()) {
        size_t n = receive_queue().size();
        record_->received.append(receive_queue().peek_consume(n), n);
      }
    }
    return false;
  }
  void on_timer() override { ++record_->timers; }
  void on_resolved(uint32_t ip) override { record_->resolved.push_back(ip); }

  const std::shared_ptr<SocketRecord>& record() const { return record_; }

  bool consume = true;
  bool shutdown_on_error = false;

 private:
  std::shared_ptr<SocketRecord> record_;
};

class TestSink final : public IncomingSink {
 public:
  explicit TestSink(NetworkLoop& net) : net_(net) {}
  bool shutting_down() const override { return shutting_down_flag; }
  bool blocked(uint32_t ip) const override { return blocked_ip == ip; }
  bool log_incoming() const override { return log_incoming_flag; }
  void log(std::u16string_view line) override { lines.emplace_back(line); }
  std::unique_ptr<NetSocket> make_incoming(uint32_t ip, uint16_t port) override {
    auto s = std::make_unique<RecordingSocket>(net_);
    s->consume = consume;
    accepted.push_back(s.get());
    records.push_back(s->record());
    peers.emplace_back(ip, port);
    return s;
  }

  bool shutting_down_flag = false;
  uint32_t blocked_ip = 0;
  bool log_incoming_flag = false;
  bool consume = true;
  std::vector<std::u16string> lines;
  std::vector<RecordingSocket*> accepted;  // borrowed; valid while not removed
  std::vector<std::shared_ptr<SocketRecord>> records;
  std::vector<std::pair<uint32_t, uint16_t>> peers;

 private:
  NetworkLoop& net_;
};

// Answers are given by the test; delivery happens in the loop's pass.
class FakeResolver final : public HostResolver {
 public:
  void resolve_host(std::string_view host, const void* owner, Done done) override {
    asked.emplace_back(host);
    if (auto it = cached.find(std::string(host)); it != cached.end()) {
      done(0, it->second);
      return;
    }
    pending.push_back(Pending{owner, std::string(host), std::move(done)});
  }
  void cancel_host(const void* owner) override {
    ++cancels;
    std::erase_if(pending, [owner](const Pending& p) { return p.owner == owner; });
  }
  void mark_address(uint32_t address, bool good) override { marks.emplace_back(address, good); }
  void deliver_finished() override {
    ++deliveries;
    auto ready = std::move(finished);
    finished.clear();
    for (auto& f : ready) f.first(f.second.first, f.second.second);
  }
  // Moves the pending lookup of `host` to the finished list.
  void answer(const std::string& host, int error, uint32_t ip) {
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (it->host == host) {
        finished.push_back({std::move(it->done), {error, ip}});
        pending.erase(it);
        return;
      }
    }
    ADD_FAILURE() << "no lookup of " << host;
  }

  struct Pending {
    const void* owner;
    std::string host;
    Done done;
  };
  std::map<std::string, uint32_t> cached;
  std::vector<std::string> asked;
  std::vector<Pending> pending;
  std::vector<std::pair<Done, std::pair<int, uint32_t>>> finished;
  std::vector<std::pair<uint32_t, bool>> marks;  // (address, good) in order
  int cancels = 0;
  int deliveries = 0;
};

class RecordingTicker final : public EngineTicker {
 public:
  void tick(uint32_t elapsed_ms, bool second) override { calls.push_back({elapsed_ms, second}); }
  std::vector<std::pair<uint32_t, bool>> calls;
};

// A started loop on a fake clock, with low-CPU mode off so that passes wait
// for readiness instead of sleeping.
class LoopFixture : public ::testing::Test {
 protected:
  LoopFixture() : loop(lock, clock) {
    EXPECT_EQ(loop.startup(), 0);
    NetConfig config;
    config.low_cpu = false;
    loop.set_net_config(config);
  }

  // Runs passes, each waiting at most `wait_ms` for readiness, until `done`
  // holds; false when it never did within max_passes.
  bool run_until(const std::function<bool()>& done, int max_passes = 500, int wait_ms = 20) {
    for (int i = 0; i < max_passes; ++i) {
      if (done()) return true;
      loop.run_pass(wait_ms);
    }
    return done();
  }

  // A listener on an ephemeral loopback port.
  ListenSocket& listen(TestSink& sink) {
    auto& l = loop.add(std::make_unique<ListenSocket>(loop, sink));
    EXPECT_TRUE(l.relisten(kLoopback, 0));
    return l;
  }

  // An outgoing connection and its accepted end, both OPEN and writable.
  std::pair<RecordingSocket*, RecordingSocket*> connected_pair(TestSink& sink, ListenSocket& listener) {
    auto& out = loop.add(std::make_unique<RecordingSocket>(loop));
    const size_t before = sink.accepted.size();
    out.connect_ip(kLoopback, listener.bound_port());
    EXPECT_TRUE(run_until([&] {
      return sink.accepted.size() > before && out.has_flags(kSockWritable | kSockConnected) &&
             sink.accepted.back()->has_flags(kSockWritable | kSockConnected);
    }));
    if (sink.accepted.size() <= before) return {&out, nullptr};
    return {&out, sink.accepted.back()};
  }

  EngineLock lock;
  FakeClock clock;
  NetworkLoop loop;
};

}  // namespace cx::testing
