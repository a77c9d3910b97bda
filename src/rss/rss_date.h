// The pubDate of a feed item, in the RFC 822 form feeds use
// ("Sun, 06 Nov 2005 08:49:37 +0100").
#pragma once

#include <cstdint>
#include <string_view>

namespace cx {

// Unix time of the date, 0 when it is absent or unreadable (a zone written
// as letters, a full month name, a field out of range), and -1 for the years
// 2039 to 2049, which the field checks let through but the calendar
// conversion does not.
int64_t parse_rss_date(std::string_view text);

}  // namespace cx
