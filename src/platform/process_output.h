// Running a helper program and reading what it prints (the desktop's
// xdg-mime): started from an argument vector, never through a shell, with
// its output bounded and a time limit after which it is killed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cx {

struct ProgramResult {
  int exit_status = -1;  // -1 when it did not exit normally
  std::string output;    // standard output, at most the bound asked for
};

// Nothing when the program cannot be started or ran past `timeout_ms`.
std::optional<ProgramResult> run_for_output(const std::vector<std::string>& argv, size_t max_output = 64 * 1024,
                                            int timeout_ms = 10000);

}  // namespace cx
