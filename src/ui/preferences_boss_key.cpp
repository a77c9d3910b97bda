/*
 * Maps Qt key codes to the virtual key numbers that the boss-key setting stores, and back, and
 * turns a packed value into display text. BossKeyEdit packs each accepted key press with its
 * modifier bits, normalizes it through set_value, shows its text and emits value_changed; keys
 * with no virtual number are ignored and leave the previous value.
 */
#include "ui/preferences_boss_key.h"

#include <QKeyEvent>

namespace cx {
namespace {

struct KeyPair {
  int qt;
  uint8_t vk;
};
// Keys outside the letter, digit and F-key runs; both lookups scan this table and take the first
// match.
constexpr KeyPair kOtherKeys[] = {
    {Qt::Key_Pause, 0x13},   {Qt::Key_Space, 0x20}, {Qt::Key_PageUp, 0x21}, {Qt::Key_PageDown, 0x22},
    {Qt::Key_End, 0x23},     {Qt::Key_Home, 0x24},  {Qt::Key_Left, 0x25},   {Qt::Key_Up, 0x26},
    {Qt::Key_Right, 0x27},   {Qt::Key_Down, 0x28},  {Qt::Key_Insert, 0x2D}, {Qt::Key_Delete, 0x2E},
    {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09}, {Qt::Key_Return, 0x0D}, {Qt::Key_Escape, 0x1B},
};
constexpr int32_t kModifierBits = kBossShift | kBossCtrl | kBossAlt;

}  // namespace

uint8_t virtual_key_of(int qt_key) {
  if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) return static_cast<uint8_t>('A' + (qt_key - Qt::Key_A));
  if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) return static_cast<uint8_t>('0' + (qt_key - Qt::Key_0));
  // F-keys: Qt::Key_F5 becomes 0x70 + 4 = 0x74, and F24 the top value 0x87.
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F24) return static_cast<uint8_t>(0x70 + (qt_key - Qt::Key_F1));
  for (const KeyPair& k : kOtherKeys) {
    if (k.qt == qt_key) return k.vk;
  }
  return 0;
}

int qt_key_of(uint8_t vk) {
  if (vk >= 'A' && vk <= 'Z') return Qt::Key_A + (vk - 'A');
  if (vk >= '0' && vk <= '9') return Qt::Key_0 + (vk - '0');
  if (vk >= 0x70 && vk <= 0x87) return Qt::Key_F1 + (vk - 0x70);
  for (const KeyPair& k : kOtherKeys) {
    if (k.vk == vk) return k.qt;
  }
  return 0;
}

int32_t normalize_boss_key(int32_t value) {
  const int32_t key = value & 0xFF;
  if (key == 0) return 0;
  const int32_t mods = value & kModifierBits;
  // Example: 0x142, which is Shift with key 0x42, drops Shift and becomes 0x442; Ctrl+Shift
  // (0x300) is kept as is.
  if (mods == 0 || mods == kBossShift) return key | kBossAlt;
  return key | mods;
}

QString boss_key_text(int32_t value) {
  const uint8_t vk = static_cast<uint8_t>(value & 0xFF);
  if (vk == 0) return {};
  QString s;
  if (value & kBossShift) s += QStringLiteral("Shift+");
  if (value & kBossCtrl) s += QStringLiteral("Ctrl+");
  if (value & kBossAlt) s += QStringLiteral("Alt+");
  const int qt = qt_key_of(vk);
  // A virtual number with no Qt key is shown as two-digit hex, e.g. "0x07".
  s += qt != 0 ? QKeySequence(qt).toString(QKeySequence::PortableText) : QStringLiteral("0x%1").arg(vk, 2, 16, QLatin1Char('0'));
  return s;
}

BossKeyEdit::BossKeyEdit(QWidget* parent) : QLineEdit(parent) {
  setObjectName(QStringLiteral("HotKey1"));
  setReadOnly(true);  // typed keys are taken as the combination, never as text
}

void BossKeyEdit::set_value(int32_t value) {
  value_ = normalize_boss_key(value);
  setText(boss_key_text(value_));
}

void BossKeyEdit::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // A modifier pressed alone changes nothing; the combination is taken when a real key arrives
  // while the modifier is held.
  if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta) return;
  const Qt::KeyboardModifiers m = event->modifiers();
  // Backspace or Delete alone clear the key; Tab alone moves the focus on.
  if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && m == Qt::NoModifier) {
    set_value(0);
    emit value_changed();
    return;
  }
  // Tab with Ctrl or Alt does not come here; it falls through and is recorded as a combination.
  if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && (m & ~Qt::ShiftModifier) == Qt::NoModifier) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  const uint8_t vk = virtual_key_of(key);
  if (vk == 0) return;
  // Modifiers are packed as read and then normalized by set_value, so pressing B alone stores
  // Alt+B.
  int32_t v = vk;
  if (m & Qt::ShiftModifier) v |= kBossShift;
  if (m & Qt::ControlModifier) v |= kBossCtrl;
  if (m & Qt::AltModifier) v |= kBossAlt;
  set_value(v);
  emit value_changed();
}

}  // namespace cx
