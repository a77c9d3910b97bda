// Where a user's settings live, and the process's working folder.
#pragma once

#include <string>

namespace cx {

// $XDG_CONFIG_HOME/corvexia, else ~/.config/corvexia; empty when neither
// variable is set.
std::u16string default_settings_dir();

// The user's download folder as the XDG user-dirs file names it
// (XDG_DOWNLOAD_DIR in $XDG_CONFIG_HOME/user-dirs.dirs, else
// ~/.config/user-dirs.dirs), else ~/Downloads. A value that is the home
// folder itself means "not set" there, so it gives ~/Downloads too. Empty
// when HOME is not set.
std::u16string default_download_dir();
std::u16string current_dir();

}  // namespace cx
