// Renderers for sizes, rates, durations and dates as the user sees them, and
// percent-decoding of URL text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace cx {

// Precise: three significant digits ("512 bytes", "1.50 kB", "15.0 MB",
// "150 MB"). Not precise: one truncated decimal ("0.9 kB").
std::u16string format_size(uint64_t bytes, bool precise);
// "%s/s" of the imprecise size: 500 gives "0.4 kB/s".
std::u16string format_rate(uint32_t bytes_per_second);
// "59s", "59m 59s", "1h 0m", "1d 0h", "1w 0d"; 70 days or more is U+221E.
std::u16string format_duration(uint32_t seconds);
// Weekday names, Monday first (the order of the string table's list of short
// day names, which a window passes in; this layer has no string table).
using WeekdayNames = std::array<std::u16string_view, 7>;
inline constexpr WeekdayNames kEnglishWeekdays = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
// Local time in the 24-character ctime layout without the newline
// ("Thu Jan  1 00:00:00 1970"), or "invalid date"; the weekday is taken
// from `days`.
std::u16string format_date(uint32_t unix_time, const WeekdayNames& days = kEnglishWeekdays);

// In place: '+' becomes a space, "%hh" becomes the byte (hex digits taken
// case-insensitively, not validated); a '%' with fewer than two characters
// after it is kept. Returns the new length.
size_t url_decode_inplace(std::string& s);

}  // namespace cx
