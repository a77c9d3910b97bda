// The override file, a plain-text patch over the current table, and the log
// of what it could not place. Translators work in this form, and the log is
// written in it so that it can be edited into an override file.
//
// The file is UTF-8 when it starts with EF BB BF, else Windows-1252. Lines
// end at any run of CR and LF. In a line "\n" and "\r" are LF and CR, a
// backslash before any other character is that character, "||" is NUL and a
// single "|" is itself; after that one trailing "*" is removed (so a line
// can end in a space). Lines alternate: an English text, then its
// translation; "?" as the translation keeps the string, and a line that is
// empty after unescaping makes the next one an English text again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/string_table.h"

namespace cx {

// A bound on the file, which the user may have filled with anything.
inline constexpr size_t kMaxOverrideBytes = 4 * 1024 * 1024;

std::u16string unescape_override_line(std::u16string_view raw);
// The file's lines, decoded and unescaped.
std::vector<std::u16string> parse_override_lines(std::string_view file);

// A string in override-file form without its line end: NUL as "||", CR as
// "\r", LF as "\n", every other unit as its low 8 bits, and a "*" when no
// such other unit is there or the last one is a space or tab.
std::string override_form(std::u16string_view s);

// What loading a language found wrong, by section.
struct LanguageLog {
  std::vector<std::u16string> unknown;  // English lines that matched no string
  // English text and translation whose format conversions differ; the
  // translation was not used.
  std::vector<std::pair<std::u16string, std::u16string>> rejected;
  std::vector<std::u16string> not_found;  // entries still the built-in English

  bool empty() const { return unknown.empty() && rejected.empty() && not_found.empty(); }
  // The log file's bytes; empty when nothing was logged.
  std::string render() const;
};

// Applies override lines to `table`. `builtin[i]` is true while entry i is
// still the built-in English entry itself; a translation that is taken
// clears it. Each English string is matched at most once per file.
void apply_override_lines(const std::vector<std::u16string>& lines, StringTable& table,
                          std::vector<bool>& builtin, LanguageLog& log);

}  // namespace cx
