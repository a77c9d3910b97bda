/*
 * Pins down the exact text of the formatting helpers for byte counts, transfer rates, durations
 * and dates, and checks in-place URL decoding. Table-driven cases sit on each boundary where a
 * unit or a rounding rule changes. The FormatDate fixture saves TZ in SetUp and restores it in
 * TearDown. Because of that, tests that switch zones through use_zone do not leak their zone into
 * later tests.
 */
#include "foundation/render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace cx {
namespace {

TEST(FormatSize, PreciseShowsThreeSignificantDigits) {
  // Precise mode divides by 1024 per unit and truncates to three significant digits. For example,
  // 1000 bytes is 0.9766 kB and shows as 0.97, and 1023999 bytes is 999.999 kB and shows as 999,
  // not rounded up to 1000.
  const std::pair<uint64_t, std::u16string_view> cases[] = {
      {0, u"0 bytes"},
      {512, u"512 bytes"},
      {999, u"999 bytes"},
      {1000, u"0.97 kB"},
      {1536, u"1.50 kB"},
      {10240, u"10.0 kB"},
      {102400, u"100 kB"},
      {1023999, u"999 kB"},
      {1024000, u"0.97 MB"},
      {15728640, u"15.0 MB"},
      {157286400, u"150 MB"},
      {1048575999, u"999 MB"},
      {1048576000, u"0.97 GB"},
      {uint64_t{1} << 40, u"1024 GB"},
      // Far past where count x 100 would wrap in 64 bits.
      {UINT64_MAX, u"17179869183 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes, true), text) << bytes;
}

TEST(FormatSize, ImpreciseTruncatesToOneDecimal) {
  // Imprecise mode uses at least kB and keeps one truncated decimal: 999 bytes is 0.975 kB, shown
  // as 0.9.
  const std::pair<uint64_t, std::u16string_view> cases[] = {
      {0, u"0.0 kB"},
      {999, u"0.9 kB"},
      {1000, u"0.9 kB"},
      {1023999, u"999.9 kB"},
      {1024000, u"0.9 MB"},
      {uint64_t{5} << 30, u"5.0 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes, false), text) << bytes;
}

TEST(FormatRate, ImpreciseSizePerSecond) {
  EXPECT_EQ(format_rate(500), u"0.4 kB/s");
  EXPECT_EQ(format_rate(0), u"0.0 kB/s");
  EXPECT_EQ(format_rate(1048576), u"1.0 MB/s");
  // 4294967295 bytes per second is 3.99999 GB/s, truncated to 3.9 rather than rounded to 4.0.
  EXPECT_EQ(format_rate(UINT32_MAX), u"3.9 GB/s");
}

TEST(FormatDuration, UnitsAndRounding) {
  // Two units are shown, with the lower one rounded half up. 3629 s is 1h 0m 29s and stays 1h 0m,
  // while 3630 s reaches 1h 1m. The carry stops at the upper unit, so 86399 s (23h 59m 59s) shows
  // 24h 0m rather than 1d 0h. From 6048000 s, ten weeks, the text is the infinity sign.
  const std::pair<uint32_t, std::u16string_view> cases[] = {
      {0, u"0s"},
      {59, u"59s"},
      {60, u"1m 0s"},
      {3570, u"59m 30s"},
      {3599, u"59m 59s"},
      {3600, u"1h 0m"},
      {3629, u"1h 0m"},
      {3630, u"1h 1m"},
      {86399, u"24h 0m"},
      {86400, u"1d 0h"},
      {88199, u"1d 0h"},
      {88200, u"1d 1h"},
      {604799, u"7d 0h"},
      {604800, u"1w 0d"},
      {647999, u"1w 0d"},
      {648000, u"1w 1d"},
      {6047999, u"10w 0d"},
      {6048000, u"\u221E"},
      {UINT32_MAX, u"\u221E"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_duration(seconds), text) << seconds;
}

class FormatDate : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv returns null when TZ is unset, which leaves saved_ empty so TearDown removes TZ
    // instead of setting it.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset makes the C library reread TZ; without it the restored zone would not take effect for
    // later local-time conversions.
    tzset();
  }
  static void use_zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(FormatDate, CtimeLayoutInUtc) {
  use_zone("UTC");
  const std::pair<uint32_t, std::u16string_view> cases[] = {
      {0, u"Thu Jan  1 00:00:00 1970"},
      {951868800, u"Wed Mar  1 00:00:00 2000"},
      {1700000000, u"Tue Nov 14 22:13:20 2023"},
      {UINT32_MAX, u"Sun Feb  7 06:28:15 2106"},
  };
  for (const auto& [t, text] : cases) {
    EXPECT_EQ(format_date(t), text) << t;
    // Every case, including the year 2106 reached from UINT32_MAX, keeps the fixed 24-character
    // ctime layout with no trailing newline.
    EXPECT_EQ(format_date(t).size(), 24u);
  }
}

// The caller's names (Monday first, as the string table lists them) stand
// for the weekday; the rest of the layout stays.
TEST_F(FormatDate, WeekdayNamesComeFromTheCaller) {
  use_zone("UTC");
  const WeekdayNames names = {u"Mo", u"Di", u"Mi", u"Do", u"Fr", u"Sa", u"So"};
  // Day 4 after the epoch, 5 January 1970, is a Monday, so names[d] is the expected weekday d days
  // later.
  constexpr uint32_t kMondayJan5 = 4 * 86400;
  for (uint32_t d = 0; d < 7; ++d) {
    const std::u16string shown = format_date(kMondayJan5 + d * 86400, names);
    EXPECT_EQ(shown.substr(0, shown.find(u' ')), names[d]) << d;
    // Without caller names, the English three-letter weekday from kEnglishWeekdays is used,
    // indexed from Monday the same way.
    EXPECT_EQ(format_date(kMondayJan5 + d * 86400).substr(0, 3), kEnglishWeekdays[d]) << d;
  }
  EXPECT_EQ(format_date(kMondayJan5 + 6 * 86400 + 3661, names), u"So Jan 11 01:01:01 1970");
}

TEST_F(FormatDate, RendersLocalTime) {
  use_zone("EST5");
  // EST5 is five hours west of UTC, so the epoch shows as 19:00 on the previous day.
  EXPECT_EQ(format_date(0), u"Wed Dec 31 19:00:00 1969");
}

TEST(UrlDecode, InPlace) {
  // A plus becomes a space and a valid %XX becomes its byte. A percent sign without two hex digits
  // after it is copied literally, and %00 yields a real NUL byte.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a+b%41%4", "a bA%4"},
      {"", ""},
      {"%", "%"},
      {"%4", "%4"},
      {"%41", "A"},
      {"%7e%7E%7e", "~~~"},
      {"%e9", "\xE9"},
      {"%20+%2B", "  +"},
      {"%00x", std::string_view("\0x", 2)},
      {"plain", "plain"},
  };
  for (const auto& [in, out] : cases) {
    std::string s(in);
    // The return value is the decoded length, and the string is resized to that length too.
    EXPECT_EQ(url_decode_inplace(s), out.size()) << in;
    EXPECT_EQ(s, out) << in;
  }
}

}  // namespace
}  // namespace cx
