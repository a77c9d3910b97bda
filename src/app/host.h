// What the application core needs from its front end: questions, messages,
// location pickers and the main window. The window front end answers with
// dialogs; the headless host, with nobody to ask, takes every question's
// default button and writes messages to the log.
//
// Threads: every call comes from the main thread, and every callback is
// answered on it. Questions are asynchronous: a window shows a box and
// answers when the user clicks; the headless host answers at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/retrying_loader.h"
#include "session/session_update.h"

namespace cx {

struct UpdateOutcome;

// What the add dialog shows of a torrent about to be added.
struct AddDialogRequest {
  std::u16string name;  // the torrent's folder, or its single file
  bool multi_file = false;
  struct File {
    std::u16string path;  // inside the torrent
    uint64_t size = 0;
  };
  std::vector<File> files;
  std::u16string comment;
  int64_t created_on = 0;    // Unix seconds, 0 unknown
  bool start = true;         // the first state of "&Start torrent"
  std::u16string start_folder;
};

// What the user chose in it.
struct AddChoices {
  std::u16string save_parent;  // the folder that receives the torrent's folder or file
  bool start = true;
  bool open_for_seeding = false;
  std::u16string label;                  // empty: none
  std::vector<uint8_t> file_priorities;  // one per file (0 skip); empty: every file wanted
};

enum class Answer { kYes, kNo, kCancel, kOk, kRetry };
enum class Buttons { kYesNo, kYesNoCancel, kOkCancel, kRetryCancel };

class Host : public LoadRetryHost {
 public:
  ~Host() override = default;

  // A question; `answered` receives the button, now or later. The headless
  // host answers `default_answer` without asking.
  virtual void ask(std::u16string_view text, Buttons buttons, Answer default_answer,
                   std::function<void(Answer)> answered) = 0;
  // A line for the log (and, without a window, the terminal).
  virtual void log(std::u16string_view line) = 0;
  // Where a new torrent's data go: the add dialog (when `show_add_dialog`
  // is set) or a folder picker; `chosen` receives the folder that gets the
  // torrent's own folder or file, or nothing when the user cancelled.
  virtual void choose_location(std::u16string_view torrent_name, bool use_add_dialog, std::u16string_view start_folder,
                               std::function<void(std::optional<std::u16string>)> chosen) = 0;
  // The "Add new torrent" dialog (`show_add_dialog` set); `chosen` gets
  // nothing when the user cancelled. A host without the dialog asks for the
  // folder only.
  virtual void show_add_dialog(const AddDialogRequest& request,
                               std::function<void(std::optional<AddChoices>)> chosen) {
    choose_location(request.name, true, request.start_folder,
                    [start = request.start, chosen = std::move(chosen)](std::optional<std::u16string> folder) {
                      if (!folder) return chosen(std::nullopt);
                      AddChoices c;
                      c.save_parent = std::move(*folder);
                      c.start = start;
                      chosen(std::move(c));
                    });
  }
  // A torrent finished or stopped on an error: a balloon in the window; the
  // line goes to the log in any case.
  virtual void notice(const SessionMessage& m) { log(m.text); }
  // A balloon that is not about one torrent's state (the RSS downloader's
  // "New Download from RSS|..."): its title, "|", its text. Without a tray,
  // a log line.
  virtual void notify(std::u16string_view title_and_text) { log(title_and_text); }
  // An update check finished (Help menu or the daily check). Without a
  // window: a log line for a newer version and for a manual check's result.
  virtual void update_checked(const UpdateOutcome& o);
  // Automation command 8: show (mode not 0) or hide the main window.
  virtual void show_main_window(int mode) = 0;
  // A running instance was handed a file: come to the front.
  virtual void activate() = 0;
};

}  // namespace cx
