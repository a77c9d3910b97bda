/*
 * Shows and edits a 7x24 table of schedule modes 0 to 2 in nine rows: seven day rows of hour
 * cells, a row for the hover text and a legend. week_grid_hit maps a mouse point to a cell and
 * cell_rect maps a cell to pixels. A press cycles the clicked cell and keeps its new value in
 * painting_, so dragging with the button held paints that value onto other cells until release.
 * Every edit goes through set_cell, which repaints and emits table_changed only when a byte
 * changes; set_table repaints without emitting.
 */
#include "ui/week_grid_widget.h"

#include <QMouseEvent>
#include <QPainter>

#include "foundation/format.h"
#include "ui/ui_text.h"

namespace cx {
namespace {

constexpr int kRows = 9;
constexpr int kHoverRow = 7;
constexpr int kLegendRow = 8;
constexpr int kLabelMargin = 24;
constexpr uint8_t kModes = 3;

constexpr size_t kStrShortDays = 482, kStrFullSpeed = 493, kStrLimited = 494, kStrTurnOff = 495;
// Monday first.
constexpr size_t kStrLongDays[kWeekDays] = {484, 488, 489, 487, 483, 485, 486};

QColor mode_color(uint8_t mode, bool enabled) {
  static const QColor on[kModes] = {QColor(0, 168, 0), QColor(141, 206, 141), QColor(255, 255, 255)};
  static const QColor off[kModes] = {QColor(84, 84, 84), QColor(142, 142, 142), QColor(187, 187, 187)};
  // A mode out of range takes mode 0's colour.
  return (enabled ? on : off)[mode < kModes ? mode : 0];
}

}  // namespace

std::optional<WeekCell> week_grid_hit(int x, int y, int width, int height) {
  // These guards keep the divisors positive and drop points left of the columns. Width 520, height
  // 200, point (270, 50): hour = 24*250/499 = 12, day = 450/199 = 2, so Wednesday 12:00. Points in
  // the hover or legend rows give day 7 or 8 and are rejected.
  if (x < 20 || width <= 21 || height <= 1 || y < 0) return std::nullopt;
  const int hour = (x * 24 - 480) / (width - 21);
  const int day = y * kRows / (height - 1);
  if (hour < 0 || hour >= kWeekHours || day < 0 || day >= kWeekDays) return std::nullopt;
  return WeekCell{day, hour};
}

QString week_cell_text(WeekCell cell) {
  // The day indexes kStrLongDays, so it must be 0 to 6, as week_grid_hit ensures.
  return qstr(wformat(u"%s, %d:00 - %d:59", u16(ui_text(kStrLongDays[cell.day])), cell.hour, cell.hour));
}

WeekGridWidget::WeekGridWidget(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setFont(QFont(QStringLiteral("Tahoma"), 8));
  setMinimumSize(300, 120);
}

void WeekGridWidget::set_table(const Table& table) {
  for (size_t i = 0; i < table.size(); ++i) table_[i] = table[i] < kModes ? table[i] : 0;
  update();
}

QString WeekGridWidget::hover_text() const {
  return (hover_ && isEnabled()) ? week_cell_text(*hover_) : QString();
}

QRect WeekGridWidget::cell_rect(WeekCell cell) const {
  const int w = width(), h = height();
  // Columns share w-25 pixels among 24 hours after the 24-pixel margin: at width 520, hour 0 spans
  // x 24 to 44.
  const int left = cell.hour * (w - 25) / 24 + kLabelMargin;
  const int right = (cell.hour + 1) * (w - 25) / 24 + kLabelMargin;
  const int top = cell.day * h / kRows;
  const int bottom = (cell.day + 1) * h / kRows;
  return QRect(left, top, right - left, bottom - top);
}

void WeekGridWidget::set_cell(WeekCell cell, uint8_t value) {
  uint8_t& b = table_[static_cast<size_t>(cell.day * kWeekHours + cell.hour)];
  // The early return means a drag over cells that already hold the painted value neither repaints
  // nor signals.
  if (b == value) return;
  b = value;
  update();
  emit table_changed();
}

void WeekGridWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool enabled = isEnabled();
  const QColor label = enabled ? QColor(Qt::black) : QColor(128, 128, 128);
  const int row_h = height() / kRows;
  p.fillRect(rect(), palette().window());
  // Read at each paint; if the list has fewer than seven names, the remaining days get no label.
  const std::vector<QString> days = ui_text_list(kStrShortDays);
  for (int d = 0; d < kWeekDays; ++d) {
    p.setPen(label);
    if (static_cast<size_t>(d) < days.size()) {
      p.drawText(QRect(0, d * height() / kRows, kLabelMargin, row_h), Qt::AlignVCenter | Qt::AlignLeft, days[d]);
    }
    for (int h = 0; h < kWeekHours; ++h) {
      const WeekCell cell{d, h};
      QColor c = mode_color(table_[static_cast<size_t>(d * kWeekHours + h)], enabled);
      // lighter() leaves white unchanged, so a hovered turned-off cell gets a pale green tint to
      // show the hover instead.
      if (enabled && hover_ == cell) c = c.lighter(125);
      if (enabled && hover_ == cell && c == QColor(255, 255, 255)) c = QColor(230, 240, 230);
      const QRect r = cell_rect(cell);
      p.fillRect(r, c);
      p.setPen(QColor(128, 128, 128));
      // The -1 keeps the outline inside the cell's own rectangle, so neighbours do not draw over
      // each other.
      p.drawRect(r.adjusted(0, 0, -1, -1));
    }
  }
  p.setPen(label);
  p.drawText(QRect(kLabelMargin, kHoverRow * height() / kRows, width() - kLabelMargin, row_h),
             Qt::AlignVCenter | Qt::AlignLeft, hover_text());
  // The legend: three framed boxes with their names.
  const size_t names[kModes] = {kStrFullSpeed, kStrLimited, kStrTurnOff};
  int x = kLabelMargin;
  const int y = kLegendRow * height() / kRows + 2;
  // The box shrinks with the row but never below 6 pixels.
  const int box = std::max(6, row_h - 6);
  for (uint8_t m = 0; m < kModes; ++m) {
    const QRect r(x, y, box, box);
    p.fillRect(r, mode_color(m, enabled));
    p.setPen(QColor(Qt::black));
    p.drawRect(r);
    const QString name = ui_text(names[m]);
    p.setPen(label);
    p.drawText(QPoint(x + box + 4, y + box - 1), name);
    // The next box starts after this box, a 4-pixel gap, the name's width and 16 pixels of space.
    x += box + 4 + p.fontMetrics().horizontalAdvance(name) + 16;
  }
}

void WeekGridWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint pos = event->position().toPoint();
  const std::optional<WeekCell> cell = week_grid_hit(pos.x(), pos.y(), width(), height());
  if (!cell) return;
  // The press cycles 0 to 1 to 2 to 0: a cell at 2 becomes 0, and 0 is then what a drag paints.
  const uint8_t next = static_cast<uint8_t>((table_[static_cast<size_t>(cell->day * kWeekHours + cell->hour)] + 1) % kModes);
  painting_ = next;
  set_cell(*cell, next);
}

void WeekGridWidget::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const std::optional<WeekCell> cell = week_grid_hit(pos.x(), pos.y(), width(), height());
  // Repainting only on a change of cell keeps plain mouse movement within one cell from redrawing
  // the grid.
  if (cell != hover_) {
    hover_ = cell;
    update();
  }
  // Leaving the grid while the button is held paints nothing there but keeps painting_, so coming
  // back in goes on painting.
  if (painting_ && cell && (event->buttons() & Qt::LeftButton)) set_cell(*cell, *painting_);
}

void WeekGridWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) painting_.reset();
}

void WeekGridWidget::leaveEvent(QEvent*) {
  hover_.reset();
  update();
}

}  // namespace cx
