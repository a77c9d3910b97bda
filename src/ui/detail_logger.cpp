/*
 * Shows the log ring in a list and drives the peer-traffic logging mask. LogListModel mirrors the
 * ring only through refresh, which must run after the ring changes so the row counts match.
 * LoggerPage::refresh does that and keeps the view pinned to the end. The menu toggles change
 * mask_ and only_ip_, and every change is sent as a LogPeerTraffic command.
 */
#include "ui/detail_logger.h"

#include <QApplication>
#include <QClipboard>
#include <QKeySequence>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include "ui/ui_text.h"

namespace cx {
namespace {

constexpr size_t kStrClearLog = 284, kStrDumpBuckets = 285, kStrDumpTracked = 286, kStrLogPeerTraffic = 288,
                 kStrVerbose = 289;

}  // namespace

// Acts as a toggle: off (0) becomes every non-verbose bit, and any other mask becomes 0.
uint32_t mask_after_log_peer_traffic(uint32_t mask) { return mask == 0 ? ~kVerboseLogBits : 0; }

// Sets every non-verbose bit and flips the verbose ones. From 0 the result has all 32 bits set,
// and applying it again clears only bits 3, 15 and 18.
uint32_t mask_after_verbose(uint32_t mask) { return ~kVerboseLogBits | ((mask ^ kVerboseLogBits) & kVerboseLogBits); }

LogListModel::LogListModel(const LogRing& ring, QObject* parent) : QAbstractListModel(parent), ring_(ring) {}

// Reports rows_ rather than the ring's size, so the view only sees rows announced by refresh.
int LogListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

QVariant LogListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_) return {};
  return visible_text(ring_.formatted(static_cast<size_t>(index.row())));
}

void LogListModel::refresh() {
  const int rows = static_cast<int>(ring_.size());
  const uint64_t added = ring_.added_count();
  // A smaller ring means it was cleared, so every row is removed and any new lines are inserted
  // again below. If more lines were added than rows were gained, old lines have fallen out and
  // each shown row now holds a different line. For example, a full ring of 1000 rows that gains 5
  // lines keeps 1000 rows, but all of them are marked changed.
  if (rows < rows_) {
    // Cleared (and maybe written again since).
    beginRemoveRows({}, 0, rows_ - 1);
    rows_ = 0;
    endRemoveRows();
  } else if (rows_ > 0 && added - added_ > static_cast<uint64_t>(rows - rows_)) {
    // Old lines were dropped: the rows already shown hold other lines now.
    emit dataChanged(index(0), index(rows_ - 1));
  }
  // New rows are announced at the end.
  if (rows > rows_) {
    beginInsertRows({}, rows_, rows - 1);
    rows_ = rows;
    endInsertRows();
  }
  added_ = added;
}

LoggerPage::LoggerPage(LogRing& ring, CommandSink send, QWidget* parent)
    : QWidget(parent), ring_(ring), send_(std::move(send)), model_(new LogListModel(ring, this)),
      view_(new QListView(this)) {
  view_->setModel(model_);
  view_->setUniformItemSizes(true);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu* menu = build_menu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(view_->viewport()->mapToGlobal(pos));
  });
  // As WidgetShortcuts, Copy and Select All fire only while the list has focus.
  auto* copy = new QShortcut(QKeySequence::Copy, view_, nullptr, nullptr, Qt::WidgetShortcut);
  connect(copy, &QShortcut::activated, this, [this] { QApplication::clipboard()->setText(selected_text()); });
  auto* all = new QShortcut(QKeySequence::SelectAll, view_, nullptr, nullptr, Qt::WidgetShortcut);
  connect(all, &QShortcut::activated, view_, &QListView::selectAll);
}

void LoggerPage::refresh() {
  QScrollBar* bar = view_->verticalScrollBar();
  // This is read before the model grows, because inserted rows raise the scrollbar's maximum.
  const bool at_end = bar->value() >= bar->maximum();
  ring_.refreshed();
  model_->refresh();
  if (at_end) view_->scrollToBottom();
}

QString LoggerPage::selected_text() const {
  QModelIndexList rows = view_->selectionModel()->selectedRows();
  // Selection order follows the clicks, so rows are sorted to copy the lines in log order.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QString out;
  for (const QModelIndex& i : rows) out += i.data().toString() + QStringLiteral("\r\n");
  return out;
}

// Logging counts as on whenever any bit of the mask is set.
void LoggerPage::send_mask() { send_(cmd::LogPeerTraffic{mask_ != 0, mask_, only_ip_}); }

// Turns on every category for one address.
void LoggerPage::follow_peer(uint32_t ipv4) {
  only_ip_ = ipv4;
  mask_ = 0xFFFFFFFF;
  send_mask();
}

// Also drops any single-peer filter set by follow_peer.
void LoggerPage::toggle_peer_traffic() {
  mask_ = mask_after_log_peer_traffic(mask_);
  only_ip_ = 0;
  send_mask();
}

void LoggerPage::toggle_verbose() {
  mask_ = mask_after_verbose(mask_);
  send_mask();
}

QMenu* LoggerPage::build_menu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  QAction* traffic = menu->addAction(ui_text(kStrLogPeerTraffic), this, &LoggerPage::toggle_peer_traffic);
  traffic->setCheckable(true);
  traffic->setChecked(mask_ != 0);
  QAction* verbose = menu->addAction(ui_text(kStrVerbose), this, &LoggerPage::toggle_verbose);
  verbose->setCheckable(true);
  // Verbose shows as checked by bit 15 alone, one of the three verbose bits.
  verbose->setChecked((mask_ & (1u << 15)) != 0);
  menu->addSeparator();
  menu->addAction(ui_text(kStrDumpBuckets), this, [this] { send_(cmd::DumpDht{false}); });
  menu->addAction(ui_text(kStrDumpTracked), this, [this] { send_(cmd::DumpDht{true}); });
  menu->addSeparator();
  // Refreshing after the clear lets the model see the shrink and remove all rows.
  menu->addAction(ui_text(kStrClearLog), this, [this] {
    ring_.clear();
    refresh();
  });
  return menu;
}

}  // namespace cx
