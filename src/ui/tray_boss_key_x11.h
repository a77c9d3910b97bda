// The boss key as a system-wide hot key. On X11 the key is grabbed on the
// root window, so it reaches the program whichever window has the focus;
// Wayland gives programs no such grab, and there (or without a display
// server connection) registering fails and the key works only while a
// window of the program has the focus.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>

namespace cx {

class GlobalBossKey : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT
 public:
  explicit GlobalBossKey(QObject* parent = nullptr);
  ~GlobalBossKey() override;

  // Grabs `boss_key` (virtual key and 0x100 Shift, 0x200 Ctrl, 0x400 Alt),
  // releasing the previous one; 0 only releases. False when there is no X11
  // connection or the key could not be grabbed.
  bool register_key(int32_t boss_key);
  // True when the platform offers system-wide keys at all (X11).
  static bool available();

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 signals:
  void pressed();

 private:
  void release();

  unsigned keycode_ = 0;
  unsigned modifiers_ = 0;
};

}  // namespace cx
