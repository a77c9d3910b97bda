#include "config/format_check.h"

namespace cx {
namespace {

bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool reads_argument(char16_t letter) {
  return std::u16string_view(u"diuxXobpcsSUm").find(letter) != std::u16string_view::npos;
}

}  // namespace

// Walks the format the way the formatter does (foundation/format.cpp), so
// that both agree on where each conversion starts and ends.
std::u16string format_signature(std::u16string_view f) {
  std::u16string sig;
  const size_t n = f.size();
  size_t i = 0;
  while (i < n) {
    const size_t pct = f.find(u'%', i);
    if (pct == f.npos) break;
    const size_t start = pct;
    i = pct + 1;
    bool fixed = false;
    for (; i < n; ++i) {
      const char16_t c = f[i];
      if (c == u':') {
        fixed = true;
      } else if (c != u'-' && c != u'+' && c != u' ' && c != u'#' && c != u'0') {
        break;
      }
    }
    std::u16string conv(u"%");
    if (i < n && f[i] == u'*') {
      conv += u'*';
      ++i;
    } else {
      while (i < n && is_digit(f[i])) ++i;
    }
    if (i < n && f[i] == u'.') {
      ++i;
      if (i < n && f[i] == u'*') {
        conv += u".*";
        ++i;
      } else {
        while (i < n && is_digit(f[i])) ++i;
      }
    }
    if (i < n && (f[i] == u'l' || f[i] == u'L')) {
      if (f[i] == u'L') conv += u'L';
      ++i;
    }
    if (i >= n) {
      // Cut off by the end: the formatter stops, having read only the stars.
      if (conv.size() > 1) sig += conv + u";";
      break;
    }
    const char16_t letter = f[i++];
    if (letter == u'U' || letter == u'm') {
      sig += std::u16string(f.substr(start, i - start)) + u";";
    } else if (reads_argument(letter)) {
      if (fixed) conv += u':';
      sig += conv + letter + u";";
    } else if (conv.size() > 1) {
      sig += conv + u";";
    }
  }
  return sig;
}

bool format_conversions_match(std::u16string_view english, std::u16string_view translation) {
  return format_signature(english) == format_signature(translation);
}

}  // namespace cx
