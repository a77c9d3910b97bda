// A whole-number box bound to an integer setting: a spin box whose range is
// the one the setting checker allows, so that a value the rest of the
// program refuses (a negative rate, a port past 65535) cannot be typed.
// `blank_zero` boxes show 0 as an empty box and take an empty box as 0.
#pragma once

#include <QSpinBox>

#include "config/settings.h"

namespace cx {

class NumberBox : public QSpinBox {
 public:
  NumberBox(SettingId id, bool blank_zero, QWidget* parent = nullptr);

  SettingId setting() const { return id_; }
  // The typed text as the setting checker reads it ("0" for an empty
  // blank-when-0 box).
  QString typed() const;

 protected:
  QString textFromValue(int value) const override;
  int valueFromText(const QString& text) const override;
  QValidator::State validate(QString& text, int& pos) const override;

 private:
  SettingId id_;
  bool blank_zero_;
};

}  // namespace cx
