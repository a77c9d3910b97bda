/*
 * Builds the torrent list widget around a TorrentListModel and its TorrentSortProxy, taking
 * sorting, column layout and repainting into its own hands. Header clicks go to click_column,
 * which changes the proxy's criteria; resizes are remembered in widths_ per logical column, hidden
 * ones included. Layouts flow through set_layout_state, which moves, hides and sizes the header's
 * sections and sets the sort key while applying_layout_ keeps the header's own signals from
 * reporting a user change; layout_state reads them back for saving. Copying, tooltips, Delete and
 * the repaint of changed rows come from overriding the view's event methods.
 */
#include "ui/torrent_list_view.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QToolTip>
#include <algorithm>

#include "ui/progress_delegate.h"
#include "ui/text_cell_delegate.h"
#include "ui/toolkit_style.h"
#include "ui/torrent_columns.h"
#include "ui/ui_text.h"

namespace cx {
namespace {

constexpr size_t kStrReset = 28;
// Color of every second row when alternating colors are on.
const QColor kAlternateRow(240, 240, 240);

}  // namespace

TorrentListView::TorrentListView(QWidget* parent) : QTreeView(parent) {
  model_ = new TorrentListModel(this);
  proxy_ = new TorrentSortProxy(model_, this);
  setModel(proxy_);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Header clicks therefore do not call the proxy's sort with a column; they reach click_column
  // through sectionClicked below.
  setSortingEnabled(false);  // the proxy sorts by our own two keys
  setTextElideMode(Qt::ElideRight);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setItemDelegate(new TextCellDelegate(this));
  // Only the Done column gets the progress bar, which reads kProgressRole rather than the text.
  setItemDelegateForColumn(kColDone, new ProgressDelegate(TorrentListModel::kProgressRole, this));
  set_alternate_color(true);

  QHeaderView* h = header();
  h->setSectionsMovable(true);
  h->setSectionsClickable(true);
  h->setStretchLastSection(false);
  h->setMinimumSectionSize(16);  // the "#" column is 22 pixels wide
  h->setSortIndicatorShown(true);
  h->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(h, &QHeaderView::customContextMenuRequested, this, &TorrentListView::show_column_menu);
  connect(h, &QHeaderView::sectionClicked, this, [this](int column) {
    // Shift is read when the click arrives and selects the secondary criterion.
    click_column(column, (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) != 0);
  });
  connect(h, &QHeaderView::sectionResized, this, [this](int column, int, int size) {
    // A hidden section reports size 0, which is ignored so the column's last width is kept; other
    // widths are capped at kMaxColumnWidth.
    if (size > 0 && column >= 0 && static_cast<size_t>(column) < widths_.size())
      widths_[static_cast<size_t>(column)] = static_cast<uint16_t>(std::min<int>(size, kMaxColumnWidth));
    note_layout_change();
  });
  connect(h, &QHeaderView::sectionMoved, this, &TorrentListView::note_layout_change);
  // widths_ is still empty here, so reset_layout uses the default sort key.
  reset_layout();
}

void TorrentListView::set_alternate_color(bool on) {
  setAlternatingRowColors(on);
  QPalette p = palette();
  // The alternate color is set whichever way `on` goes.
  p.setColor(QPalette::AlternateBase, kAlternateRow);
  setPalette(p);
}

ListLayout TorrentListView::layout_state() const {
  ListLayout layout;
  layout.primary = proxy_->primary();
  layout.secondary = proxy_->secondary();
  const QHeaderView* h = header();
  for (int i = 0; i < kTorrentColumnCount; ++i) {
    ColumnState c;
    // Entries are per logical column: its visual position, hidden flag and remembered width.
    c.position = static_cast<uint8_t>(h->visualIndex(i));
    c.hidden = h->isSectionHidden(i);
    c.width = widths_[static_cast<size_t>(i)];
    layout.columns.push_back(c);
  }
  return layout;
}

void TorrentListView::note_layout_change() {
  if (!applying_layout_) emit layout_changed();
}

void TorrentListView::set_layout_state(const ListLayout& layout) {
  // Suppresses layout_changed for the moves and resizes below, which fire header signals.
  applying_layout_ = true;  // not a change of the user's
  QHeaderView* h = header();
  widths_.assign(kTorrentColumnCount, 0);
  // Fills visual positions from the left, the column stored at 0 first, then 1, so a column placed
  // earlier is not pushed aside by later moves; a position no column claims is skipped.
  // layout.columns needs an entry for every column.
  for (int pos = 0; pos < kTorrentColumnCount; ++pos) {
    for (int i = 0; i < kTorrentColumnCount; ++i) {
      if (layout.columns[static_cast<size_t>(i)].position == pos) {
        h->moveSection(h->visualIndex(i), pos);
        break;
      }
    }
  }
  for (int i = 0; i < kTorrentColumnCount; ++i) {
    const ColumnState& c = layout.columns[static_cast<size_t>(i)];
    widths_[static_cast<size_t>(i)] = c.width;
    h->setSectionHidden(i, c.hidden);
    // Hidden columns keep their width only in widths_, where showing them later finds it.
    if (!c.hidden) h->resizeSection(i, c.width);
  }
  proxy_->set_sort_key(layout.primary, layout.secondary);
  show_sort_indicator();
  applying_layout_ = false;
}

bool TorrentListView::restore_layout(std::string_view bytes) {
  auto layout = decode_layout(bytes, kTorrentColumnCount);
  // Bytes that do not decode for this column count fall back to the scaled defaults.
  set_layout_state(layout ? *layout : scaled_defaults());
  return layout.has_value();
}

double TorrentListView::width_scale() const {
  // The default widths suit a font whose ten digits take 60 pixels; a larger
  // font widens them alike so that figures are not cut.
  const int digits = fontMetrics().horizontalAdvance(QStringLiteral("0123456789"));
  // Never shrinks: digits 72 pixels wide give 1.2, so a 200-pixel Name column becomes 240; digits
  // 50 wide give 1.0.
  return std::max(1.0, digits / 60.0);
}

ListLayout TorrentListView::scaled_defaults() const {
  // Queue order until the user picks a column.
  ListLayout layout = default_layout(torrent_columns(), {kColQueue, false}, {kColName, false});
  const double scale = width_scale();
  for (ColumnState& c : layout.columns)
    c.width = static_cast<uint16_t>(std::min<double>(c.width * scale + 0.5, kMaxColumnWidth));
  return layout;
}

void TorrentListView::reset_layout() {
  ListLayout layout = scaled_defaults();
  // The sort order is the user's choice, not part of the columns' reset.
  if (!widths_.empty()) {
    layout.primary = proxy_->primary();
    layout.secondary = proxy_->secondary();
  }
  set_layout_state(layout);
  // set_layout_state suppressed the signal, so a reset is reported here as a user change; during
  // construction nothing is connected yet.
  note_layout_change();
}

void TorrentListView::show_sort_indicator() {
  const SortCriterion p = proxy_->primary();
  header()->setSortIndicator(p.column, p.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TorrentListView::click_column(int column, bool shift) {
  if (column < 0 || column >= kTorrentColumnCount) return;
  SortCriterion primary = proxy_->primary(), secondary = proxy_->secondary();
  SortCriterion& target = shift ? secondary : primary;
  // Clicking the current column reverses it; another column replaces it ascending. With primary
  // Name ascending, clicking Name gives Name descending and clicking Size gives Size ascending.
  if (target.column == column) {
    target.descending = !target.descending;
  } else {
    target = SortCriterion{static_cast<uint8_t>(column), false};
  }
  proxy_->set_sort_key(primary, secondary);
  show_sort_indicator();
  note_layout_change();
}

void TorrentListView::set_column_hidden(int column, bool hidden) {
  if (column < 0 || column >= kTorrentColumnCount) return;
  QHeaderView* h = header();
  // Counts visible sections; hiding the last one is refused.
  if (hidden && h->count() - h->hiddenSectionCount() <= 1) return;  // the list keeps one column
  h->setSectionHidden(column, hidden);
  // At least 20 pixels, so a column with no recorded width still shows.
  if (!hidden) h->resizeSection(column, std::max<int>(widths_[static_cast<size_t>(column)], 20));
  note_layout_change();
}

QMenu* TorrentListView::build_column_menu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  for (int i = 0; i < kTorrentColumnCount; ++i) {
    QAction* a = menu->addAction(TorrentListModel::column_long_name(i));
    a->setCheckable(true);
    a->setChecked(!header()->isSectionHidden(i));
    // i is captured by value so each action toggles its own column.
    connect(a, &QAction::toggled, this, [this, i](bool on) { set_column_hidden(i, !on); });
  }
  menu->addSeparator();
  connect(menu->addAction(ui_text(kStrReset)), &QAction::triggered, this, &TorrentListView::reset_layout);
  return menu;
}

void TorrentListView::show_column_menu(const QPoint& pos) {
  QMenu* menu = build_column_menu(this);
  // The menu deletes itself once closed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(header()->viewport()->mapToGlobal(pos));
}

std::vector<TorrentId> TorrentListView::selected_ids() const {
  std::vector<TorrentId> ids;
  for (const TorrentRow* r : selected_rows()) ids.push_back(r->id);
  return ids;
}

std::vector<const TorrentRow*> TorrentListView::selected_rows() const {
  QModelIndexList picked = selectionModel()->selectedRows();
  // Sorting the selected proxy rows by position gives display order before each is mapped to the
  // model.
  std::sort(picked.begin(), picked.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  std::vector<const TorrentRow*> rows;
  rows.reserve(static_cast<size_t>(picked.size()));
  for (const QModelIndex& i : picked) rows.push_back(&model_->row_at(proxy_->mapToSource(i).row()));
  return rows;
}

QString TorrentListView::selection_text() const {
  const QHeaderView* h = header();
  std::vector<int> shown;
  // Visits sections in visual order so the text matches the screen; hidden columns are left out.
  for (int v = 0; v < h->count(); ++v) {
    const int column = h->logicalIndex(v);
    if (!h->isSectionHidden(column)) shown.push_back(column);
  }
  const QString tab = QStringLiteral("\t"), eol = QStringLiteral("\r\n");
  QString out;
  for (size_t k = 0; k < shown.size(); ++k) {
    if (k) out += tab;
    out += TorrentListModel::column_caption(shown[k]);
  }
  out += eol;
  for (const TorrentRow* r : selected_rows()) {
    for (size_t k = 0; k < shown.size(); ++k) {
      if (k) out += tab;
      // Cells go through the same formatting as the display role.
      out += visible_text(torrent_cell_text(*r, shown[k]));
    }
    out += eol;
  }
  return out;
}

void TorrentListView::copy_selection() const { QApplication::clipboard()->setText(selection_text()); }

bool TorrentListView::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QTreeView::viewportEvent(event);
  // The cell's tip for its rectangle, gone after kTipShowMs.
  auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex index = indexAt(help->pos());
  // The tip is tied to the cell's rectangle, so it hides when the pointer leaves the cell.
  const QString tip = index.isValid() ? index.data(Qt::ToolTipRole).toString() : QString();
  if (tip.isEmpty()) {
    QToolTip::hideText();
    // An empty tip hides any tip showing; true is returned either way so the base handling shows
    // none of its own.
    event->ignore();
  } else {
    QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(index), kTipShowMs);
  }
  return true;
}

void TorrentListView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    copy_selection();
    return;
  }
  // Delete with any modifier goes to the base handling.
  if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
    emit delete_pressed();
    return;
  }
  QTreeView::keyPressEvent(event);
}

