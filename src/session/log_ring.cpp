/*
 * Keeps the last kLines log lines in a fixed array used as a ring: next_ marks the slot to
 * overwrite, count_ how many slots hold lines, added_ how many were ever added. format turns a
 * line's tick into a time of day by adding the ticks since construction to the start time of day.
 */
#include "session/log_ring.h"

#include "foundation/format.h"

namespace cx {

LogRing::LogRing(const Clock& clock, uint32_t start_day_ms)
    : clock_(clock), start_tick_(clock.monotonic_ms()), start_day_ms_(start_day_ms % kDayMs) {}

void LogRing::add(std::u16string line) {
  Line old{std::move(line), clock_.monotonic_ms()};
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The swap puts the new line in and takes the replaced one out, so its text is destroyed after
    // the lock is released.
    std::swap(lines_[next_], old);
    next_ = (next_ + 1) % kLines;
    if (count_ < kLines) ++count_;
    ++added_;
  }
  // `old` (the dropped line) is freed here, outside the lock.
  if (notify_ && !notified_.exchange(true)) notify_();
}

void LogRing::clear() {
  std::array<Line, kLines> old;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    std::swap(old, lines_);
    next_ = 0;
    count_ = 0;
  }
}

size_t LogRing::size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return count_;
}

uint64_t LogRing::added_count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return added_;
}

LogRing::Line LogRing::at(size_t i) const {
  std::lock_guard<std::mutex> hold(mutex_);
  if (i >= count_) return {};
  // The oldest line sits in slot 0 until the ring is full and at next_ after that: after 515 adds
  // next_ is 3, so at(0) reads slot 3.
  const size_t oldest = count_ < kLines ? 0 : next_;
  return lines_[(oldest + i) % kLines];
}

std::u16string LogRing::format(const Line& line) const {
  // A tick older than the start counts as no time elapsed; the sum wraps at midnight, so a start
  // of 23:59:00 plus 120000 ms shows [00:01:00].
  const uint64_t elapsed = line.tick >= start_tick_ ? line.tick - start_tick_ : 0;
  const uint32_t day_ms = static_cast<uint32_t>((start_day_ms_ + elapsed) % kDayMs);
  const uint32_t seconds = day_ms / 1000;
  return wformat(u"[%.2d:%.2d:%.2d]  %s", seconds / 3600, seconds / 60 % 60, seconds % 60, line.text);
}

std::u16string LogRing::formatted(size_t i) const { return format(at(i)); }

}  // namespace cx
