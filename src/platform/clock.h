// The one injectable clock: monotonic milliseconds and Unix seconds. Engine
// code takes a Clock& so that tests can drive time by hand.
#pragma once

#include <cstdint>

namespace cx {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t monotonic_ms() const = 0;
  virtual int64_t unix_seconds() const = 0;
};

// The real clock of the machine.
Clock& system_clock();

// The current UTC time in Unix seconds.
int64_t now_unix();

struct LocalHour {
  int weekday = 0;  // 0 = Sunday
  int hour = 0;     // 0..23
};
// The day of the week and the hour in local time, now.
LocalHour local_hour_now();

class FakeClock final : public Clock {
 public:
  explicit FakeClock(int64_t unix_start = 1'600'000'000) : unix_(unix_start) {}
  uint64_t monotonic_ms() const override { return ms_; }
  int64_t unix_seconds() const override { return unix_ + static_cast<int64_t>(ms_ / 1000); }
  void advance_ms(uint64_t ms) { ms_ += ms; }

 private:
  uint64_t ms_ = 0;
  int64_t unix_;
};

}  // namespace cx
