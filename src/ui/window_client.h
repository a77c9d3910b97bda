// The client with its window: the application core driven by the Qt event
// loop, the main window fed by the session's updates, and a host that asks
// its questions in non-modal boxes.
#pragma once

#include "app/headless.h"

namespace cx {

// True when a display is there for a window ($DISPLAY or $WAYLAND_DISPLAY).
bool display_available();

struct WindowStart {
  bool start_hidden = false;  // "/MINIMIZED": the window starts hidden in the tray
  bool automation = false;    // "/AUTOMATION": hidden, and no tray icon
};

// The process exit status.
int run_window(const HeadlessOptions& options, WindowStart start, int argc, char** argv);

}  // namespace cx
