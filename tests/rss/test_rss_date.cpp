/*
 * Table test of parse_rss_date, which turns an RSS pubDate into Unix seconds and yields 0 for any
 * text it rejects. The cases cover an optional or long weekday, month names in any case, numeric
 * zones with minutes, and loose separators. They also cover out-of-range fields, a year past
 * 32-bit time, an embedded NUL, and saturating zone offsets.
 */
#include "rss/rss_date.h"

#include <gtest/gtest.h>

#include <string>

namespace cx {
namespace {

TEST(RssDate, Table) {
  // 2005-11-06 07:49:37 UTC
  constexpr int64_t kNov6 = 1131263377;
  // A numeric month is taken as a 0-based index, so 10 is November and 12 is refused. The epoch
  // itself also gives 0, indistinguishable from a rejection. A zone of +99999999999999999999
  // saturates to 2147483647, read as hhmm: 21474836 hours and 47 minutes; the negative form gives
  // 21474836 hours and 48. 31 February 2005 gives 1109808000, 3 March at midnight UTC.
  const std::pair<std::string, int64_t> cases[] = {
      {"Sun, 06 Nov 2005 08:49:37 +0100", kNov6},
      {"06 Nov 2005 08:49:37 +0100", kNov6},  // no weekday
      {"Sunday, 06 nov 2005 08:49:37 +0100", kNov6},
      {"Sun, 06 NOV 2005 07:49:37 +0000", kNov6},
      {"Sun, 06 Nov 2005 02:49:37 -0500", kNov6},
      {"Sun, 06 Nov 2005 02:19:37 -0530", kNov6},
      {"Sun,06,Nov,2005,07,49,37,0", kNov6},
      {"Sun, 06 10 2005 07:49:37 +0000", kNov6},  // a numeric month is the index itself
      {"Sun, 06 Nov 2005 08:49:37 GMT", 0},       // zone as letters
      {"Sun, 06 November 2005 08:49:37 +0000", 0},
      {"Sun, 06 Nov 2005 08:49 +0000", 0},  // a field short
      {"Sun, 06 Nov 2005 08:49:37", 0},
      {"", 0},
      {"Sun, 00 Nov 2005 08:49:37 +0000", 0},
      {"Sun, 32 Nov 2005 08:49:37 +0000", 0},
      {"Sun, 06 Nov 1969 08:49:37 +0000", 0},
      {"Sun, 06 Nov 2050 08:49:37 +0000", 0},
      {"Sun, 06 Nov 2005 24:00:00 +0000", 0},
      {"Sun, 06 Nov 2005 23:60:00 +0000", 0},
      {"Sun, 06 Nov 2005 23:00:60 +0000", 0},
      {"Sun, 06 12 2005 23:00:00 +0000", 0},
      {"Sun, 06 -1 2005 23:00:00 +0000", 0},
      {"Sun, 06 Nov 2005 -1:00:00 +0000", 0},
      {"Thu, 01 Jan 1970 00:00:00 +0000", 0},
      {"Thu, 01 Jan 1970 00:00:01 +0000", 1},
      {"Thu, 01 Jan 1970 00:00:00 +0100", -3600},
      {"Tue, 19 Jan 2038 03:14:08 +0000", 2147483648},  // past 32 bits
      {"Sat, 01 Jan 2039 00:00:00 +0000", -1},
      {"Thu, 31 Dec 2049 23:59:59 +0000", -1},
      {"Mon, 31 Feb 2005 00:00:00 +0000", 1109808000},  // carries into March
      {"Sun, 06 Nov 2005 08:49:37 +99999999999999999999", 1131266977 - 21474836 * 3600LL - 47 * 60},
      {"Sun, 06 Nov 2005 08:49:37 -99999999999999999999", 1131266977 + 21474836 * 3600LL + 48 * 60},
      {"Sun, 06 Nov 2005 08:49:37 +", 0},
      {"Sun, 06 Nov 99999999999 08:49:37 +0000", 0},
      {std::string("Sun, 06 Nov 2005\0 08:49:37 +0000", 32), 0},
  };
  // The text is streamed into the failure message as is, so the NUL case prints only up to its
  // NUL.
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_rss_date(text), want) << text;
}

}  // namespace
}  // namespace cx
