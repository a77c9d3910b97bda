#include "platform/terminal.h"

#include <unistd.h>

namespace cx {

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace cx
