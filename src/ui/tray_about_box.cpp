/*
 * Draws the animated About box and runs its chime and buttons. AboutCanvas precomputes one wave
 * value per pixel on each resize. A 40 ms timer repaints, mapping every wave value through a grey
 * ramp that shifts with the clock, and the icon and text are painted over that frame. AboutBox
 * holds the canvas and a SoundPlayer, builds the chime on the first icon click, and stops playback
 * whenever the dialog finishes or is destroyed.
 */
#include "ui/tray_about_box.h"

#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>
#include <numbers>

#include "ui/main_window.h"
#include "ui/sound_player.h"
#include "ui/ui_text.h"

namespace cx {
namespace {

constexpr size_t kStrAboutText = 0, kStrCaption = 32, kStrClose = 33, kStrWebpage = 34;
// 40 ms between repaints, about 25 frames a second.
constexpr int kFrameMs = 40;

int64_t tick_ms() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

AboutCanvas::AboutCanvas(QWidget* parent) : QWidget(parent) {
  // Every pixel is overwritten by the frame, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(&timer_, &QTimer::timeout, this, [this] { update(); });
  timer_.start(kFrameMs);
}

int AboutCanvas::grey_at(uint8_t wave, int64_t tick) {
  // A 256-step ramp around 247 that the tick count shifts along.
  const uint8_t step = static_cast<uint8_t>(wave + static_cast<uint8_t>(tick / 4));
  return 247 + static_cast<int>(std::lround(8.0 * std::sin(step * 2.0 * std::numbers::pi / 256.0)));
}

void AboutCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && icon_rect().contains(event->position().toPoint())) emit icon_clicked();
  QWidget::mousePressEvent(event);
}

void AboutCanvas::resizeEvent(QResizeEvent*) {
  const int w = width(), h = height();
  waves_.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Four sines each in -1..1 sum to -4..4, so 128 + 31 * v stays within 4..252 and fits
      // uint8_t.
      const double v = std::sin(x / 16.0) + std::sin(y / 8.0) + std::sin((x + y) / 16.0) +
                       std::sin(std::sqrt(static_cast<double>(x * x + y * y)) / 8.0);
      waves_[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::lround(128.0 + 31.0 * v));
    }
  }
  frame_ = QImage(w, h, QImage::Format_RGB32);
}

void AboutCanvas::paintEvent(QPaintEvent*) {
  const int w = width(), h = height();
  // frame_ is null until the first resize has built it and waves_, so nothing is drawn before
  // that.
  if (frame_.isNull()) return;
  int ramp[256];
  const int64_t now = tick_ms();
  // The ramp is computed once per frame for all 256 wave values instead of once per pixel.
  for (int i = 0; i < 256; ++i) ramp[i] = grey_at(static_cast<uint8_t>(i), now);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(frame_.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const int g = ramp[waves_[static_cast<size_t>(y) * w + x]];
      line[x] = qRgb(g, g, g);
    }
  }
  QPainter p(this);
  p.drawImage(0, 0, frame_);
  p.setPen(QColor(128, 128, 128));
  // A grey and a white line along the bottom edge separate the canvas from the buttons below.
  p.drawLine(0, h - 2, w, h - 2);
  p.setPen(Qt::white);
  p.drawLine(0, h - 1, w, h - 1);
  QIcon icon = QApplication::windowIcon();
  // Falls back to a standard style icon when the application has no window icon.
  if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_ArrowDown);
  p.drawPixmap(icon_rect().topLeft(), icon.pixmap(icon_rect().size()));
  QFont name(QStringLiteral("Tahoma"), 24, QFont::Bold);
  p.setFont(name);
  p.setPen(QColor(108, 138, 49));
  p.drawText(QRect(50, 10, w - 60, 40), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Corvexia"));
  QFont title(QStringLiteral("Tahoma"), 11, QFont::Bold);
  p.setFont(title);
  p.setPen(QColor(144, 144, 144));
  p.drawText(QRect(10, 50, w - 20, 24), Qt::AlignLeft | Qt::AlignTop, main_window_title());
  p.setFont(QFont(QStringLiteral("Tahoma"), 9));
  p.setPen(Qt::black);
  p.drawText(QRect(10, 80, w - 20, h - 90), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
             ui_text(kStrAboutText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
  setWindowTitle(ui_text(kStrCaption));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  canvas_ = new AboutCanvas(this);
  layout->addWidget(canvas_, 1);
  player_ = new SoundPlayer(this);
  connect(canvas_, &AboutCanvas::icon_clicked, this, [this] { play_chime(); });
  auto* buttons = new QDialogButtonBox;
  QPushButton* web = buttons->addButton(ui_text(kStrWebpage), QDialogButtonBox::ActionRole);
  QPushButton* close = buttons->addButton(ui_text(kStrClose), QDialogButtonBox::RejectRole);
  close->setDefault(true);
  // The box only emits webpage_requested; opening the page is left to whoever connects to it.
  connect(web, &QPushButton::clicked, this, &AboutBox::webpage_requested);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(8, 0, 8, 0);
  row->addWidget(buttons);
  layout->addLayout(row);
  resize(400, 305);
}

// Stops any sound still playing when the box is destroyed without going through done().
AboutBox::~AboutBox() { player_->stop(); }

bool AboutBox::play_chime() {
  // The chime is synthesized only once and reused for later clicks.
  if (!chime_) chime_ = synthesize_about_chime();
  return player_->play(*chime_);
}

bool AboutBox::chime_playing() const { return player_->playing(); }

void AboutBox::done(int result) {
  // Whether closed by a button, by Escape or by accept, the chime stops before the dialog ends.
  player_->stop();
  QDialog::done(result);
}

}  // namespace cx
