// The language the user asked the system for.
#pragma once

#include <string>
#include <string_view>

namespace cx {

// The ISO 639 code (at most 8 letters, e.g. "de") of a POSIX locale name
// such as "de_DE.UTF-8" or "pt_BR@euro"; empty for "C", "POSIX" and names
// that do not start with one.
std::string language_code_from_locale(std::string_view locale);

// The code of the locale that messages are shown in: LC_ALL, else
// LC_MESSAGES, else LANG.
std::string user_language_code();

}  // namespace cx
