#include "ui/toolkit_style.h"

#include <QApplication>
#include <QProxyStyle>

namespace cx {
namespace {

class ToolkitStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == QStyle::SH_ToolTip_WakeUpDelay) return kTipWakeUpMs;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

}  // namespace

void apply_toolkit_style(QApplication& app) {
  // QProxyStyle() wraps the platform's default style; the application owns it.
  app.setStyle(new ToolkitStyle());
}

}  // namespace cx
