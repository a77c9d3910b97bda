/*
 * Narrows an integer setting's 64-bit range to what QSpinBox can hold and, for blank-zero boxes,
 * makes empty text mean 0 in display, parsing, validation and typed().
 */
#include "ui/number_box.h"

#include <algorithm>
#include <limits>

#include "config/setting_check.h"

namespace cx {
namespace {

// Clamps rather than casts, so a setting whose limit lies past the int range gets INT_MIN or
// INT_MAX as the box's limit instead of a wrapped value.
int to_int(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

NumberBox::NumberBox(SettingId id, bool blank_zero, QWidget* parent)
    : QSpinBox(parent), id_(id), blank_zero_(blank_zero) {
  const SettingRange r = setting_range(id);
  setRange(to_int(r.min), to_int(r.max));
  // Invalid text left when the box loses focus reverts to the last good value.
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
}

QString NumberBox::typed() const {
  const QString t = text().trimmed();
  return (blank_zero_ && t.isEmpty()) ? QStringLiteral("0") : t;
}

QString NumberBox::textFromValue(int value) const {
  return (blank_zero_ && value == 0) ? QString() : QString::number(value);
}

int NumberBox::valueFromText(const QString& text) const {
  const QString t = text.trimmed();
  return (blank_zero_ && t.isEmpty()) ? 0 : t.toInt();
}

QValidator::State NumberBox::validate(QString& text, int& pos) const {
  if (blank_zero_ && text.trimmed().isEmpty()) return QValidator::Acceptable;
  return QSpinBox::validate(text, pos);
}

}  // namespace cx
