// corvexia: the client. Without a display (or with --headless) it runs as a
// headless client on the terminal; the window comes with the user
// interface.
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/headless.h"
#include "foundation/text_encoding.h"
#include "platform/user_dirs.h"

namespace {

constexpr const char* kUsage =
    "usage: corvexia [--headless] [--settings-dir DIR] [--save-dir DIR] [--quit-when-done] [FILE.torrent ...]\n"
    "\n"
    "Runs the client without a window: settings and resume.dat in the settings folder\n"
    "($XDG_CONFIG_HOME/corvexia, ~/.config/corvexia), the given torrents added and\n"
    "started, a status line per torrent; SIGTERM or SIGINT saves and exits.\n";

}  // namespace

int main(int argc, char** argv) {
  cx::HeadlessOptions o;
  o.settings_dir = cx::default_settings_dir();
  o.save_dir = cx::current_dir();
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--headless") {
      // The only mode there is for now.
    } else if (a == "--quit-when-done") {
      o.quit_when_done = true;
    } else if ((a == "--settings-dir" || a == "--save-dir") && i + 1 < argc) {
      (a == "--settings-dir" ? o.settings_dir : o.save_dir) = cx::decode_utf8(argv[++i]);
    } else if (a.starts_with("--")) {
      std::fprintf(stderr, "corvexia: unknown option %s\n%s", argv[i], kUsage);
      return 2;
    } else {
      o.torrents.push_back(cx::decode_utf8(a));
    }
  }
  return cx::run_headless(o);
}
