/*
 * Measures text in terminal columns and cuts or pads it to an exact width, reading wcwidth under a
 * per-thread UTF-8 locale.
 */
#include "platform/terminal.h"

#include <clocale>
#include <cwchar>
#include <locale.h>
#include <unistd.h>

#include "foundation/text_encoding.h"

namespace cx {

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

int char_display_width(char32_t c) {
  // Control characters take no column and printable ASCII takes one; only other characters reach
  // wcwidth.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  if (c < 0x7F) return 1;
  // The process keeps its "C" locale; the width table is read under a UTF-8
  // one on this thread only.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return 1;
  const locale_t previous = uselocale(utf8);
  const int w = ::wcwidth(static_cast<wchar_t>(c));
  uselocale(previous);
  return w < 0 ? 0 : w;
}

std::string fit_to_columns(std::u16string_view text, int columns) {
  std::u16string kept;
  int used = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    size_t units = 1;
    // A surrogate pair is combined: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      units = 2;
    }
    const int w = char_display_width(c);
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) continue;
    // Filling stops at the first character that does not fit, and padding covers the gap. With 5
    // columns, "abcd" followed by a two-column character gives "abcd" plus one space.
    if (used + w > columns) break;
    kept.append(text.substr(i, units));
    used += w;
    i += units - 1;
  }
  std::string out = wide_to_utf8(kept);
  out.append(static_cast<size_t>(columns - used), ' ');
  return out;
}

}  // namespace cx
