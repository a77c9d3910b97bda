// Fair access to the engine lock for threads other than the network thread.
//
// The network thread holds the engine lock for a whole pass and lets go only
// while it waits; a plain mutex hands it straight back to the network thread
// when the wait is short, and a user-interface thread asking for it can wait
// many passes. A thread that takes the lock through here announces itself
// first, and the network thread, at the point where it lets go, does not take
// the lock back until every thread announced by then has had it once. So an
// announced thread waits at most for the rest of the current pass.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "engine/engine_lock.h"

namespace cx {

class LockHandoff {
 public:
  explicit LockHandoff(EngineLock& lock) : lock_(lock) {}

  // Any thread; recursive like the engine lock itself.
  void lock();
  void unlock() { lock_.unlock(); }

  // The network thread, with the engine lock released: returns once every
  // thread announced before the call has held the lock.
  void admit_waiters();

  size_t waiting() const { return waiting_hint_.load(std::memory_order_relaxed); }

 private:
  EngineLock& lock_;
  std::mutex mutex_;
  std::condition_variable admitted_cv_;
  size_t waiting_ = 0;     // announced, not yet in
  uint64_t admitted_ = 0;  // announced threads that got in, ever
  std::atomic<size_t> waiting_hint_{0};
};

}  // namespace cx
