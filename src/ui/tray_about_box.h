// The About box: a softly moving grey background drawn every 40 ms with
// the icon, the product name, the title line and the About text on it;
// "Close" and "Webpage" below. Clicking the icon plays the chime, from its
// start on every click; closing the box stops it.
#pragma once

#include <QDialog>
#include <QImage>
#include <QTimer>
#include <optional>
#include <vector>

#include "ui/about_chime.h"

namespace cx {

class AboutCanvas : public QWidget {
  Q_OBJECT
 public:
  explicit AboutCanvas(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {400, 260}; }
  // The grey of pixel `wave` (the sum of sines there) at `tick_ms`: 247
  // plus or minus 8.
  static int grey_at(uint8_t wave, int64_t tick_ms);
  // Where the program icon is drawn.
  static QRect icon_rect() { return {10, 10, 32, 32}; }

 signals:
  void icon_clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<uint8_t> waves_;  // one per pixel, built once per size
  QImage frame_;
  QTimer timer_;
};

class SoundPlayer;

class AboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit AboutBox(QWidget* parent = nullptr);
  ~AboutBox() override;

  AboutCanvas* canvas() const { return canvas_; }
  // The chime from its start; false when there is no audio output.
  bool play_chime();
  bool chime_playing() const;
  void done(int result) override;

 signals:
  void webpage_requested();

 private:
  AboutCanvas* canvas_ = nullptr;
  SoundPlayer* player_ = nullptr;
  std::optional<PcmSound> chime_;  // made on the first click
};

}  // namespace cx
