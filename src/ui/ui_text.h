// Text on its way into widgets. Names from torrents, trackers and peers are
// untrusted: they are shown as plain text, never as rich text or a format
// string, with control and direction-changing characters made visible and
// very long names cut before they reach the layout code.
#pragma once

#include <QString>
#include <string_view>
#include <vector>

namespace cx {

// Past this a cell's text is cut (the view elides further by width).
inline constexpr qsizetype kMaxCellText = 1024;

QString qstr(std::u16string_view s);
std::u16string u16(const QString& s);

// Control characters (C0, DEL, C1), bidirectional marks, overrides and
// isolates, and line and paragraph separators are written as escapes ("\t",
// "\n", "\r", "\xNN", "\uNNNN"), which every font can draw; a lone
// surrogate becomes U+FFFD. Text past `max_units` is cut and ends with an
// ellipsis.
QString visible_text(std::u16string_view s, qsizetype max_units = kMaxCellText);
// A tool tip that Qt shows literally, whatever markup the text holds.
QString plain_tooltip(std::u16string_view s);

// The current string table's entry `id` (the UI's only source of words).
QString ui_text(size_t id);
// A list entry of the string table split at its NULs ("\0Avail.\0Availability\0"
// gives "", "Avail.", "Availability").
std::vector<QString> ui_text_list(size_t id);
// format_date (ctime layout) with the string table's short day names.
std::u16string ui_date(uint32_t unix_time);

}  // namespace cx