void TorrentListView::dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                                  const QList<int>& roles) {
  // Single rows and invalid ranges go to the base class.
  if (!top_left.isValid() || !bottom_right.isValid() || top_left.row() == bottom_right.row())
    return QTreeView::dataChanged(top_left, bottom_right, roles);
  // Rows have one height and no editors here: the rows of the range that are
  // on screen are all that needs doing.
  const QRect area = viewport()->rect();
  const QModelIndex first_shown = indexAt(area.topLeft());
  // No row at the viewport's top means nothing of the list is on screen to repaint.
  if (!first_shown.isValid()) return;
  const QModelIndex last_shown = indexAt(QPoint(area.left(), area.bottom()));
  const int first = std::max(top_left.row(), first_shown.row());
  // When the rows end above the viewport's bottom, the last row bounds the range. With rows 40–70
  // on screen, a range of 50–5000 repaints 50–70 and one of 100–5000 repaints nothing.
  const int last = std::min(bottom_right.row(), last_shown.isValid() ? last_shown.row() : model()->rowCount() - 1);
  if (first > last) return;
  const QRect top = visualRect(model()->index(first, 0));
  const QRect bottom = visualRect(model()->index(last, 0));
  // Repaints one full-width band from the top of the first row to the bottom of the last, without
  // asking each cell for its rectangle.
  viewport()->update(QRect(area.left(), top.top(), area.width(), bottom.bottom() - top.top() + 1));
}

}  // namespace cx
