/*
 * Shared machinery for the detail list pages. DetailTableModel turns a subclass's per-cell answers
 * into Qt roles and reads header captions from the string table. DetailSortProxy sorts on the
 * model's sort role. DetailListView shows the model through that proxy and tracks column widths,
 * order, visibility and sort. It reports user changes as layout_changed and reads or writes them
 * as a ListLayout. BarDelegate and paint_bar turn a model's colour strip into a stretched image.
 */
#include "ui/detail_table.h"

#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <algorithm>
#include <optional>

#include "ui/ui_text.h"

namespace cx {

DetailTableModel::DetailTableModel(std::span<const ColumnDef> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(columns) {}

int DetailTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant DetailTableModel::data(const QModelIndex& index, int role) const {
  // Checking the row against rowCount() means cell() and sort_key() never index past the
  // subclass's rows.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  switch (role) {
    case Qt::DisplayRole:
      return cell(index.row(), index.column());
    case kSortRole:
      return sort_key(index.row(), index.column());
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::AlignVCenter | (numeric(index.column()) ? Qt::AlignRight : Qt::AlignLeft));
    default:
      return {};
  }
}

QString DetailTableModel::column_caption(int column) const {
  if (column < 0 || static_cast<size_t>(column) >= columns_.size()) return {};
  // ui_text_list splits one string-table entry into its parts.
  const std::vector<QString> parts = ui_text_list(columns_[static_cast<size_t>(column)].caption);
  // An entry starting with NUL holds a short caption and a long name.
  if (parts.size() >= 2 && parts[0].isEmpty()) return parts[1];
  // Otherwise the first part is the caption; an entry with no parts gives an empty caption.
  return parts.empty() ? QString() : parts[0];
}

QString DetailTableModel::column_long_name(int column) const {
  if (column < 0 || static_cast<size_t>(column) >= columns_.size()) return {};
  const std::vector<QString> parts = ui_text_list(columns_[static_cast<size_t>(column)].caption);
  // Only an entry marked by an empty first part and holding three or more parts has a long name;
  // any other column is named by its caption.
  if (parts.size() >= 3 && parts[0].isEmpty()) return parts[2];
  return column_caption(column);
}

QVariant DetailTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) return column_caption(section);
  if (role == Qt::ToolTipRole) return column_long_name(section);
  return {};
}

DetailSortProxy::DetailSortProxy(DetailTableModel* source, QObject* parent) : QSortFilterProxyModel(parent) {
  setSourceModel(source);
  // Dynamic sorting re-sorts whenever the model signals changed or inserted rows, which
  // replace_rows does on every update.
  setSortRole(DetailTableModel::kSortRole);
  setDynamicSortFilter(true);
}

bool DetailSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const QVariant a = left.data(DetailTableModel::kSortRole), b = right.data(DetailTableModel::kSortRole);
  // Only two qlonglong keys compare as numbers. A number against a text, or two texts, compares as
  // case-insensitive text.
  if (a.typeId() == QMetaType::LongLong && b.typeId() == QMetaType::LongLong) {
    if (a.toLongLong() != b.toLongLong()) return a.toLongLong() < b.toLongLong();
  } else {
    const int c = QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive);
    if (c != 0) return c < 0;
  }
  // Equal keys fall back to source row order, so rows with equal keys keep a stable order across
  // updates.
  return left.row() < right.row();
}

DetailListView::DetailListView(DetailTableModel* model, QWidget* parent)
    : QTreeView(parent), model_(model), proxy_(new DetailSortProxy(model, this)) {
  // The view shows the proxy, so the indices it hands out are proxy indices. selected_rows and
  // BarDelegate map them back to source rows.
  setModel(proxy_);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSortingEnabled(true);
  setContextMenuPolicy(Qt::CustomContextMenu);
  // No stretching, so the last column keeps the width it was given or restored with.
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(true);
  const auto columns = model->columns();
  // widths_ is seeded with the defaults, so a column hidden by default still has a width when it
  // is first shown.
  for (size_t c = 0; c < columns.size(); ++c) {
    setColumnWidth(static_cast<int>(c), columns[c].width);
    setColumnHidden(static_cast<int>(c), columns[c].hidden);
    widths_.push_back(columns[c].width);
  }
  // This happens before the header's signals are connected, so the default sort does not count as
  // a change by the user.
  sortByColumn(0, Qt::AscendingOrder);
  // The last width a column was shown with; hiding a section sizes it 0.
  connect(header(), &QHeaderView::sectionResized, this, [this](int column, int, int now) {
    if (now > 0 && column >= 0 && static_cast<size_t>(column) < widths_.size())
      widths_[static_cast<size_t>(column)] = static_cast<uint16_t>(std::min<int>(now, kMaxColumnWidth));
    note_layout_change();
  });
  connect(header(), &QHeaderView::sectionMoved, this, &DetailListView::note_layout_change);
  connect(header(), &QHeaderView::sortIndicatorChanged, this, &DetailListView::note_layout_change);
  header()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header(), &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    // The menu is built afresh on each request, so its checks show current visibility. It deletes
    // itself on close.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (int c = 0; c < model_->columnCount(); ++c) {
      QAction* a = menu->addAction(model_->column_long_name(c));
      a->setCheckable(true);
      a->setChecked(!isColumnHidden(c));
      connect(a, &QAction::toggled, this, [this, c](bool on) {
        // The last visible column stays.
        int shown = 0;
        for (int k = 0; k < model_->columnCount(); ++k) shown += isColumnHidden(k) ? 0 : 1;
        if (!on && shown <= 1) return;
        setColumnHidden(c, !on);
        note_layout_change();
      });
    }
    // The click position is in header coordinates and is mapped to the screen for the popup.
    menu->popup(header()->mapToGlobal(pos));
  });
}

