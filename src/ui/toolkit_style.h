// The application-wide look of the window's toolkit: tool tips appear once
// the pointer has rested 750 ms and stay 4 s (kTipShowMs, for the tips the
// lists show themselves).
#pragma once

class QApplication;

namespace cx {

inline constexpr int kTipWakeUpMs = 750;
inline constexpr int kTipShowMs = 4000;

// Wraps the application's current style; call once after the QApplication
// exists.
void apply_toolkit_style(QApplication& app);

}  // namespace cx
