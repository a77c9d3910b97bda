// The client without a window: the application core driven by its command
// line, the autoload folder and the local channel, with a status line per
// torrent on the terminal and an orderly shutdown on SIGTERM, SIGINT or the
// automation exit command.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "session/session_update.h"

namespace cx {

struct HeadlessOptions {
  std::u16string settings_dir;  // created when missing
  bool first_run = false;       // the settings folder was made by this start
  std::u16string save_dir;      // where added torrents' data go
  bool save_dir_given = false;  // named on the command line (a window asks otherwise)
  std::vector<std::u16string> torrents;
  std::optional<std::u16string> directory;  // "/DIRECTORY": handed with the files
  bool quit_when_done = false;              // exit 0 once every torrent is complete
  bool recovering = false;                  // skip the hand-over
  int port = -1;                            // not negative: overrides bind_port
};


// One torrent's line on the terminal: the name cut and padded to 30 columns
// by display width, progress, rates, peers, the labelled estimate ("eta" of
// the download, "seeding goal in" once complete; "--" until `settled`), the
// status words and what the trackers answered.
std::string terminal_status_line(const TorrentRow& t, bool settled);

// Before an instance starts on a settings folder: creates the folder and,
// unless recovering, hands the files to an instance already running there.
// An exit status when this process is done (handed over, or refused), else
// nothing: go on and start.
std::optional<int> claim_instance(const HeadlessOptions& options);

// The process exit status.
int run_headless(const HeadlessOptions& options);

}  // namespace cx
