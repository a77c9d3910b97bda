// The week grid of the scheduler page: one cell per hour of the week, each
// full speed, limited or turned off. It edits its own copy of the 168 bytes
// of `sched_table`; the preferences write the copy back when applied.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>

namespace cx {

inline constexpr int kWeekDays = 7;
inline constexpr int kWeekHours = 24;
inline constexpr int kWeekCells = kWeekDays * kWeekHours;

struct WeekCell {
  int day = 0;   // 0 Monday .. 6 Sunday
  int hour = 0;  // 0..23
  friend bool operator==(const WeekCell&, const WeekCell&) = default;
};

// The cell under a point of a grid `width` x `height` pixels: nine rows
// (seven days, the hover text, the legend), hour columns right of a label
// margin. Nothing outside the cells.
std::optional<WeekCell> week_grid_hit(int x, int y, int width, int height);
// "Monday, 5:00 - 5:59".
QString week_cell_text(WeekCell cell);

class WeekGridWidget : public QWidget {
  Q_OBJECT
 public:
  explicit WeekGridWidget(QWidget* parent = nullptr);

  using Table = std::array<uint8_t, kWeekCells>;
  const Table& table() const { return table_; }
  // Values above 2 are taken as 0.
  void set_table(const Table& table);
  // The text of row 7: the cell under the pointer, blank when there is none
  // or the grid is disabled (the scheduler is off).
  QString hover_text() const;

  QSize sizeHint() const override { return {520, 200}; }

 signals:
  void table_changed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QRect cell_rect(WeekCell cell) const;
  void set_cell(WeekCell cell, uint8_t value);

  Table table_{};
  std::optional<WeekCell> hover_;
  std::optional<uint8_t> painting_;  // the value a held button paints
};

}  // namespace cx
