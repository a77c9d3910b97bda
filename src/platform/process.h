// Starting other programs: the finish program of a torrent. A program is
// started from an argument vector, never through a shell, so that no text
// in an argument (a torrent's name) is read as shell syntax.
#pragma once

#include <string>
#include <vector>

namespace cx {

// Starts argv[0] (looked up in PATH when it holds no '/') with `argv`, the
// environment of this process, standard input from /dev/null and no other
// descriptor of ours. Nothing waits for it. 0, or an errno value.
int spawn_detached(const std::vector<std::string>& argv);

// Collects the exit status of programs started above that have ended, so
// that none stays a zombie; never blocks. Returns how many are still
// running.
size_t reap_spawned();

}  // namespace cx
