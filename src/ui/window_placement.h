// The main window's stored placement (`mainwnd`, 10 bytes): x and y of the
// normal window's inside, without the frame the window manager adds (signed
// 16-bit), its width and height (unsigned 16-bit),
// little-endian, then a flag byte: bit 0 maximised, bit 2 hidden in the
// tray. All zeros (the default) means nothing stored yet.
#pragma once

#include <QList>
#include <QRect>
#include <cstdint>
#include <string>
#include <string_view>

class QWidget;

namespace cx {

inline constexpr size_t kPlacementSize = 10;
inline constexpr uint8_t kPlacementMaximized = 0x01;
inline constexpr uint8_t kPlacementHiddenInTray = 0x04;

struct WindowPlacement {
  int16_t x = 0, y = 0;
  uint16_t width = 0, height = 0;  // 0: no normal rectangle stored
  bool maximized = false;
  bool hidden_in_tray = false;
  friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

// A blob of another size reads as nothing stored.
WindowPlacement decode_placement(std::string_view blob);
std::string encode_placement(const WindowPlacement& p);

// The window as it is now. The rectangle is taken only in the normal state
// (visible or boss-hidden, not maximised, minimised or hidden in the tray);
// otherwise the one of `previous` is kept, so that a restore brings back the
// normal window the user had.
WindowPlacement capture_placement(const QWidget& window, bool hidden_in_tray, const WindowPlacement& previous);

// Room kept above a restored window's inside for the title bar, whose
// height is known only once the window manager has framed the window.
inline constexpr int kTitleAllowance = 24;

// The rectangle of a restored window on the screens there are now
// (`available`: their work areas, the primary first): on the screen it
// overlaps most, else on the primary, shrunk to fit and moved inside with
// its title bar reachable. Nothing to fit on: `wanted` as it is.
QRect fit_on_screens(const QRect& wanted, const QList<QRect>& available);

// Gives a window not yet shown the stored rectangle and maximised state;
// showing it is the caller's choice.
void restore_placement(QWidget& window, const WindowPlacement& p);

}  // namespace cx
