// The table of user-visible strings. Every text shown to the user is asked
// for by number; the English table is built into the program and a language
// pack or an override file may replace it (language.h).
//
// text() may be called from any thread. A table that is replaced stays
// allocated until the process ends, so a view handed out earlier never
// dangles while the user switches languages.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cx {

// A language pack holds the first kPackStringCount strings, numbered 0 to
// 538 for good; texts added later to the program follow them, so that a pack
// made for an older table still loads (its missing entries stay English).
inline constexpr size_t kPackStringCount = 539;
inline constexpr size_t kStringCount = 600;

// The numbers of the strings the configuration code itself shows.
inline constexpr size_t kStrLanguageFileErrors = 281;

using StringTable = std::vector<std::u16string>;

// The built-in English strings, in number order (list entries hold NUL
// separators and end with an empty item).
const StringTable& english_strings();

// Splits decoded table text: U+0000 ends a string, U+0001 stands for a NUL
// inside one; every other unit is kept. Text after the last terminator counts
// as one more string. At most kStringCount strings are taken; nothing when
// the text holds fewer than `at_least`.
std::optional<StringTable> split_string_table(std::u16string_view units, size_t at_least = kPackStringCount);

// Makes the current table a copy of the English one.
void install_default_strings();
// Makes `table` the current one; it must hold kStringCount strings.
void install_strings(StringTable table);
// A copy of the current table.
StringTable current_strings();

// The current string for a number; an empty text for a number past the
// table (a programming error, which must not read outside the table).
std::u16string_view text(size_t id);

}  // namespace cx
