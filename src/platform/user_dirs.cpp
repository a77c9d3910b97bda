#include "platform/user_dirs.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "foundation/paths.h"
#include "foundation/text_encoding.h"

namespace cx {

std::u16string default_settings_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return path_join(decode_utf8(xdg), u"corvexia");
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return path_join(path_join(decode_utf8(home), u".config"), u"corvexia");
  }
  return {};
}

std::u16string current_dir() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return {};
  return decode_utf8(buf);
}

}  // namespace cx
