/*
 * Keeps the torrent list's rows in arrival order in rows_, with index_ mapping each id to its
 * position so that updates find rows without a search. apply first drops removed ids through
 * remove_ids, then replaces known rows in place and appends new ones, announcing each step with
 * Qt's row and data signals; reindex_from repairs index_ after rows shift. data() turns a row into
 * text, tooltips, icons, alignment or progress on demand, and TorrentSortProxy orders the rows for
 * display by calling torrent_row_less on the model's rows.
 */
#include "ui/torrent_list_model.h"

#include <algorithm>

#include "ui/image_strip.h"
#include "ui/torrent_columns.h"
#include "ui/ui_text.h"

namespace cx {

TorrentListModel::TorrentListModel(QObject* parent) : QAbstractTableModel(parent) {}

// The position is in the model's own order, not the proxy's displayed order.
int TorrentListModel::row_of(TorrentId id) const {
  auto it = index_.find(id);
  return it == index_.end() ? -1 : static_cast<int>(it->second);
}

// Rows before first keep their place after a removal, so only those from first on need new
// entries.
void TorrentListModel::reindex_from(size_t first) {
  for (size_t i = first; i < rows_.size(); ++i) index_[rows_[i].id] = i;
}

void TorrentListModel::remove_ids(std::span<const TorrentId> removed) {
  std::vector<size_t> doomed;
  // Ids not in the list are skipped; each found id leaves index_ at once so no stale entry
  // outlives the erasure.
  for (TorrentId id : removed) {
    auto it = index_.find(id);
    if (it == index_.end()) continue;
    doomed.push_back(it->second);
    index_.erase(it);
  }
  if (doomed.empty()) return;
  std::sort(doomed.begin(), doomed.end());
  doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
  // From the bottom up, one removal per run of consecutive rows, so that the
  // indexes still to remove stay valid.
  size_t end = doomed.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && doomed[start - 1] + 1 == doomed[start]) --start;
    const size_t first = doomed[start], last = doomed[end - 1];
    beginRemoveRows({}, static_cast<int>(first), static_cast<int>(last));
    rows_.erase(rows_.begin() + static_cast<ptrdiff_t>(first), rows_.begin() + static_cast<ptrdiff_t>(last) + 1);
    endRemoveRows();
    end = start;
  }
  // Rows above the lowest removed row did not move, so reindexing starts there.
  reindex_from(doomed.front());
}

void TorrentListModel::apply(std::span<const TorrentRow> rows, std::span<const TorrentId> removed) {
  // Removing first means an id that is both removed and listed in rows comes back as a new row at
  // the end.
  remove_ids(removed);

  std::vector<size_t> changed;
  std::vector<const TorrentRow*> added;
  std::unordered_map<TorrentId, size_t, TorrentIdHash> added_at;  // a new id twice in one update: the later row
  // `added` points into the caller's rows, which must stay alive until the insertion below copies
  // them.
  for (const TorrentRow& r : rows) {
    if (r.id == TorrentId::kNone) continue;
    if (auto it = index_.find(r.id); it != index_.end()) {
      TorrentRow& mine = rows_[it->second];
      // Rows equal to the stored one emit nothing.
      if (mine == r) continue;
      mine = r;
      changed.push_back(it->second);
    } else if (auto a = added_at.find(r.id); a != added_at.end()) {
      // The later row takes the earlier one's slot, so the id is still inserted only once.
      added[a->second] = &r;
    } else {
      added_at.emplace(r.id, added.size());
      added.push_back(&r);
    }
  }

  std::sort(changed.begin(), changed.end());
  // A known id listed twice in one update puts its position in twice.
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  const int last_column = kTorrentColumnCount - 1;
  for (size_t i = 0; i < changed.size();) {
    size_t j = i;
    while (j + 1 < changed.size() && changed[j + 1] == changed[j] + 1) ++j;
    emit dataChanged(index(static_cast<int>(changed[i]), 0), index(static_cast<int>(changed[j]), last_column));
    i = j + 1;
  }

  if (!added.empty()) {
    // New rows go after all existing ones, so the positions signalled above stay valid.
    const size_t first = rows_.size();
    beginInsertRows({}, static_cast<int>(first), static_cast<int>(first + added.size() - 1));
    for (const TorrentRow* r : added) {
      index_.emplace(r->id, rows_.size());
      rows_.push_back(*r);
    }
    endInsertRows();
  }
}

int TorrentListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TorrentListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kTorrentColumnCount;
}

QVariant TorrentListModel::data(const QModelIndex& index, int role) const {
  // Out-of-range rows give an empty value instead of reading past rows_.
  if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= rows_.size()) return {};
  const TorrentRow& r = rows_[static_cast<size_t>(index.row())];
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      return visible_text(torrent_cell_text(r, column));
    case Qt::ToolTipRole:
      if (column == kColName) return plain_tooltip(r.name);
      if (column == kColStatus && !r.error.empty()) return plain_tooltip(r.error);
      return {};
    case Qt::DecorationRole: {
      if (column != kColName) return {};
      // The built-in icons are made here on first use because they need the GUI; an empty set
      // passed to set_status_icons is therefore replaced by them again.
      if (status_icons_.empty()) status_icons_ = builtin_status_icons();
      const size_t i = static_cast<size_t>(status_icon_index(r));
      // An icon index beyond the set shows no icon.
      return i < status_icons_.size() ? QVariant(status_icons_[i]) : QVariant();
    }
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::AlignVCenter |
                                 (torrent_column_numeric(column) ? Qt::AlignRight : Qt::AlignLeft));
    case kProgressRole:
      return static_cast<int>(r.progress_permille);
    default:
      return {};
  }
}

void TorrentListModel::set_status_icons(std::vector<QPixmap> icons) {
  status_icons_ = std::move(icons);
  // Only the name column's decoration changes, so only that role is announced.
  if (!rows_.empty()) emit dataChanged(index(0, kColName), index(rowCount() - 1, kColName), {Qt::DecorationRole});
}

QString TorrentListModel::column_caption(int column) {
  if (column < 0 || column >= kTorrentColumnCount) return {};
  const std::vector<QString> parts = ui_text_list(torrent_columns()[static_cast<size_t>(column)].caption);
  // An entry starting with NUL holds a short caption and a long name.
  if (parts.size() >= 2 && parts[0].isEmpty()) return parts[1];
  return parts.empty() ? QString() : parts[0];
}

QString TorrentListModel::column_long_name(int column) {
  if (column < 0 || column >= kTorrentColumnCount) return {};
  const std::vector<QString> parts = ui_text_list(torrent_columns()[static_cast<size_t>(column)].caption);
  // Only a three-part entry led by an empty part has a long name; otherwise the short caption
  // serves.
  if (parts.size() >= 3 && parts[0].isEmpty()) return parts[2];
  return column_caption(column);
}

QVariant TorrentListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) return column_caption(section);
  if (role == Qt::ToolTipRole) return column_long_name(section);
  return {};
}

TorrentSortProxy::TorrentSortProxy(TorrentListModel* source, QObject* parent)
    : QSortFilterProxyModel(parent), source_(source) {
  // lessThan ignores the column, so sorting on column 0 only switches sorting on; dynamic sorting
  // re-sorts as the model's rows change.
  setSourceModel(source);
  setDynamicSortFilter(true);
  sort(0, Qt::AscendingOrder);
}

void TorrentSortProxy::set_sort_key(SortCriterion primary, SortCriterion secondary) {
  primary_ = primary;
  secondary_ = secondary;
  // invalidate discards the old order before sort applies the new criteria.
  invalidate();
  sort(0, Qt::AscendingOrder);
}

bool TorrentSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  // The proxy passes source indexes here, so row() addresses the model's rows directly.
  return torrent_row_less(source_->row_at(left.row()), source_->row_at(right.row()), primary_, secondary_);
}

}  // namespace cx
