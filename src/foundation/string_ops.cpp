/*
 * Each helper is written once as a template over the character type, with thin narrow and UTF-16
 * overloads. The splitters shrink a caller-owned view, so the pieces they return point into the
 * caller's text and live only as long as it does.
 */
#include "foundation/string_ops.h"

namespace cx {
namespace {

template <typename Ch>
std::optional<std::basic_string_view<Ch>> split_at_impl(std::basic_string_view<Ch>& rest, Ch c) {
  const size_t pos = rest.find(c);
  if (pos == rest.npos) return std::nullopt;
  const auto head = rest.substr(0, pos);
  // pos + 1 drops the separator itself: "a,b" split at ',' returns "a" and leaves "b".
  rest.remove_prefix(pos + 1);
  return head;
}

template <typename Ch>
std::optional<std::basic_string_view<Ch>> split_line_impl(std::basic_string_view<Ch>& rest) {
  auto line = split_at_impl(rest, Ch('\n'));
  // Only one '\r' directly before the '\n' is dropped: "ab\r\r\n" yields "ab\r".
  if (line && !line->empty() && line->back() == Ch('\r')) line->remove_suffix(1);
  return line;
}

template <typename Ch>
std::optional<std::basic_string_view<Ch>> next_token_impl(std::optional<std::basic_string_view<Ch>>& cursor,
                                                          Ch sep) {
  if (!cursor) return std::nullopt;
  if (auto token = split_at_impl(*cursor, sep)) return token;
  // The tail with no separator is returned once, even when empty, and then the cursor is cleared:
  // "a,,b" yields "a", "", "b", then nothing.
  const auto last = *cursor;
  cursor.reset();
  return last;
}

template <typename Ch>
std::basic_string_view<Ch> trim_impl(std::basic_string_view<Ch> s) {
  auto blank = [](Ch c) { return c == Ch(' ') || c == Ch('\t'); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

char16_t ascii_lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

std::optional<std::string_view> split_at(std::string_view& rest, char c) { return split_at_impl(rest, c); }
std::optional<std::u16string_view> split_at(std::u16string_view& rest, char16_t c) {
  return split_at_impl(rest, c);
}

std::optional<std::string_view> split_line(std::string_view& rest) { return split_line_impl(rest); }
std::optional<std::u16string_view> split_line(std::u16string_view& rest) { return split_line_impl(rest); }

std::optional<std::string_view> next_token(std::optional<std::string_view>& cursor, char sep) {
  return next_token_impl(cursor, sep);
}
std::optional<std::u16string_view> next_token(std::optional<std::u16string_view>& cursor, char16_t sep) {
  return next_token_impl(cursor, sep);
}

std::u16string_view trim_blanks(std::u16string_view s) { return trim_impl(s); }
std::string_view trim_blanks(std::string_view s) { return trim_impl(s); }

void trim_blanks_inplace(std::u16string& s) {
  const std::u16string_view kept = trim_impl(std::u16string_view(s));
  // kept points into s, so its offset is the count of leading blanks. The tail is erased first so
  // that start still indexes the same unit.
  const size_t start = static_cast<size_t>(kept.data() - s.data());
  s.erase(start + kept.size());
  s.erase(0, start);
}

bool equal_ascii_no_case(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

size_t copy_bounded(char16_t* out, size_t capacity, const char16_t* src) {
  if (capacity == 0) return 0;
  size_t n = 0;
  if (src != nullptr) {
    // n + 1 < capacity keeps the last unit for the terminator: capacity 4 with "hello" copies
    // "hel" and returns 3.
    for (; n + 1 < capacity && src[n] != 0; ++n) out[n] = src[n];
  }
  out[n] = 0;
  return n;
}

}  // namespace cx
