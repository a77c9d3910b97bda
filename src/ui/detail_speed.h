// The Speed page: the last 120 seconds of upload (red) and download
// (green) rates, drawn by hand on a dark background with a frame, grid
// lines at the quarters, the scale in kB/s and the rate limits in force.
#pragma once

#include <QWidget>

#include "session/session_update.h"

namespace cx {

// The graph's top in kB/s: the largest sample of either series, at least
// 1024 bytes per second, rounded up to a whole kB/s.
uint32_t speed_scale_kb(const SpeedHistory& h);
// The y of a sample in a plot `height` pixels high whose top is `scale_kb`
// (0 at the bottom, height at the top; clamped).
int speed_sample_height(uint32_t bytes_per_second, uint32_t scale_kb, int height);

class SpeedGraph : public QWidget {
  Q_OBJECT
 public:
  explicit SpeedGraph(QWidget* parent = nullptr);
  void set_history(const SpeedHistory& h);
  // The global limits in force (bytes per second, 0 none): drawn as dashed
  // lines in the series' colours when they fall inside the scale.
  void set_limits(uint32_t upload, uint32_t download);
  const SpeedHistory& history() const { return history_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SpeedHistory history_;
  uint32_t upload_limit_ = 0, download_limit_ = 0;
};

}  // namespace cx