ListLayout DetailListView::layout_state() const {
  ListLayout layout;
  const QHeaderView* h = header();
  // The section is -1 when no sort indicator is shown; then primary keeps its default.
  const int sorted = h->sortIndicatorSection();
  if (sorted >= 0 && sorted < model_->columnCount()) {
    layout.primary = SortCriterion{static_cast<uint8_t>(sorted), h->sortIndicatorOrder() == Qt::DescendingOrder};
  }
  layout.secondary = secondary_;
  for (int i = 0; i < model_->columnCount(); ++i) {
    ColumnState c;
    c.position = static_cast<uint8_t>(h->visualIndex(i));
    c.hidden = h->isSectionHidden(i);
    const int shown = h->sectionSize(i);
    // A hidden section has size 0, so the width remembered in widths_ is stored instead.
    c.width = c.hidden || shown <= 0 ? widths_[static_cast<size_t>(i)]
                                     : static_cast<uint16_t>(std::min<int>(shown, kMaxColumnWidth));
    layout.columns.push_back(c);
  }
  return layout;
}

void DetailListView::note_layout_change() {
  if (!applying_layout_) emit layout_changed();
}

void DetailListView::set_layout_state(const ListLayout& layout) {
  applying_layout_ = true;  // not a change of the user's
  QHeaderView* h = header();
  const int count = model_->columnCount();
  // layout.columns must hold one entry per column. Each target position, left to right, receives
  // the column wanted there, so settled positions are not disturbed. For example, positions {2, 0,
  // 1}: pos 0 moves column 1 to the front, giving [1,0,2]; pos 1 moves column 2, giving [1,2,0].
  for (int pos = 0; pos < count; ++pos) {
    for (int i = 0; i < count; ++i) {
      if (layout.columns[static_cast<size_t>(i)].position == pos) {
        h->moveSection(h->visualIndex(i), pos);
        break;
      }
    }
  }
  for (int i = 0; i < count; ++i) {
    const ColumnState& c = layout.columns[static_cast<size_t>(i)];
    widths_[static_cast<size_t>(i)] = c.width;
    // Each column is shown, sized and then hidden as stored, so that a hidden column also gets its
    // width set.
    setColumnHidden(i, false);
    setColumnWidth(i, c.width);
    setColumnHidden(i, c.hidden);
  }
  secondary_ = layout.secondary;
  // The sort is applied last, while applying_layout_ is still set, so its indicator change is not
  // reported.
  sortByColumn(layout.primary.column, layout.primary.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  applying_layout_ = false;
}

bool DetailListView::restore_layout(std::string_view bytes) {
  const size_t count = static_cast<size_t>(model_->columnCount());
  // A layout that does not fit this list's column count decodes to nothing, and the defaults are
  // put in place instead.
  std::optional<ListLayout> layout = decode_layout(bytes, count);
  set_layout_state(layout ? *layout : default_layout(model_->columns()));
  return layout.has_value();
}

std::vector<int> DetailListView::selected_rows() const {
  std::vector<int> rows;
  QModelIndexList picked = selectionModel()->selectedRows();
  // selectedRows() is not in view order, so the indices are sorted by proxy row first and then
  // mapped to source rows.
  std::sort(picked.begin(), picked.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& i : picked) rows.push_back(proxy_->mapToSource(i).row());
  return rows;
}

BarDelegate::BarDelegate(DetailListView* view, QObject* parent) : QStyledItemDelegate(parent), view_(view) {}

void BarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The delegate is given proxy indices, but the model's bar() works on source rows.
  const QModelIndex source = view_->proxy()->mapToSource(index);
  // The bar is inset by one pixel on each side and two above and below.
  const QRect r = option.rect.adjusted(1, 2, -1, -2);
  if (r.width() <= 0 || r.height() <= 0) return;
  // The model builds the strip for the inset width, giving one colour per pixel.
  const std::vector<BarColour> strip = view_->source()->bar(source.row(), source.column(), static_cast<uint32_t>(r.width()));
  // The selection highlight fills the whole cell, so it shows in the margin around the bar.
  if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, option.palette.highlight());
  paint_bar(*painter, r, strip);
  // A frame, so that a bar of white (nothing requested yet) still shows.
  painter->setPen(QColor(176, 176, 176));
  painter->drawRect(r.adjusted(0, 0, -1, -1));
}

void paint_bar(QPainter& painter, const QRect& rect, const std::vector<BarColour>& strip) {
  if (strip.empty() || rect.width() <= 0) return;
  // A one-pixel-high image with one pixel per colour, which drawImage stretches over the
  // rectangle.
  QImage line(static_cast<int>(strip.size()), 1, QImage::Format_RGB32);
  auto* px = reinterpret_cast<QRgb*>(line.scanLine(0));
  // Strip colours are 0xRRGGBB; the alpha byte makes each pixel opaque.
  for (size_t x = 0; x < strip.size(); ++x) px[x] = 0xFF000000u | strip[x];
  painter.drawImage(rect, line);
}

}  // namespace cx
