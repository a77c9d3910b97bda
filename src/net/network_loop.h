// The network thread: one loop that waits for readiness on every socket,
// moves bytes under the bandwidth budgets, runs each socket's protocol,
// counts socket timers down once a second, runs the engine tick and delivers
// finished name lookups. It holds the engine lock for all of that and lets
// go only while it waits (at most 100 ms).
//
// One pass, in order:
//   1. every 200 ms or more: send passes for writable sockets; once a second
//      or more the rate meters (and every 30 such seconds the pooled memory
//      is trimmed); then the upload and download allocations;
//   2. release the lock (threads that asked for it through lock_engine() get
//      it now), wait for readiness (with low_cpu, once no pass has had
//      readiness for 100 ms: sleep 100 ms, then poll);
//   3. read the clock: elapsed time, and at most one second-passed flag per
//      pass (a loop delayed for long does not catch up second by second);
//   4. take the lock back; dispatch readiness in report order (a close error,
//      then a connect error, then the events);
//   5. for every socket in table order: the timer on a second pass, then
//      process() when it is due;
//   6. the engine tick; finished name lookups.
//
// run_pass() is one such pass, so tests drive the loop with a fake clock and
// no thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "engine/engine_lock.h"
#include "net/bandwidth.h"
#include "net/byte_queue.h"
#include "net/lock_handoff.h"
#include "net/net_config.h"
#include "net/resolver_interface.h"
#include "net/socket_table.h"
#include "platform/clock.h"
#include "platform/poller.h"

namespace cx {

class NetSocket;

// The engine tick, called at the end of every pass.
class EngineTicker {
 public:
  virtual ~EngineTicker() = default;
  virtual void tick(uint32_t elapsed_ms, bool second) = 0;
};

class NetworkLoop {
 public:
  static constexpr int kWaitMs = 100;
  static constexpr uint64_t kFastPassMs = 200;
  static constexpr uint32_t kTrimSeconds = 30;

  // The clock is read on the network thread only.
  NetworkLoop(EngineLock& lock, Clock& clock);
  // Stops the thread and destroys every socket.
  ~NetworkLoop();
  NetworkLoop(const NetworkLoop&) = delete;
  NetworkLoop& operator=(const NetworkLoop&) = delete;

  // Creates the readiness set; 0 or an error number. Nothing works before.
  int startup();

  // Both are borrowed; set them before the thread starts.
  void set_engine_ticker(EngineTicker* ticker) { ticker_ = ticker; }
  void set_resolver(HostResolver* resolver) { resolver_ = resolver; }
  HostResolver* resolver() const { return resolver_; }

  // Registers a socket (no handle yet, NEEDS_PROCESS); the table owns it.
  template <typename T>
  T& add(std::unique_ptr<T> socket) {
    T& s = *socket;
    add_socket(std::move(socket));
    return s;
  }

  NetConfig net_config() const { return config_; }
  void set_net_config(const NetConfig& config) { config_ = config; }
  const NetConfig& config() const { return config_; }

  SocketTable& table() { return table_; }
  ChunkPool& pool() { return pool_; }
  Bandwidth& bandwidth() { return bandwidth_; }
  // Milliseconds since the rate meters were last refreshed: the bytes a
  // meter counted since then came in this long.
  uint64_t ms_since_rate_update() const;
  Poller& poller() { return poller_; }
  EngineLock& engine_lock() { return lock_; }

  uint64_t accepted_count() const { return accepted_; }
  void count_accepted() { ++accepted_; }
  // The engine's clock in Unix seconds, refreshed every pass.
  int64_t engine_seconds() const { return engine_seconds_; }

  // One pass of the loop. Takes the engine lock (recursively, so the caller
  // may hold it) and releases it completely for the wait, which lasts at
  // most max_wait_ms (tests pass 0).
  void run_pass(int max_wait_ms = kWaitMs);

  // The network thread: passes until stop_thread(). Call both without
  // holding the engine lock; stop_thread() called on the network thread
  // itself only asks the loop to end.
  void start_thread();
  void stop_thread();
  bool on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

  // Cuts the current wait short. Any thread, any time.
  void wake() { poller_.wake(); }

  // For threads other than the network thread: the engine lock, granted
  // within one pass of asking.
  void lock_engine() { handoff_.lock(); }
  void unlock_engine() { handoff_.unlock(); }
  LockHandoff& handoff() { return handoff_; }

  // For the receive pass: it stopped at kReceivePassCap with bytes left.
  void note_receive_cut() { receive_cut_ = true; }
  // Some socket is due for process() already, so the next wait only polls.
  bool work_pending() const { return work_pending_; }

 private:
  void add_socket(std::unique_ptr<NetSocket> socket);
  void fast_pass(uint64_t now);
  // Runs without the engine lock: reads nothing that other threads change.
  void wait_for_readiness(int max_wait_ms, bool work_pending, bool quiet, bool low_cpu);
  void dispatch(const Readiness* reports, size_t count);
  void dispatch_one(const Readiness& r);
  bool visit_sockets(bool second);

  EngineLock& lock_;
  Clock& clock_;
  LockHandoff handoff_;
  NetConfig config_;
  Poller poller_;
  ChunkPool pool_;
  Bandwidth bandwidth_{config_};
  EngineTicker* ticker_ = nullptr;
  HostResolver* resolver_ = nullptr;

  uint64_t fast_pass_ms_;
  uint64_t second_pass_ms_;
  uint64_t second_mark_ms_;
  uint64_t loop_ms_;
  uint32_t second_passes_ = 0;
  int64_t engine_seconds_ = 0;
  uint64_t accepted_ = 0;
  bool work_pending_ = false;
  bool receive_cut_ = false;
  uint64_t last_readiness_ms_;  // when a pass last had readiness to dispatch

  Readiness reports_[kPollBatch];
  size_t report_count_ = 0;
  bool reports_filled_ = false;

  std::thread thread_;
  std::thread::id loop_thread_;
  std::atomic<bool> stop_{false};

  // Last: its sockets refer to everything above while they are destroyed.
  SocketTable table_{poller_};
};

}  // namespace cx
