#include "net/network_loop.h"

#include <algorithm>

#include "net/net_socket.h"
#include "platform/net_errors.h"
#include "platform/socket.h"

namespace cx {

NetworkLoop::NetworkLoop(EngineLock& lock, Clock& clock) : lock_(lock), clock_(clock), handoff_(lock) {
  const uint64_t now = clock_.monotonic_ms();
  fast_pass_ms_ = second_pass_ms_ = second_mark_ms_ = loop_ms_ = now;
  last_readiness_ms_ = now - kWaitMs;  // quiet from the start
  engine_seconds_ = clock_.unix_seconds();
}

NetworkLoop::~NetworkLoop() {
  stop_thread();
  std::lock_guard<EngineLock> g(lock_);
  table_.clear();
}

int NetworkLoop::startup() { return poller_.open(); }

void NetworkLoop::add_socket(std::unique_ptr<NetSocket> socket) {
  table_.add(std::move(socket));
  // A socket added by another thread is processed without waiting out the
  // current wait.
  if (!on_loop_thread()) wake();
}

void NetworkLoop::start_thread() {
  if (thread_.joinable()) return;
  stop_.store(false);
  thread_ = std::thread([this] {
    std::lock_guard<EngineLock> g(lock_);
    while (!stop_.load(std::memory_order_relaxed)) run_pass();
  });
  loop_thread_ = thread_.get_id();
}

void NetworkLoop::stop_thread() {
  if (!thread_.joinable()) return;
  if (on_loop_thread()) {
    stop_.store(true);  // the loop ends after this pass; someone else joins
    return;
  }
  stop_.store(true);
  wake();
  thread_.join();
  loop_thread_ = std::thread::id();
}

uint64_t NetworkLoop::ms_since_rate_update() const {
  const uint64_t now = clock_.monotonic_ms();
  return now > second_pass_ms_ ? now - second_pass_ms_ : 0;
}

void NetworkLoop::fast_pass(uint64_t now) {
  const uint32_t d = static_cast<uint32_t>(now - fast_pass_ms_);
  for (size_t i = 0; i < table_.size(); ++i) {
    NetSocket& s = table_.at(i);
    if (s.wants_send_pass()) s.send_now();
  }
  if (now - second_pass_ms_ >= 1000) {
    const uint32_t ms = static_cast<uint32_t>(now - second_pass_ms_);
    for (size_t i = 0; i < table_.size(); ++i) {
      NetSocket& s = table_.at(i);
      if (!s.has_flags(kSockConnected)) continue;
      const bool can_send = s.has_flags(kSockWritable) && !s.has_flags(kSockHoldSend);
      const uint32_t ready = can_send ? static_cast<uint32_t>(std::min<size_t>(s.send_queue().size(), 1460)) : 0;
      bandwidth_.rate_second(s.meter(), ready, ms);
    }
    bandwidth_.global_meters(ms);
    second_pass_ms_ = now;
    if (++second_passes_ == kTrimSeconds) {
      pool_.trim();
      second_passes_ = 0;
    }
  }
  bandwidth_.allocate_upload(table_, d);
  bandwidth_.allocate_download(table_, d);
  fast_pass_ms_ = now;
}

void NetworkLoop::wait_for_readiness(int max_wait_ms, bool work_pending, bool quiet, bool low_cpu) {
  int timeout = std::min(max_wait_ms, kWaitMs);
  // Low-CPU mode saves its wake-ups while the sockets are quiet. Readiness
  // within the last wait's length, or reading cut short at the per-pass cap,
  // says data is moving: sleeping then would hold every connection to one
  // request pipeline per sleep, so the wait ends at the first readiness
  // instead, as without the mode. Passes woken only by disk completions
  // come between those with readiness, hence a time and not the last pass.
  if (low_cpu && quiet && !receive_cut_) {
    if (timeout > 0) poller_.sleep(timeout);
    timeout = 0;
  } else if (work_pending) {
    timeout = 0;
  }
  report_count_ = poller_.wait(timeout, reports_, kPollBatch, reports_filled_);
}

void NetworkLoop::run_pass(int max_wait_ms) {
  std::lock_guard<EngineLock> g(lock_);

  // 1. Sends, rates and allocations.
  const uint64_t start = clock_.monotonic_ms();
  if (start - fast_pass_ms_ >= kFastPassMs) fast_pass(start);

  // 2-3. The only time the lock is let go. Threads waiting for it are let in
  // before and after the wait, so none waits longer than one pass.
  const bool pending = work_pending_;
  const bool quiet = start - last_readiness_ms_ >= static_cast<uint64_t>(kWaitMs);
  // Read under the lock: other threads change the configuration while the
  // lock is let go.
  const bool low_cpu = config_.low_cpu;
  lock_.release_while([&] {
    handoff_.admit_waiters();
    wait_for_readiness(max_wait_ms, pending, quiet, low_cpu);
    handoff_.admit_waiters();
  });

  // 4. Time.
  const uint64_t t = clock_.monotonic_ms();
  engine_seconds_ = clock_.unix_seconds();
  const uint32_t elapsed = t > loop_ms_ ? static_cast<uint32_t>(t - loop_ms_) : 0;
  bool second = false;
  if (t >= second_mark_ms_ + 1000) {
    second_mark_ms_ += 1000;
    second = true;
    // No burst of catch-up seconds after a long delay.
    if (t >= second_mark_ms_ + 2000) second_mark_ms_ = t;
  }

  // 5. Readiness, in report order.
  if (report_count_ > 0) last_readiness_ms_ = t;
  dispatch(reports_, report_count_);
  while (reports_filled_) {
    report_count_ = poller_.wait(0, reports_, kPollBatch, reports_filled_);
    dispatch(reports_, report_count_);
  }
  report_count_ = 0;

  // 6. Timers and protocols.
  receive_cut_ = false;
  work_pending_ = visit_sockets(second);

  // 7. The engine, then finished lookups.
  if (ticker_ != nullptr) ticker_->tick(elapsed, second);
  if (resolver_ != nullptr) resolver_->deliver_finished();
  for (size_t i = 0; i < table_.size() && !work_pending_; ++i) {
    if (table_.at(i).has_flags(kSockNeedsProcess)) work_pending_ = true;
  }
  loop_ms_ = t;
}

bool NetworkLoop::visit_sockets(bool second) {
  bool pending = false;
  for (size_t i = 0; i < table_.size();) {
    NetSocket& s = table_.at(i);
    if (second && s.timer() != 0) {
      s.set_timer(static_cast<uint16_t>(s.timer() - 1));
      if (s.timer() == 0) {
        // A graceful close that the peer would not let finish.
        if (s.state() == SocketState::kClosing && !s.send_queue().empty()) {
          s.shutdown();
        } else {
          s.on_timer();
        }
      }
    }
    if (s.has_flags(kSockNeedsProcess)) {
      // The last socket moved into this slot: visit it here.
      if (s.process()) continue;
      if (s.has_flags(kSockNeedsProcess)) pending = true;
    }
    ++i;
  }
  return pending;
}

void NetworkLoop::dispatch(const Readiness* reports, size_t count) {
  for (size_t i = 0; i < count; ++i) dispatch_one(reports[i]);
}

void NetworkLoop::dispatch_one(const Readiness& r) {
  NetSocket* s = table_.find(r.token);
  if (s == nullptr || s->handle() == kNoSocket) return;
  const uint32_t mask = s->event_mask();
  uint32_t events = 0;
  if (s->state() == SocketState::kConnecting) {
    // The connect's outcome: an error recorded on the socket, or success.
    if (r.bits & (kReadyError | kReadyHangup)) {
      if (int code = socket_take_error(s->handle()); code != 0) {
        s->on_error(code);
        return;
      }
    }
    if (r.bits & kReadyOut) events |= kNetConnect | kNetWrite;
  } else if (r.bits & kReadyError) {
    // An error on an established socket is its close notification.
    if (int code = socket_take_error(s->handle()); code != 0) {
      s->on_error(code);
      return;
    }
  }
  if (r.bits & kReadyIn) events |= (mask & kNetAccept) ? kNetAccept : kNetRead;
  if (r.bits & kReadyOut) events |= kNetWrite;
  if (r.bits & kReadyHangup) events |= kNetClose;
  events &= mask;
  if (events != 0) s->on_events(events);
}

}  // namespace cx
