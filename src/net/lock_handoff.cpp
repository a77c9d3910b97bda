#include "net/lock_handoff.h"

namespace cx {

void LockHandoff::lock() {
  if (lock_.held_by_this_thread()) {
    lock_.lock();
    return;
  }
  {
    std::lock_guard<std::mutex> g(mutex_);
    ++waiting_;
    waiting_hint_.store(waiting_, std::memory_order_relaxed);
  }
  lock_.lock();
  {
    std::lock_guard<std::mutex> g(mutex_);
    --waiting_;
    ++admitted_;
    waiting_hint_.store(waiting_, std::memory_order_relaxed);
  }
  admitted_cv_.notify_all();
}

void LockHandoff::admit_waiters() {
  // A thread announcing itself just after this look is let in at the next
  // release; that is still within one pass of its asking.
  if (waiting_hint_.load(std::memory_order_relaxed) == 0) return;
  std::unique_lock<std::mutex> g(mutex_);
  // Everyone counted here is not in yet, so the target is reached once each
  // of them has had the lock (later arrivals only reach it sooner).
  const uint64_t target = admitted_ + waiting_;
  admitted_cv_.wait(g, [&] { return admitted_ >= target; });
}

}  // namespace cx
