#pragma once

#include <cstdint>

namespace cx {

// Unix seconds of a UTC date. Hour, minute and second may lie outside their
// ranges (as after a time-zone correction) and carry over; the month must be
// 1..12. Years before 1970 or after 2038, or a bad month, give -1.
int64_t utc_to_unix(int year, int month, int day, int hour, int minute, int second);

}  // namespace cx
