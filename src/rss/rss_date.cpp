#include "rss/rss_date.h"

#include <climits>
#include <optional>

#include "foundation/time.h"

namespace cx {
namespace {

constexpr std::string_view kMonthNames = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr int kFieldCount = 7;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A signed decimal number; a run of digits past the 32-bit range stays at
// its end instead of wrapping.
std::optional<int32_t> read_number(std::string_view s, size_t& i) {
  size_t j = i;
  bool negative = false;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) negative = s[j++] == '-';
  if (j >= s.size() || !is_digit(s[j])) return std::nullopt;
  int64_t v = 0;
  for (; j < s.size() && is_digit(s[j]); ++j) {
    if (v <= INT32_MAX) v = v * 10 + (s[j] - '0');
  }
  i = j;
  if (negative) return v > INT32_MAX ? INT32_MIN : static_cast<int32_t>(-v);
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

std::optional<int32_t> read_month_name(std::string_view s, size_t& i) {
  if (s.size() - i < 3) return std::nullopt;
  for (size_t m = 0; m < 12; ++m) {
    const std::string_view name = kMonthNames.substr(m * 3, 3);
    if (lower(s[i]) == lower(name[0]) && lower(s[i + 1]) == lower(name[1]) && lower(s[i + 2]) == lower(name[2])) {
      i += 3;
      return static_cast<int32_t>(m);
    }
  }
  return std::nullopt;
}

}  // namespace

int64_t parse_rss_date(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) ++i;
  int32_t f[kFieldCount];
  for (int32_t& field : f) {
    while (i < s.size() && (s[i] == ' ' || s[i] == ',' || s[i] == ':')) ++i;
    std::optional<int32_t> v = read_number(s, i);
    if (!v) v = read_month_name(s, i);
    if (!v) return 0;
    field = *v;
  }
  const int32_t day = f[0], month = f[1], year = f[2], hour = f[3], minute = f[4], second = f[5], zone = f[6];
  // The fields are compared as unsigned numbers, so a negative month, hour,
  // minute or second is out of range like a large one.
  if (day < 1 || day > 31 || year < 1970 || year > 2049) return 0;
  if (static_cast<uint32_t>(hour) >= 24 || static_cast<uint32_t>(minute) >= 60 ||
      static_cast<uint32_t>(second) >= 60 || static_cast<uint32_t>(month) > 11) {
    return 0;
  }
  // The zone is not range-checked; at most +-21 million hours stay well
  // inside int and carry over through the calendar conversion.
  return utc_to_unix(year, month + 1, day, hour - zone / 100, minute - zone % 100, second);
}

}  // namespace cx
