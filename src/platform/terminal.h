#pragma once

#include <string>
#include <string_view>

namespace cx {

// Whether standard error is a terminal (progress bars are drawn only there).
bool stderr_is_terminal();

// Columns a character takes on a terminal, as the C library's wcwidth
// reports it under a UTF-8 locale: 0 for combining marks, 2 for wide (CJK)
// characters, 1 otherwise; control characters count 0.
int char_display_width(char32_t c);

// `text` cut and padded to exactly `columns` terminal columns, as UTF-8: a
// character that would straddle the edge is left out (its column padded), so
// that no character is split; controls are left out.
std::string fit_to_columns(std::u16string_view text, int columns);

}  // namespace cx
