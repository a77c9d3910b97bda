// The application log: the last 512 lines, each with the tick at which it
// was added. Any thread may add lines; a reader (the logger page) reads
// them by index, oldest first, and is told once per burst that lines came.
//
// Threads: every method may be called from any thread. The ring is changed
// only under its mutex; a replaced line's text is freed after the mutex is
// released; the notification runs on the adding thread, at most once until
// the reader calls refreshed().
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace cx {

class LogRing {
 public:
  static constexpr size_t kLines = 512;
  static constexpr uint32_t kDayMs = 24 * 60 * 60 * 1000;

  struct Line {
    std::u16string text;
    uint64_t tick = 0;  // the clock's monotonic milliseconds
  };

  // `start_day_ms`: the local time of day, in milliseconds, at the clock's
  // current tick; it turns ticks into clock times.
  LogRing(const Clock& clock, uint32_t start_day_ms);

  // Called when lines were added and the reader has not refreshed since.
  // Set before lines are added from other threads.
  void set_notify(std::function<void()> notify) { notify_ = std::move(notify); }

  void add(std::u16string line);
  void clear();
  size_t size() const;
  // The i-th oldest line; an empty line past the end.
  Line at(size_t i) const;
  // Lines added since the start, cleared ones included: a reader compares
  // it with what it saw to tell what is new.
  uint64_t added_count() const;
  // "[hh:mm:ss]  text" in local time.
  std::u16string formatted(size_t i) const;
  std::u16string format(const Line& line) const;
  // The reader has caught up: the next line added notifies again.
  void refreshed() { notified_.store(false); }

 private:
  const Clock& clock_;
  const uint64_t start_tick_;
  const uint32_t start_day_ms_;
  std::function<void()> notify_;
  std::atomic<bool> notified_{false};

  mutable std::mutex mutex_;
  std::array<Line, kLines> lines_;  // guarded by mutex_
  size_t next_ = 0;                 // guarded: where the next line goes
  size_t count_ = 0;                // guarded
  uint64_t added_ = 0;              // guarded
};

}  // namespace cx
