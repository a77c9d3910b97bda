// corvexia: the client. With a display it opens its window; with
// --headless, or without a display, it runs on the terminal, driven by its
// command line, the autoload folder and the local channel (see corvexia-cli
// remote).
#include <cstdio>
#include <string>
#include <vector>

#include "app/add_torrent.h"
#include "app/command_line.h"
#include "app/file_uri.h"
#include "app/headless.h"
#include "foundation/paths.h"
#include "foundation/text_encoding.h"
#include "foundation/version.h"
#include "platform/desktop_integration.h"
#include "platform/user_dirs.h"
#include "ui/window_client.h"

namespace {

constexpr const char* kUsage =
    "usage: corvexia [--headless] [--settings-dir DIR] [--save-dir DIR] [--port N] [--quit-when-done]\n"
    "                [/MINIMIZED] [/DIRECTORY DIR] [--] [FILE.torrent ...]\n"
    "       corvexia --help | --version\n"
    "\n"
    "Runs the client, in its window when a display is there (--headless: on the terminal).\n"
    "Settings, resume.dat and stored .torrent copies live in the settings folder\n"
    "($XDG_CONFIG_HOME/corvexia, else ~/.config/corvexia, or --settings-dir), new torrents\n"
    "saved under --save-dir (default: headless, the current folder; in the window, the XDG\n"
    "download folder, else ~/Downloads); headless, a status line per torrent.\n"
    "When a client already runs on the same settings folder, the files are handed to it\n"
    "and this process exits. SIGTERM, SIGINT or `corvexia-cli remote exit` save and exit.\n"
    "--quit-when-done exits once every torrent has finished downloading: status 0 when every\n"
    "file was added, 1 when one could not be (at once when nothing is left to download).\n"
    "Bad usage (an unknown option, a missing value) exits 2.\n";

}  // namespace

int main(int argc, char** argv) {
  const cx::ParsedCommandLine parsed = cx::parse_start_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "corvexia: %s\n%s", parsed.error.c_str(), kUsage);
    return 2;
  }
  const cx::StartOptions& s = parsed.options;
  if (s.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (s.version) {
    std::printf("corvexia %.*s\n", static_cast<int>(cx::kVersion.size()), cx::kVersion.data());
    return 0;
  }
  if (s.autoupdate) {
    std::fputs("corvexia: this build has no updater; nothing to install\n", stderr);
    return 0;
  }
  cx::HeadlessOptions o;
  if (s.settings_dir) {
    o.settings_dir = *s.settings_dir;
  } else {
    // Portable when settings.dat (or its .old copy) sits beside the program.
    const cx::SettingsLocation where =
        cx::settings_location(cx::path_parent(cx::decode_utf8(cx::executable_path())), cx::default_settings_dir());
    o.settings_dir = where.dir;
    o.first_run = where.first_run;
  }
  const bool windowed = !s.headless && !s.quit_when_done && cx::display_available();
  // The terminal keeps its working folder; a window started from a launcher
  // would get the home folder that way, so it offers the download folder.
  std::u16string fallback_dir = windowed ? cx::default_download_dir() : std::u16string();
  if (fallback_dir.empty()) fallback_dir = cx::current_dir();
  o.save_dir = s.save_dir.value_or(fallback_dir);
  o.save_dir_given = s.save_dir.has_value();
  // Absolute, because a running instance may take them over from another
  // working folder.
  const std::u16string cwd = cx::current_dir();
  auto absolute = [&](const std::u16string& p) {
    return p.empty() || p[0] == u'/' || cx::is_magnet_text(p) ? p : cx::path_join(cwd, p);
  };
  // A desktop entry that takes magnet links (%U) gets local files as URIs.
  for (const std::u16string& f : s.files) o.torrents.push_back(absolute(cx::file_uri_path(f).value_or(f)));
  if (s.directory) o.directory = absolute(*s.directory);
  o.quit_when_done = s.quit_when_done;
  o.recovering = s.recovering;
  o.port = s.port.value_or(-1);
  if (windowed) {
    return cx::run_window(o, cx::WindowStart{s.start_hidden, s.automation}, argc, argv);
  }
  return cx::run_headless(o);
}
