// Where a user's settings live, and the process's working folder.
#pragma once

#include <string>

namespace cx {

// $XDG_CONFIG_HOME/corvexia, else ~/.config/corvexia; empty when neither
// variable is set.
std::u16string default_settings_dir();
std::u16string current_dir();

}  // namespace cx
