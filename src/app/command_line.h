// The client's command line: the switches other programs pass, read in their fixed
// order ("/ANSI", "/AUTOMATION", "/MINIMIZED", "/AUTOUPDATE path",
// "/BIGDUMP", "/DIRECTORY dir", "/RECOVER [dump]"), the file argument, and
// this platform's long options, which may stand anywhere.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cx {

struct StartOptions {
  bool ansi_mode = false;
  bool automation = false;
  bool start_hidden = false;
  bool big_dump = false;
  bool recovering = false;
  std::optional<std::u16string> autoupdate;  // the updater's install step, then exit
  std::optional<std::u16string> recover_dump;
  std::optional<std::u16string> directory;   // save folder that goes with the files
  std::vector<std::u16string> files;         // .torrent files to add

  // Long options.
  bool headless = false;
  bool quit_when_done = false;
  bool help = false;
  bool version = false;
  std::optional<std::u16string> settings_dir;
  std::optional<std::u16string> save_dir;
  std::optional<int> port;
};

struct ParsedCommandLine {
  StartOptions options;
  std::string error;  // not empty: the command line is wrong
};

// `args` without the program path. Anything else that begins with "-" is an
// unknown option (an error), not a file name; "--" ends the options, so a file
// whose name begins with "-" is given after it.
ParsedCommandLine parse_start_options(const std::vector<std::string>& args);

}  // namespace cx
