/*
 * Turns the boss-key setting into an X11 key grab on the root window and reports its presses.
 * register_key maps the virtual key to a keysym and keycode, then grabs it under the chosen
 * modifiers combined with each lock state, and remembers the keycode and modifiers.
 * nativeEventFilter, installed on the application for the object's lifetime, matches incoming XCB
 * key presses against them and emits pressed. A keycode_ of 0 means nothing is grabbed.
 */
#include "ui/tray_boss_key_x11.h"

#include <QGuiApplication>

#include "ui/preferences_boss_key.h"

// After Qt: Xlib's macros (None, Bool, Status) would clash with its names.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace cx {
namespace {

Display* x11_display() {
  // Null when there is no application object or the platform is not X11, for example under
  // Wayland.
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 != nullptr ? x11->display() : nullptr;
}

KeySym keysym_of(uint8_t vk) {
  // Letters map to lowercase keysyms and 0x70 to 0x87 to F1 through F24; anything not listed
  // yields NoSymbol.
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
  switch (vk) {
    case 0x13: return XK_Pause;
    case 0x20: return XK_space;
    case 0x21: return XK_Prior;
    case 0x22: return XK_Next;
    case 0x23: return XK_End;
    case 0x24: return XK_Home;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x2D: return XK_Insert;
    case 0x2E: return XK_Delete;
    default: return NoSymbol;
  }
}

// Caps Lock and Num Lock change the state the server reports; the key is
// grabbed under each of their combinations and they are ignored on receipt.
constexpr unsigned kLockMasks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

GlobalBossKey::GlobalBossKey(QObject* parent) : QObject(parent) {
  if (qGuiApp != nullptr) qGuiApp->installNativeEventFilter(this);
}

GlobalBossKey::~GlobalBossKey() {
  release();
  if (qGuiApp != nullptr) qGuiApp->removeNativeEventFilter(this);
}

bool GlobalBossKey::available() { return x11_display() != nullptr; }

void GlobalBossKey::release() {
  Display* d = x11_display();
  if (d == nullptr || keycode_ == 0) return;
  for (unsigned lock : kLockMasks) XUngrabKey(d, static_cast<int>(keycode_), modifiers_ | lock, DefaultRootWindow(d));
  // Flushes the ungrabs to the server now rather than with the next request.
  XSync(d, False);
  keycode_ = 0;
}

bool GlobalBossKey::register_key(int32_t boss_key) {
  // The old grab goes first, so a failed registration leaves no key grabbed.
  release();
  Display* d = x11_display();
  if (d == nullptr || (boss_key & 0xFF) == 0) return false;
  const KeySym sym = keysym_of(static_cast<uint8_t>(boss_key & 0xFF));
  if (sym == NoSymbol) return false;
  const KeyCode code = XKeysymToKeycode(d, sym);
  if (code == 0) return false;
  unsigned mods = 0;
  if (boss_key & kBossShift) mods |= ShiftMask;
  if (boss_key & kBossCtrl) mods |= ControlMask;
  if (boss_key & kBossAlt) mods |= Mod1Mask;
  for (unsigned lock : kLockMasks) {
    // One grab per lock combination, so the key still fires with Caps Lock or Num Lock on: Ctrl+F5
    // (0x274) becomes four grabs of F5 with ControlMask.
    XGrabKey(d, code, mods | lock, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
  }
  XSync(d, False);
  keycode_ = code;
  modifiers_ = mods;
  return true;
}

bool GlobalBossKey::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (keycode_ == 0 || type != "xcb_generic_event_t") return false;
  const auto* e = static_cast<const xcb_generic_event_t*>(message);
  // The high bit marks events sent by other clients; masking it keeps those key presses too.
  if ((e->response_type & 0x7F) != XCB_KEY_PRESS) return false;
  const auto* k = static_cast<const xcb_key_press_event_t*>(message);
  // Lock bits are dropped before comparing, matching the four grabs.
  const unsigned state = k->state & (ShiftMask | ControlMask | Mod1Mask);
  if (k->detail != keycode_ || state != modifiers_) return false;
  emit pressed();
  // Returning true consumes the press so Qt does not also deliver it to a window.
  return true;
}

}  // namespace cx
