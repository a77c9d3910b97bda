// Loading a state file (settings.dat, resume.dat, rss.dat) that another
// process may hold open for a moment: a virus scanner or a backup tool
// usually lets go within a second, so the first failures are retried
// silently before the user is asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "config/string_table.h"
#include "foundation/bvalue.h"
#include "platform/files.h"

namespace cx {

enum class InUseAnswer : uint8_t { kAbort, kRetry, kIgnore };

// What the loader needs from whoever shows messages: the application gives
// it message boxes (or the headless host's answers), tests give it a script.
class LoadRetryHost {
 public:
  virtual ~LoadRetryHost() = default;
  // An Abort/Retry/Ignore question.
  virtual InUseAnswer ask_abort_retry_ignore(std::u16string_view message) = 0;
  virtual void show_warning(std::u16string_view message) = 0;
  virtual void sleep_ms(uint32_t ms) = 0;
};

// Formats with one %s, the file's path (`damaged`: the path, then the name
// the damaged file is kept under). They default to the current string
// table's texts, so a language file replaces them.
struct LoadRetryTexts {
  static constexpr size_t kStrInUse = 490, kStrRecovered = 491, kStrDamagedKept = 596;
  std::u16string_view in_use = text(kStrInUse);
  std::u16string_view recovered = text(kStrRecovered);
  std::u16string_view damaged = text(kStrDamagedKept);
};

inline constexpr int kSilentLoadRetries = 4;
inline constexpr uint32_t kLoadRetryDelayMs = 200;
// The process exit code when the user chooses Abort.
inline constexpr int kLoadAbortExitCode = 1;

enum class LoadOutcome : uint8_t {
  kLoaded,     // the file itself
  kRecovered,  // a backup, after the warning
  kNothing,    // no file held a whole bencoded value
  kIgnored,    // the file stayed unreadable and the user chose Ignore
  kAborted,    // the user chose Abort: the caller ends the process with kLoadAbortExitCode
};

inline bool load_succeeded(LoadOutcome o) { return o == LoadOutcome::kLoaded || o == LoadOutcome::kRecovered; }

// Runs `attempt` until it stops answering kUnreadable, or the user gives up.
// `path` is only shown in the messages.
LoadOutcome load_with_retry(std::u16string_view path, const std::function<LoadResult()>& attempt,
                            LoadRetryHost& host, const LoadRetryTexts& texts = {});

// The same over load_bencoded_file. When a backup was taken or nothing
// loaded, each damaged copy is kept out of the rotation's way (see
// keep_damaged_files) and the user is told where.
LoadOutcome load_bencoded_file_with_retry(std::u16string_view path, BValue& out, LoadRetryHost& host,
                                          size_t max_bytes = SIZE_MAX, const LoadRetryTexts& texts = {});

}  // namespace cx
