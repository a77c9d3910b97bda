/*
 * Carries text between std::u16string and QString as the same UTF-16 units, with no conversion. It
 * prepares outside text for widgets by escaping invisible and direction-changing characters, and
 * it reads single entries and NUL-separated lists from the string table. visible_text feeds
 * plain_tooltip, the balloons and the status bar; ui_text and ui_text_list wrap text(id).
 */
#include "ui/ui_text.h"

#include <algorithm>

#include "config/string_table.h"
#include "foundation/render.h"

namespace cx {
namespace {

constexpr char16_t kReplacement = u'\uFFFD';  // for a lone surrogate
constexpr char16_t kEllipsis = u'\u2026';

// C1 controls, left-to-right and right-to-left marks, embeddings and overrides, isolates, the line
// and paragraph separators, and the Arabic letter mark.
bool hidden_format_char(char16_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029 || c == 0x061C;
}

bool high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void append_escape(QString& out, char16_t c) {
  switch (c) {
    case u'\t': out += QStringLiteral("\\t"); return;
    case u'\n': out += QStringLiteral("\\n"); return;
    case u'\r': out += QStringLiteral("\\r"); return;
    default: break;
  }
  const int digits = c <= 0xFF ? 2 : 4;
  out += (digits == 2 ? QStringLiteral("\\x") : QStringLiteral("\\u"));
  out += QString::number(c, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

}  // namespace

QString qstr(std::u16string_view s) {
  return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

std::u16string u16(const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size()); }

QString visible_text(std::u16string_view s, qsizetype max_units) {
  // max_units counts input units, not output: escapes make the output longer, so 200 units of
  // U+0001 become 800 characters. The ellipsis is added only when the input was longer than
  // max_units.
  const bool cut = static_cast<qsizetype>(s.size()) > max_units;
  const size_t n = cut ? static_cast<size_t>(max_units) : s.size();
  QString out;
  out.reserve(static_cast<qsizetype>(n) + 1);
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = s[i];
    if (c < 0x20 || c == 0x7F || hidden_format_char(c)) {
      append_escape(out, c);
    } else if (high_surrogate(c)) {
      // A pair must lie wholly inside the kept part: when the cut falls between a high and a low
      // surrogate, the high one becomes U+FFFD and the low one is never read.
      if (i + 1 < n && low_surrogate(s[i + 1])) {
        out.append(QChar(c));
        out.append(QChar(s[++i]));
      } else {
        out.append(QChar(kReplacement));
      }
    } else if (low_surrogate(c)) {
      out.append(QChar(kReplacement));
    } else {
      out.append(QChar(c));
    }
  }
  if (cut) out.append(QChar(kEllipsis));
  return out;
}

QString plain_tooltip(std::u16string_view s) {
  // "<qt>" makes Qt take the tip as rich text, so the escaped text is shown
  // as it stands instead of being guessed at.
  return QStringLiteral("<qt>") + visible_text(s, 4 * kMaxCellText).toHtmlEscaped() + QStringLiteral("</qt>");
}

QString ui_text(size_t id) { return qstr(text(id)); }

std::vector<QString> ui_text_list(size_t id) {
  std::vector<QString> items;
  const std::u16string_view t = text(id);
  size_t start = 0;
  // "\0Avail.\0Availability\0" gives "", "Avail." and "Availability": the leading NUL yields an
  // empty first item, the trailing one ends the loop without one more, and an empty entry yields
  // no items.
  while (start < t.size()) {
    const size_t end = t.find(u'\0', start);
    if (end == std::u16string_view::npos) {
      items.push_back(qstr(t.substr(start)));
      break;
    }
    items.push_back(qstr(t.substr(start, end - start)));
    start = end + 1;
  }
  return items;
}

std::u16string ui_date(uint32_t unix_time) {
  constexpr size_t kStrShortDays = 482;
  const std::u16string_view list = text(kStrShortDays);
  WeekdayNames days = kEnglishWeekdays;
  size_t start = 0;
  // A list with fewer names keeps the English ones for the rest.
  for (size_t i = 0; i < days.size() && start < list.size(); ++i) {
    // The last name may lack a closing NUL: find returns npos and min clamps it to the list's end.
    const size_t end = std::min(list.find(u'\0', start), list.size());
    days[i] = list.substr(start, end - start);
    start = end + 1;
  }
  return format_date(unix_time, days);
}

}  // namespace cx
