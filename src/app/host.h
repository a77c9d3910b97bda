// What the application core needs from its front end: questions, messages,
// location pickers and the main window. The window front end answers with
// dialogs; the headless host, with nobody to ask, takes every question's
// default button and writes messages to the log.
//
// Threads: every call comes from the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/retrying_loader.h"

namespace cx {

enum class Answer { kYes, kNo, kCancel, kOk, kRetry };
enum class Buttons { kYesNo, kYesNoCancel, kOkCancel, kRetryCancel };

class Host : public LoadRetryHost {
 public:
  ~Host() override = default;

  // A question; the headless host answers `default_answer` without asking.
  virtual Answer ask(std::u16string_view text, Buttons buttons, Answer default_answer) = 0;
  // A line for the log (and, without a window, the terminal).
  virtual void log(std::u16string_view line) = 0;
  // Where a new torrent's data go: the add dialog (when `show_add_dialog`
  // is set) or a folder picker; the folder that receives the torrent's own
  // folder or file. Nothing: the user cancelled.
  virtual std::optional<std::u16string> choose_location(std::u16string_view torrent_name, bool use_add_dialog,
                                                        std::u16string_view start_folder) = 0;
  // Automation command 8: show (mode not 0) or hide the main window.
  virtual void show_main_window(int mode) = 0;
  // A running instance was handed a file: come to the front.
  virtual void activate() = 0;
};

}  // namespace cx
