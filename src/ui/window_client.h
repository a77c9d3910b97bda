// The client with its window: the application core driven by the Qt event
// loop, the main window fed by the session's updates, and a host that asks
// its questions in non-modal boxes.
#pragma once

#include "app/headless.h"

namespace cx {

// True when a display is there for a window ($DISPLAY or $WAYLAND_DISPLAY).
bool display_available();

// The process exit status. `minimized`: start with the window minimised.
int run_window(const HeadlessOptions& options, bool minimized, int argc, char** argv);

}  // namespace cx
