#include "foundation/render.h"

#include <ctime>

#include "foundation/format.h"

namespace cx {

std::u16string format_size(uint64_t bytes, bool precise) {
  if (precise && bytes < 1000) return wformat(u"%Lu bytes", bytes);

  uint64_t unit = 1073741824;
  char16_t letter = u'G';
  if (bytes < 1024000) {
    unit = 1024;
    letter = u'k';
  } else if (bytes < 1048576000) {
    unit = 1048576;
    letter = u'M';
  }
  // Hundredths of the unit, truncated. Split so that bytes x 100 cannot wrap
  // for counts beyond 2^64 / 100.
  const uint64_t v = bytes / unit * 100 + bytes % unit * 100 / unit;

  if (!precise) return wformat(u"%:.1Lu %cB", v / 10, letter);
  if (v >= 10000) return wformat(u"%Lu %cB", v / 100, letter);
  if (v >= 1000) return wformat(u"%:.1Lu %cB", v / 10, letter);
  return wformat(u"%:.2Lu %cB", v, letter);
}

std::u16string format_rate(uint32_t bytes_per_second) { return format_size(bytes_per_second, false) + u"/s"; }

std::u16string format_duration(uint32_t seconds) {
  const uint32_t s = seconds;
  if (s >= 6048000) return u"\u221E";
  if (s < 60) return wformat(u"%us", s);
  if (s < 3600) return wformat(u"%um %us", s / 60, s % 60);
  // The additions round the dropped smaller unit to the nearest.
  if (s < 86400) {
    const uint32_t t = (s + 30) / 60;
    return wformat(u"%uh %um", t / 60, t % 60);
  }
  if (s < 604800) {
    const uint32_t t = (s + 1800) / 3600;
    return wformat(u"%ud %uh", t / 24, t % 24);
  }
  const uint32_t t = (s + 43200) / 86400;
  return wformat(u"%uw %ud", t / 7, t % 7);
}

std::u16string format_date(uint32_t unix_time, const WeekdayNames& days) {
  // The fixed ctime layout whatever the locale; only the weekday comes from
  // the caller (the months have no translation).
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(unix_time);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr || tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11 ||
      tm.tm_year < -1900 || tm.tm_year > 9999 - 1900) {
    return u"invalid date";
  }
  const std::u16string_view day = days[static_cast<size_t>((tm.tm_wday + 6) % 7)];
  return wformat(u"%s %S %2d %.2d:%.2d:%.2d %d", day, kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour,
                 tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
}

size_t url_decode_inplace(std::string& s) {
  // Hex digits are not validated: any character yields some nibble.
  auto nibble = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return static_cast<unsigned char>(((b & 0x40) != 0 ? (b & 0x0F) + 9 : b) & 0x0F);
  };
  const size_t n = s.size();
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    if (c == '+') {
      s[out++] = ' ';
    } else if (c == '%' && i + 2 < n) {
      s[out++] = static_cast<char>((nibble(s[i + 1]) << 4) | nibble(s[i + 2]));
      i += 2;
    } else {
      s[out++] = c;
    }
  }
  s.resize(out);
  return out;
}

}  // namespace cx
