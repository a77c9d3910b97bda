// Small text operations used by parsers of line- and token-based text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cx {

// Splits at the first `c`: returns the text before it and leaves `rest` just
// after it. Without a `c`, returns nothing and leaves `rest` alone.
std::optional<std::string_view> split_at(std::string_view& rest, char c);
std::optional<std::u16string_view> split_at(std::u16string_view& rest, char16_t c);

// Takes one line off the front of `rest`: the text before the first "\n"
// (a "\r" just before it is dropped too). Without a "\n", returns nothing.
std::optional<std::string_view> split_line(std::string_view& rest);
std::optional<std::u16string_view> split_line(std::u16string_view& rest);

// Token walk: returns the text up to the next `sep` and moves the cursor past
// it; when no separator remains the whole rest is returned and the cursor
// becomes empty (nullopt). An empty cursor yields nothing.
std::optional<std::string_view> next_token(std::optional<std::string_view>& cursor, char sep);
std::optional<std::u16string_view> next_token(std::optional<std::u16string_view>& cursor, char16_t sep);

// Removes spaces and tabs from both ends.
std::u16string_view trim_blanks(std::u16string_view s);
std::string_view trim_blanks(std::string_view s);
void trim_blanks_inplace(std::u16string& s);

// Compares two texts with A-Z and a-z taken as the same letters; every other
// unit (accented letters included) must match exactly.
bool equal_ascii_no_case(std::u16string_view a, std::u16string_view b);

// Copies at most capacity - 1 units and always terminates; a null source
// gives an empty string and a capacity of 0 writes nothing. Returns the
// number of units copied.
size_t copy_bounded(char16_t* out, size_t capacity, const char16_t* src);

}  // namespace cx
