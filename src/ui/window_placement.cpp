/*
 * Converts the main window's placement between its stored 10-byte little-endian form and a struct,
 * reads it from a live window, and puts it back on the screens present now. encode_placement and
 * decode_placement are inverses for every field they carry. capture_placement starts from the
 * previously stored value, so a window that is not in its normal state keeps its last normal
 * rectangle. restore_placement collects the screens' work areas, primary first, and passes the
 * stored rectangle through fit_on_screens before setGeometry.
 */
#include "ui/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace cx {
namespace {

// Reads the two bytes at `at` as little-endian, so bytes 0x34 0x12 give 0x1234; the caller keeps
// at + 1 inside the blob, and each byte goes through uint8_t first so a char with its high bit set
// is not sign-extended.
uint16_t u16_at(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

void put_u16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

// Saturates instead of wrapping: a window at x = 40000 is stored as 32767, and a width of 70000 as
// 65535.
int16_t clamp16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
uint16_t clamp_u16(int v) { return static_cast<uint16_t>(std::clamp(v, 0, 65535)); }

}  // namespace

WindowPlacement decode_placement(std::string_view blob) {
  WindowPlacement p;
  if (blob.size() != kPlacementSize) return p;
  // The unsigned field is reinterpreted as signed, so 0xFFF6 reads as -10 and positions left of or
  // above the primary screen survive the round trip.
  p.x = static_cast<int16_t>(u16_at(blob, 0));
  p.y = static_cast<int16_t>(u16_at(blob, 2));
  p.width = u16_at(blob, 4);
  p.height = u16_at(blob, 6);
  // Only byte 8 holds flags; byte 9 is not read, and flag bits other than the two known ones are
  // ignored.
  const auto flags = static_cast<uint8_t>(blob[8]);
  p.maximized = (flags & kPlacementMaximized) != 0;
  p.hidden_in_tray = (flags & kPlacementHiddenInTray) != 0;
  return p;
}

std::string encode_placement(const WindowPlacement& p) {
  std::string out;
  out.reserve(kPlacementSize);
  put_u16(out, static_cast<uint16_t>(p.x));
  put_u16(out, static_cast<uint16_t>(p.y));
  put_u16(out, p.width);
  put_u16(out, p.height);
  out.push_back(static_cast<char>((p.maximized ? kPlacementMaximized : 0) |
                                  (p.hidden_in_tray ? kPlacementHiddenInTray : 0)));
  // Pads the result to kPlacementSize with a zero byte that decode_placement never reads.
  out.push_back('\0');
  return out;
}

WindowPlacement capture_placement(const QWidget& window, bool hidden_in_tray, const WindowPlacement& previous) {
  WindowPlacement p = previous;
  // A hidden window keeps the state it had; isMaximized() reads that state.
  p.maximized = window.isMaximized();
  p.hidden_in_tray = hidden_in_tray;
  // A minimised window's geometry is not taken either, so restoring it does not bring back a
  // rectangle the user never saw.
  if (!p.maximized && !hidden_in_tray && !window.isMinimized()) {
    // The inside, not the frame: a frame position handed to a window not yet
    // mapped is placed before the frame's size is known, and under some
    // window managers the window then rises by its title bar on every start.
    // The inside is what setGeometry() puts back exactly.
    const QRect inside = window.geometry();
    p.x = clamp16(inside.x());
    p.y = clamp16(inside.y());
    p.width = clamp_u16(inside.width());
    p.height = clamp_u16(inside.height());
  }
  return p;
}

QRect fit_on_screens(const QRect& wanted, const QList<QRect>& available) {
  // An empty `wanted`, such as one with zero width, comes back untouched, as it does when no
  // screens are known.
  if (available.isEmpty() || wanted.isEmpty()) return wanted;
  QRect screen = available.front();
  // best starts at 0, so a rectangle that overlaps no screen keeps the first entry, which
  // restore_placement fills with the primary screen.
  qint64 best = 0;
  for (const QRect& a : available) {
    const QRect common = a.intersected(wanted);
    const qint64 area = common.isEmpty() ? 0 : qint64{common.width()} * common.height();
    if (area > best) {
      best = area;
      screen = a;
    }
  }
  // The allowance is 24 or a quarter of the screen height if that is smaller; on a 1920x1040 work
  // area at 0,0 with a wanted height of 1200, top is 24, height becomes 1016 and y is clamped to
  // exactly 24.
  const int top = screen.top() + std::min(kTitleAllowance, screen.height() / 4);
  const int width = std::min(wanted.width(), screen.width());
  const int height = std::min(wanted.height(), screen.bottom() + 1 - top);
  // width is at most the screen width, so the upper bound is never below screen.left() and
  // std::clamp gets a valid range; the same holds for y because height fits below top.
  const int x = std::clamp(wanted.x(), screen.left(), screen.right() + 1 - width);
  const int y = std::clamp(wanted.y(), top, screen.bottom() + 1 - height);
  return {x, y, width, height};
}

void restore_placement(QWidget& window, const WindowPlacement& p) {
  // A zero width or height means no normal rectangle is stored: the geometry is left as it is, but
  // the maximised flag is still applied.
  if (p.width != 0 && p.height != 0) {
    QList<QRect> available;
    // The primary screen goes first so that fit_on_screens falls back to it.
    if (QScreen* primary = QGuiApplication::primaryScreen()) available.push_back(primary->availableGeometry());
    for (QScreen* s : QGuiApplication::screens()) {
      if (s != QGuiApplication::primaryScreen()) available.push_back(s->availableGeometry());
    }
    window.setGeometry(fit_on_screens(QRect(p.x, p.y, p.width, p.height), available));
  }
  // OR-ing into the current state keeps any other state flags the window already has.
  if (p.maximized) window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

}  // namespace cx
