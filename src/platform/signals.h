// Termination requests from outside the process (SIGTERM, SIGINT): they only
// set a flag that the program's own loop reads, so shutting down stays an
// orderly step of that loop.
#pragma once

namespace cx {

void install_stop_signals();
bool stop_requested();

}  // namespace cx
