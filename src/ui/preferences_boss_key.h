// The boss-key control: a box that takes one key combination. The value is
// the one `boss_key` holds: a virtual key number in the low byte and the
// modifier bits 0x100 Shift, 0x200 Ctrl, 0x400 Alt; 0 is no key.
#pragma once

#include <QLineEdit>
#include <cstdint>

namespace cx {

inline constexpr int32_t kBossShift = 0x100;
inline constexpr int32_t kBossCtrl = 0x200;
inline constexpr int32_t kBossAlt = 0x400;

// A key of Qt's as a virtual key number (letters and digits are their
// upper-case code, F1.. 0x70..); 0 for keys without one.
uint8_t virtual_key_of(int qt_key);
// And back: Qt's key for a virtual key number, 0 when unknown.
int qt_key_of(uint8_t virtual_key);

// A key alone, or with Shift alone, is too easy to press by accident: such
// a combination becomes the key with Alt.
int32_t normalize_boss_key(int32_t value);
// "Ctrl+Alt+B"; empty for 0. Modifier names in the order Shift, Ctrl, Alt.
QString boss_key_text(int32_t value);

class BossKeyEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit BossKeyEdit(QWidget* parent = nullptr);
  int32_t value() const { return value_; }
  void set_value(int32_t value);

 signals:
  void value_changed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int32_t value_ = 0;
};

}  // namespace cx
