/*
 * Supplies the pictures behind status icons. It can cut a picture file into equal-width images,
 * with magenta made transparent, or draw ten 16-pixel icons in code. status_icon_index maps a
 * torrent row's state and completeness to an index into that ten-icon set. The index order in
 * builtin_status_icons and the numbers returned by status_icon_index must stay in step.
 */
#include "ui/image_strip.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace cx {
namespace {

constexpr int kIconSize = 16;

enum class Glyph { kDown, kUp, kStop, kPause, kBang, kCheck };

// Every icon is a filled circle with a darker outline and a white glyph on top. With warn set, a
// small red dot is added over the lower right corner, which marks the tracker-failure variants.
QPixmap draw_icon(QColor colour, Glyph glyph, bool warn = false) {
  QPixmap pm(kIconSize, kIconSize);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(colour.darker(140));
  p.setBrush(colour);
  // The 1.5-pixel inset keeps the outline and its antialiasing inside the 16-pixel square.
  p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  QPainterPath path;
  switch (glyph) {
    case Glyph::kDown:
      path.addPolygon(QPolygonF({{6, 4}, {10, 4}, {10, 8}, {12, 8}, {8, 12.5}, {4, 8}, {6, 8}}));
      break;
    case Glyph::kUp:
      path.addPolygon(QPolygonF({{6, 12}, {10, 12}, {10, 8}, {12, 8}, {8, 3.5}, {4, 8}, {6, 8}}));
      break;
    case Glyph::kStop:
      path.addRect(QRectF(5, 5, 6, 6));
      break;
    case Glyph::kPause:
      path.addRect(QRectF(5, 4.5, 2.2, 7));
      path.addRect(QRectF(8.8, 4.5, 2.2, 7));
      break;
    case Glyph::kBang:
      path.addRect(QRectF(7, 3.5, 2, 6));
      path.addRect(QRectF(7, 10.5, 2, 2));
      break;
    case Glyph::kCheck:
      path.addPolygon(QPolygonF({{4, 8}, {5.5, 6.5}, {7, 8.5}, {10.5, 4.5}, {12, 6}, {7, 11.5}}));
      break;
  }
  p.drawPath(path);
  // The warning dot is drawn after the glyph so that it sits over it.
  if (warn) {
    p.setPen(QColor(120, 0, 0));
    p.setBrush(QColor(230, 40, 40));
    p.drawEllipse(QRectF(9.5, 9.5, 6, 6));
  }
  return pm;
}

// Either flag counts: a row with progress_permille at 1000 is complete even when `complete` is
// false.
bool is_complete(const TorrentRow& r) { return r.complete || r.progress_permille >= 1000; }

}  // namespace

std::vector<QPixmap> load_image_strip(const QString& file, int image_width) {
  std::vector<QPixmap> images;
  QImage strip;
  if (image_width <= 0 || !strip.load(file) || strip.width() < image_width) return images;
  // ARGB32 makes each scan line an array of QRgb, one per pixel, which the loop below writes in
  // place; the conversion also gives magenta pixels an alpha channel to clear.
  strip = strip.convertToFormat(QImage::Format_ARGB32);
  const QRgb magenta = qRgb(255, 0, 255);
  for (int y = 0; y < strip.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
    // Only the colour bits are compared, so a magenta pixel becomes fully transparent whatever
    // alpha it had.
    for (int x = 0; x < strip.width(); ++x)
      if ((line[x] & 0xFFFFFF) == (magenta & 0xFFFFFF)) line[x] = qRgba(0, 0, 0, 0);
  }
  // Slices are taken left to right, and columns past the last whole slice are dropped. For
  // example, a 70-pixel strip with image_width 16 gives 4 images at x = 0, 16, 32 and 48, and its
  // last 6 columns go unused.
  for (int x = 0; x + image_width <= strip.width(); x += image_width)
    images.push_back(QPixmap::fromImage(strip.copy(x, 0, image_width, strip.height())));
  return images;
}

std::vector<QPixmap> builtin_status_icons() {
  const QColor blue(60, 120, 210), green(60, 160, 60), grey(150, 150, 150), orange(235, 160, 40), red(210, 50, 50);
  return {
      draw_icon(blue, Glyph::kDown),         // 0 started, incomplete
      draw_icon(green, Glyph::kUp),          // 1 started, complete
      draw_icon(grey, Glyph::kStop),         // 2 checking or stopped
      draw_icon(orange, Glyph::kPause),      // 3 paused
      draw_icon(blue, Glyph::kDown, true),   // 4 trackers failing, incomplete
      draw_icon(green, Glyph::kUp, true),    // 5 trackers failing, complete
      draw_icon(red, Glyph::kBang),          // 6 error
      draw_icon(green, Glyph::kCheck),       // 7 finished
      draw_icon(grey, Glyph::kDown),         // 8 queued, incomplete
      draw_icon(grey, Glyph::kUp),           // 9 queued, complete
  };
}

// The state decides first and completeness only chooses between paired icons. For example,
// kSeeding with every tracker failing and complete gives 5, while kQueued and incomplete gives 8.
// States with no case of their own give 7 when complete, else 2.
int status_icon_index(const TorrentRow& r) {
  const bool complete = is_complete(r);
  switch (r.state) {
    case TorrentState::kError: return 6;
    case TorrentState::kChecking:
    case TorrentState::kQueuedCheck: return 2;
    case TorrentState::kPaused: return 3;
    case TorrentState::kDownloading:
    case TorrentState::kSeeding:
      if (r.all_trackers_failing) return complete ? 5 : 4;
      return complete ? 1 : 0;
    case TorrentState::kQueued: return complete ? 9 : 8;
    default: return complete ? 7 : 2;
  }
}

}  // namespace cx
