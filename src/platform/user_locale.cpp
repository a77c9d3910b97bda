/*
 * Derives a lowercase language code from the POSIX locale variables, checked in the order LC_ALL,
 * LC_MESSAGES, LANG.
 */
#include "platform/user_locale.h"

#include <cstdlib>

namespace cx {

std::string language_code_from_locale(std::string_view locale) {
  size_t n = 0;
  while (n < locale.size() && ((locale[n] >= 'a' && locale[n] <= 'z') || (locale[n] >= 'A' && locale[n] <= 'Z'))) ++n;
  // "en-US" gives nothing, since '-' is not an accepted end.
  const bool ends_well = n == locale.size() || locale[n] == '_' || locale[n] == '.' || locale[n] == '@';
  if (n < 2 || n > 8 || !ends_well) return {};
  const std::string_view code = locale.substr(0, n);
  if (code == "POSIX") return {};
  std::string out(code);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

std::string user_language_code() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first non-empty variable decides even when it yields no code: LC_ALL=C gives empty
    // without reading LANG.
    if (value != nullptr && value[0] != '\0') return language_code_from_locale(value);
  }
  return {};
}

}  // namespace cx
