// The About box: a softly moving grey background drawn every 40 ms with
// the icon, the product name, the title line and the About text on it;
// "Close" and "Webpage" below.
#pragma once

#include <QDialog>
#include <QImage>
#include <QTimer>
#include <vector>

namespace cx {

class AboutCanvas : public QWidget {
  Q_OBJECT
 public:
  explicit AboutCanvas(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {400, 260}; }
  // The grey of pixel `wave` (the sum of sines there) at `tick_ms`: 247
  // plus or minus 8.
  static int grey_at(uint8_t wave, int64_t tick_ms);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<uint8_t> waves_;  // one per pixel, built once per size
  QImage frame_;
  QTimer timer_;
};

class AboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit AboutBox(QWidget* parent = nullptr);

 signals:
  void webpage_requested();
};

}  // namespace cx
