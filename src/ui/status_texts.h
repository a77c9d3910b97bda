// The six parts of the main window's status bar, from the session's totals.
#pragma once

#include <array>
#include <string>

#include "session/session_update.h"

namespace cx {

inline constexpr size_t kStatusParts = 6;
// Widths of parts 1 to 5 in pixels (their right edges sit at w-710, w-590,
// w-500, w-340 and w-180); part 0 takes the rest.
inline constexpr std::array<int, kStatusParts> kStatusPartWidths{0, 120, 90, 160, 160, 180};

std::array<std::u16string, kStatusParts> status_bar_texts(const SessionTotals& totals);

}  // namespace cx
