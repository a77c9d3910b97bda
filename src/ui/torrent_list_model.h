// The torrent list's rows, fed by session updates. The model is never
// reset: a changed row is replaced in place and announced with one
// dataChanged per run of consecutive changed rows, new torrents are
// appended, removed ones taken out. Cells are formatted in data(), so only
// what a view shows is ever turned into text. Order is the proxy's job
// (TorrentSortProxy), so that rows keep their place here between updates.
#pragma once

#include <QAbstractTableModel>
#include <QPixmap>
#include <QSortFilterProxyModel>
#include <span>
#include <unordered_map>
#include <vector>

#include "session/session_update.h"
#include "ui/list_layout.h"

namespace cx {

class TorrentListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // The row's progress in thousandths, for the progress-bar delegate.
  static constexpr int kProgressRole = Qt::UserRole + 1;

  explicit TorrentListModel(QObject* parent = nullptr);

  // Removed ids first, then the rows: known ids replaced, new ones appended.
  void apply(std::span<const TorrentRow> rows, std::span<const TorrentId> removed);
  void apply(const SessionUpdate& update) { apply(update.rows, update.removed); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  const TorrentRow& row_at(int row) const { return rows_[static_cast<size_t>(row)]; }
  // -1 when the id is not in the list.
  int row_of(TorrentId id) const;
  const std::vector<TorrentRow>& rows() const { return rows_; }

  // The status icons shown before the names, in the order of
  // status_icon_index; the built-in ones until set.
  void set_status_icons(std::vector<QPixmap> icons);

  // The column's long name where it has one (for the column chooser).
  static QString column_long_name(int column);
  static QString column_caption(int column);

 private:
  void remove_ids(std::span<const TorrentId> removed);
  void reindex_from(size_t first);

  std::vector<TorrentRow> rows_;
  mutable std::vector<QPixmap> status_icons_;  // made on first use (needs the GUI)
  std::unordered_map<TorrentId, size_t, TorrentIdHash> index_;
};

// The list's two-key order over the model (see torrent_row_less).
class TorrentSortProxy : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  explicit TorrentSortProxy(TorrentListModel* source, QObject* parent = nullptr);

  void set_sort_key(SortCriterion primary, SortCriterion secondary);
  SortCriterion primary() const { return primary_; }
  SortCriterion secondary() const { return secondary_; }

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  TorrentListModel* source_;
  SortCriterion primary_, secondary_;
};

}  // namespace cx
