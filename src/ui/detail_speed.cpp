/*
 * Draws the Speed page by hand. set_history and set_limits store new values and ask for a repaint
 * only when something differs. paintEvent lays out a plot rectangle inside fixed margins and draws
 * the frame, the quarter grid and the labels. It then draws the dashed limit lines and the two
 * series. Both are scaled by speed_scale_kb and mapped to pixels by speed_sample_height, so the
 * lines and the scale label always agree.
 */
#include "ui/detail_speed.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/ui_text.h"

namespace cx {
namespace {

// String-table id of the caption drawn under the time axis.
constexpr size_t kStrTimeStep = 265;
constexpr QColor kBackground(0, 0, 64), kFrame(192, 192, 255), kUpload(255, 0, 0), kDownload(0, 255, 0);
// Margins around the plot in pixels: the left margin holds the scale labels and the rotated unit,
// and the bottom margin holds the time caption.
constexpr int kLeft = 46, kRight = 10, kTop = 10, kBottom = 22;

}  // namespace

uint32_t speed_scale_kb(const SpeedHistory& h) {
  // Starting at 1024 keeps the scale at 1 kB/s or more, even for an idle history.
  uint32_t top = 1024;
  for (size_t i = 0; i < SpeedHistory::kSamples; ++i) top = std::max({top, h.up[i], h.down[i]});
  // Rounds up to whole kB/s in 64 bits, so a sample near the uint32 maximum cannot overflow. For
  // example, a largest sample of 1500 gives (1500 + 1023) / 1024 = 2.
  return static_cast<uint32_t>((uint64_t{top} + 1023) / 1024);
}

int speed_sample_height(uint32_t bytes_per_second, uint32_t scale_kb, int height) {
  if (scale_kb == 0 || height <= 0) return 0;
  // For example, 512 B/s at a scale of 2 kB/s in 100 pixels gives 512 * 100 / 2048 = 25 pixels.
  // The 64-bit product cannot overflow.
  const uint64_t h = uint64_t{bytes_per_second} * static_cast<uint64_t>(height) / (uint64_t{scale_kb} * 1024);
  // Clamping keeps any rate above the scale at the plot's top.
  return static_cast<int>(std::min<uint64_t>(h, static_cast<uint64_t>(height)));
}

SpeedGraph::SpeedGraph(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(false);
  setMinimumSize(200, 80);
}

void SpeedGraph::set_history(const SpeedHistory& h) {
  // An unchanged history causes no repaint.
  if (h == history_) return;
  history_ = h;
  update();
}

void SpeedGraph::set_limits(uint32_t upload, uint32_t download) {
  if (upload == upload_limit_ && download == download_limit_) return;
  upload_limit_ = upload;
  download_limit_ = download;
  update();
}

void SpeedGraph::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kBackground);
  // Each side is at least 10 pixels, so a squeezed widget still has a plot.
  const QRect plot(kLeft, kTop, std::max(width() - kLeft - kRight, 10), std::max(height() - kTop - kBottom, 10));
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  p.setFont(font);
  p.setPen(kFrame);
  // Shrunk by one pixel so that the frame's right and bottom edges fall inside the plot rectangle.
  p.drawRect(plot.adjusted(0, 0, -1, -1));
  QPen dotted(kFrame, 1, Qt::DotLine);
  p.setPen(dotted);
  for (int q = 1; q < 4; ++q) {
    // Grid lines sit at the quarters. For example, a plot 100 pixels high gets lines at top + 25,
    // + 50 and + 75.
    const int y = plot.top() + plot.height() * q / 4;
    p.drawLine(plot.left() + 1, y, plot.right() - 1, y);
  }
  const uint32_t scale = speed_scale_kb(history_);
  p.setPen(kFrame);
  const QFontMetrics fm(font);
  p.drawText(QRect(0, plot.top() - fm.height() / 2, kLeft - 4, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
             QStringLiteral("%1.0").arg(scale));
  p.drawText(QRect(0, plot.bottom() - fm.height() / 2, kLeft - 4, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
             QStringLiteral("0.0"));
  p.drawText(QRect(plot.left(), plot.bottom() + 3, plot.width(), kBottom - 3), Qt::AlignHCenter | Qt::AlignTop,
             ui_text(kStrTimeStep));
  p.save();
  // The unit label is drawn rotated, centred on the plot's middle, 12 pixels from the widget's
  // left edge.
  p.translate(12, plot.center().y());
  p.rotate(-90);
  p.drawText(QRect(-plot.height() / 2, -fm.height() / 2, plot.height(), fm.height()), Qt::AlignCenter,
             QStringLiteral("kB / s"));
  p.restore();
  // Clipping keeps the series and limit lines from drawing over the frame.
  p.setClipRect(plot.adjusted(1, 1, -1, -1));
  // The two frame pixels are excluded, so the full scale reaches exactly the inside of the frame.
  const int inner = plot.height() - 2;
  const auto series = [&](const QColor& colour, auto sample_at) {
    QPainterPath path;
    for (size_t i = 0; i < SpeedHistory::kSamples; ++i) {
      // Samples spread evenly from left + 1 for the first to left + width − 2 for the last, inside
      // the frame.
      const double x = plot.left() + 1 + (plot.width() - 3) * static_cast<double>(i) / (SpeedHistory::kSamples - 1);
      const double y = plot.bottom() - 1 - speed_sample_height(sample_at(i), scale, inner);
      if (i == 0) {
        path.moveTo(x, y);
      } else {
        path.lineTo(x, y);
      }
    }
    p.setPen(QPen(colour, 1));
    p.drawPath(path);
  };
  const auto limit = [&](const QColor& colour, uint32_t rate) {
    // A missing limit (0), or one above the scale that would be clamped to the top, draws nothing.
    if (rate == 0 || rate > uint64_t{scale} * 1024) return;
    const int y = plot.bottom() - 1 - speed_sample_height(rate, scale, inner);
    p.setPen(QPen(colour.darker(130), 1, Qt::DashLine));
    p.drawLine(plot.left() + 1, y, plot.right() - 1, y);
  };
  // Limits are drawn first, so the series lines lie over them.
  limit(kUpload, upload_limit_);
  limit(kDownload, download_limit_);
  series(kUpload, [this](size_t i) { return history_.up_at(i); });
  series(kDownload, [this](size_t i) { return history_.down_at(i); });
}

}  // namespace cx
