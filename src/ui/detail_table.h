// What the list pages of the detail tabs share: a table model over a vector
// of rows that is never reset (rows matched by key are changed in place,
// vanished ones removed, new ones appended), a sort proxy on a sort role, a
// view with a column chooser, and a delegate that draws a bar cell.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/list_layout.h"
#include "ui/render_bar.h"

namespace cx {

class DetailTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // A number (qlonglong) or a text, as the column sorts.
  static constexpr int kSortRole = Qt::UserRole + 20;

  DetailTableModel(std::span<const ColumnDef> columns, QObject* parent);

  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  std::span<const ColumnDef> columns() const { return columns_; }
  QString column_caption(int column) const;
  // The column chooser's name (a long name where the table has one).
  QString column_long_name(int column) const;

  // The cell's text, its sort key, whether it is right-aligned.
  virtual QString cell(int row, int column) const = 0;
  virtual QVariant sort_key(int row, int column) const = 0;
  virtual bool numeric(int column) const = 0;
  // The bar of a bar column, `width` pixels; empty for other columns.
  virtual std::vector<BarColour> bar(int /*row*/, int /*column*/, uint32_t /*width*/) const { return {}; }

 protected:
  // Replaces `mine` with `fresh`, matching rows by key(row).
  template <typename Row, typename KeyOf>
  void replace_rows(std::vector<Row>& mine, std::vector<Row> fresh, KeyOf key_of);

 private:
  std::span<const ColumnDef> columns_;
};

template <typename Row, typename KeyOf>
void DetailTableModel::replace_rows(std::vector<Row>& mine, std::vector<Row> fresh, KeyOf key_of) {
  using Key = decltype(key_of(fresh.front()));
  std::unordered_map<Key, size_t> at;
  at.reserve(fresh.size());
  for (size_t i = 0; i < fresh.size(); ++i) at.emplace(key_of(fresh[i]), i);
  // Rows gone: removed bottom up, one call per run.
  std::vector<bool> used(fresh.size(), false);
  for (size_t i = mine.size(); i-- > 0;) {
    auto it = at.find(key_of(mine[i]));
    if (it != at.end() && !used[it->second]) {
      used[it->second] = true;
      continue;
    }
    size_t first = i;
    while (first > 0 && at.find(key_of(mine[first - 1])) == at.end()) --first;
    beginRemoveRows({}, static_cast<int>(first), static_cast<int>(i));
    mine.erase(mine.begin() + static_cast<ptrdiff_t>(first), mine.begin() + static_cast<ptrdiff_t>(i) + 1);
    endRemoveRows();
    i = first;
  }
  // Rows kept: their new values.
  for (Row& r : mine) r = std::move(fresh[at.find(key_of(r))->second]);
  if (!mine.empty()) emit dataChanged(index(0, 0), index(static_cast<int>(mine.size()) - 1, columnCount() - 1));
  // New rows at the end.
  size_t added = 0;
  for (size_t i = 0; i < fresh.size(); ++i) added += used[i] ? 0 : 1;
  if (added == 0) return;
  beginInsertRows({}, static_cast<int>(mine.size()), static_cast<int>(mine.size() + added - 1));
  for (size_t i = 0; i < fresh.size(); ++i)
    if (!used[i]) mine.push_back(std::move(fresh[i]));
  endInsertRows();
}

// Sorts on DetailTableModel::kSortRole: numbers numerically, texts without
// regard to case; ties by source row so the order is stable.
class DetailSortProxy : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  explicit DetailSortProxy(DetailTableModel* source, QObject* parent = nullptr);

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

// A list page's view: sortable by its header, a column chooser on the
// header's context menu, the columns' default widths and visibility.
class DetailListView : public QTreeView {
  Q_OBJECT
 public:
  DetailListView(DetailTableModel* model, QWidget* parent = nullptr);
  DetailTableModel* source() const { return model_; }
  DetailSortProxy* proxy() const { return proxy_; }
  // Source rows of the selection, in view order.
  std::vector<int> selected_rows() const;

  // The columns' order, visibility and widths and the sort column, as kept
  // in the list's setting. A stored layout that does not fit this list is
  // refused: the defaults are taken and the answer is false.
  ListLayout layout_state() const;
  void set_layout_state(const ListLayout& layout);
  std::string save_layout() const { return encode_layout(layout_state()); }
  bool restore_layout(std::string_view bytes);

 signals:
  // The user moved, resized, hid or showed a column or sorted by another
  // one; a layout put in place from a setting is not a change.
  void layout_changed();

 private:
  void note_layout_change();

  DetailTableModel* model_;
  DetailSortProxy* proxy_;
  bool applying_layout_ = false;
  // The width each column comes back with when shown (a hidden section has none).
  std::vector<uint16_t> widths_;
  SortCriterion secondary_;  // kept for the setting; the list sorts by one column
};

// Draws the bar of a bar column through DetailTableModel::bar.
class BarDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  BarDelegate(DetailListView* view, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  DetailListView* view_;
};

// Draws a strip of render_bar colours stretched over `rect`.
void paint_bar(QPainter& painter, const QRect& rect, const std::vector<BarColour>& strip);

}  // namespace cx
