#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cx {

inline constexpr size_t kMruCapacity = 16;

// Most-recently-used list, newest last: an entry equal to `text` ignoring
// case is removed first; otherwise a full list drops its oldest entry.
void mru_add(std::vector<std::u16string>& list, std::u16string_view text);

// Case-insensitive comparison for the scripts users name folders in (Latin,
// Greek, Cyrillic); other characters compare exactly.
bool equals_ignore_case(std::u16string_view a, std::u16string_view b);

}  // namespace cx
