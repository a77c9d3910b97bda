// The one recursive lock over all engine state. The network thread holds it
// except while it waits; the user interface takes it briefly per command.
// It can be released completely for a wait whatever depth the caller holds
// it at, which is what the waits for a torrent's disk jobs need.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace cx {

class EngineLock {
 public:
  void lock() {
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
      ++depth_;
      return;
    }
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    depth_ = 1;
  }
  void unlock() {
    if (--depth_ == 0) {
      owner_.store(std::thread::id(), std::memory_order_relaxed);
      mutex_.unlock();
    }
  }
  bool held_by_this_thread() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

  // Releases every level this thread holds, runs `wait`, and takes the lock
  // back at the same depth.
  template <typename F>
  void release_while(F&& wait) {
    int depth = depth_;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    depth_ = 0;
    mutex_.unlock();
    wait();
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    depth_ = depth;
  }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // only touched by the owner
};

}  // namespace cx
