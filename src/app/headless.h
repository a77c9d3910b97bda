// The client without a window: settings and resume data from the settings
// folder, torrents given on the command line, a status line per torrent,
// periodic saves, and an orderly shutdown on SIGTERM or SIGINT.
#pragma once

#include <string>
#include <vector>

namespace cx {

struct HeadlessOptions {
  std::u16string settings_dir;              // created when missing
  std::vector<std::u16string> torrents;     // .torrent files to add
  std::u16string save_dir;                  // where added torrents' data goes
  bool quit_when_done = false;              // exit 0 once every torrent is complete
};

inline constexpr int kResumeSaveSeconds = 30;

// The process exit status.
int run_headless(const HeadlessOptions& options);

}  // namespace cx
