#pragma once

namespace cx {

// Whether standard error is a terminal (progress bars are drawn only there).
bool stderr_is_terminal();

}  // namespace cx
