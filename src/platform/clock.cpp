/*
 * Implements Clock with the system's clocks; system_clock hands out one function-local instance,
 * built on first use.
 */
#include "platform/clock.h"

#include <time.h>

#include <ctime>

namespace cx {
namespace {

class SystemClock final : public Clock {
 public:
  uint64_t monotonic_ms() const override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds from CLOCK_MONOTONIC, which changes to the wall clock do not move.
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000;
  }
  int64_t unix_seconds() const override { return now_unix(); }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

int64_t now_unix() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

LocalHour local_hour_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // On failure the result is Sunday, hour 0.
  if (localtime_r(&now, &local) == nullptr) return {};
  return LocalHour{local.tm_wday, local.tm_hour};
}

}  // namespace cx
