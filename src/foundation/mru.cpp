/*
 * Keeps a newest-last list of recently used texts, capped at kMruCapacity, with equals_ignore_case
 * deciding duplicates through fold, which maps single uppercase code units to lowercase.
 */
#include "foundation/mru.h"

#include <algorithm>

namespace cx {
namespace {

char16_t fold(char16_t u) {
  if (u >= u'A' && u <= u'Z') return u + 32;
  if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return u + 32;  // Latin-1
  if (u >= 0x391 && u <= 0x3AB && u != 0x3A2) return u + 32;  // Greek
  if (u >= 0x410 && u <= 0x42F) return u + 32;  // Cyrillic
  // Cyrillic capitals below the main block map 80 higher, for example 0x401 to 0x451.
  if (u >= 0x400 && u <= 0x40F) return u + 80;
  return u;
}

}  // namespace

bool equals_ignore_case(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

void mru_add(std::vector<std::u16string>& list, std::u16string_view text) {
  auto same = std::find_if(list.begin(), list.end(), [&](const std::u16string& e) { return equals_ignore_case(e, text); });
  if (same != list.end()) {
    list.erase(same);
  } else if (list.size() >= kMruCapacity) {
    // Trims to capacity - 1 so the append below lands exactly on capacity; 16 entries lose their
    // oldest one.
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMruCapacity + 1));
  }
  list.emplace_back(text);
}

}  // namespace cx
