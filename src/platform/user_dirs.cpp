/*
 * Finds per-user folders from the environment. The settings folder comes from XDG_CONFIG_HOME or
 * HOME. The download folder comes from the user-dirs file, with ~/Downloads as the fallback, and
 * the working folder comes from getcwd. Only absolute environment values are used, and bytes are
 * decoded from UTF-8 into UTF-16 paths.
 */
#include "platform/user_dirs.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>

#include "foundation/paths.h"
#include "foundation/text_encoding.h"

namespace cx {

std::u16string default_settings_dir() {
  // A value not starting with '/' counts as unset, so the HOME fallback is used.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return path_join(decode_utf8(xdg), u"corvexia");
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return path_join(path_join(decode_utf8(home), u".config"), u"corvexia");
  }
  return {};
}

namespace {

std::string env_path(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '/' ? std::string(v) : std::string();
}

// The value of `key` in a user-dirs.dirs file: KEY="$HOME/rel" or
// KEY="/abs", as the file's format allows; nothing for anything else.
std::optional<std::string> user_dirs_value(std::istream& in, std::string_view key, const std::string& home) {
  std::optional<std::string> found;
  std::string line;
  // Reading stops after 1000 lines, which bounds the work on a huge file.
  for (int n = 0; n < 1000 && std::getline(in, line); ++n) {
    // The shortest line that can match is the key, '="' and the closing quote. Indented or
    // commented-out lines never start with the key.
    if (line.size() < key.size() + 3 || line.compare(0, key.size(), key) != 0) continue;
    std::string_view v(line);
    v.remove_prefix(key.size());
    if (v.substr(0, 2) != "=\"") continue;
    v.remove_prefix(2);
    const size_t close = v.find('"');
    if (close == std::string_view::npos) continue;
    v = v.substr(0, close);
    // "$HOME" counts only alone or before '/', so "$HOMEDIR/x" is rejected. Other variables and
    // relative paths leave `found` unchanged.
    if (v.substr(0, 5) == "$HOME" && (v.size() == 5 || v[5] == '/')) {
      found = home + std::string(v.substr(5));
    } else if (!v.empty() && v[0] == '/') {
      found = std::string(v);
    }
  }
  return found;  // the last assignment wins, as when the shell reads it
}

}  // namespace

std::u16string default_download_dir() {
  const std::string home = env_path("HOME");
  if (home.empty()) return {};
  std::string config = env_path("XDG_CONFIG_HOME");
  if (config.empty()) config = home + "/.config";
  std::ifstream in(config + "/user-dirs.dirs");
  if (in) {
    if (std::optional<std::string> dir = user_dirs_value(in, "XDG_DOWNLOAD_DIR", home)) {
      while (dir->size() > 1 && dir->back() == '/') dir->pop_back();
      std::string bare_home = home;
      while (bare_home.size() > 1 && bare_home.back() == '/') bare_home.pop_back();
      if (*dir != bare_home) return decode_utf8(*dir);
    }
  }
  return path_join(decode_utf8(home), u"Downloads");
}

std::u16string current_dir() {
  char buf[PATH_MAX];
  // getcwd fails when, for example, the path needs more than PATH_MAX bytes; the caller then gets
  // an empty string.
  if (::getcwd(buf, sizeof buf) == nullptr) return {};
  return decode_utf8(buf);
}

}  // namespace cx
