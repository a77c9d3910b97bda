// The built-in tracker's page: one row per torrent it tracks.
#pragma once

#include <QWidget>

#include "session/session_update.h"
#include "ui/detail_table.h"

namespace cx {

// Column numbers, which are also indexes into the cpp's column table; kTrackColumnCount is the
// number of columns and not a column.
enum TrackerColumn : int { kTrackName, kTrackStatus, kTrackSeeds, kTrackPeers, kTrackAnnounces, kTrackScrapes, kTrackCompleted, kTrackColumnCount };

class TrackerListModel : public DetailTableModel {
  Q_OBJECT
 public:
  explicit TrackerListModel(QObject* parent = nullptr);
  void set_rows(std::vector<BuiltinTrackerRow> rows);
  int rowCount(const QModelIndex& parent = {}) const override;
  QString cell(int row, int column) const override;
  QVariant sort_key(int row, int column) const override;
  // Seeds through completed hold counts; name and status do not.
  bool numeric(int column) const override { return column >= kTrackSeeds; }

 private:
  std::vector<BuiltinTrackerRow> rows_;
};

class TrackerPage : public QWidget {
  Q_OBJECT
 public:
  explicit TrackerPage(QWidget* parent = nullptr);
  // The rows are taken by reference and set_rows gets its own copy, so the caller's vector is left
  // as it was.
  void set_torrents(const std::vector<BuiltinTrackerRow>& rows) { model_->set_rows(rows); }
  TrackerListModel* model() const { return model_; }
  DetailListView* view() const { return view_; }

 private:
  // Both are created with the page as parent in the constructor.
  TrackerListModel* model_;
  DetailListView* view_;
};

}  // namespace cx
