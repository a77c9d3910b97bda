/*
 * Turns a UTC date and time into Unix seconds as a day count from 1970 plus the time of day, so
 * excess hours or minutes carry over into later days.
 */
#include "foundation/time.h"

namespace cx {
namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int m, int d) {
  // Years begin in March here, which puts the leap day last in the year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

int64_t utc_to_unix(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1970 || year > 2038 || month < 1 || month > 12) return -1;
  return days_from_civil(year, month, day) * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
}

}  // namespace cx
