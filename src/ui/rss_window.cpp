/*
 * Builds the modal RSS dialog, which has four tab pages (feeds, filters shown as favorites,
 * download history and current releases), and two table models that sort the history and release
 * rows. Every page edits the RssManager's vectors in place, then refills its list or table from
 * the manager. The filter editor copies one filter, chosen by current_, into its controls through
 * show_filter and copies them back through write_back. The filling_ flag marks programmatic writes
 * into the controls so that their change signals do not echo back into the manager. On close, done
 * saves pending filter edits, the window size and the Releases column layout; open_rss_window
 * raises an existing window instead of opening a second one.
 */
#include "ui/rss_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "app/app_core.h"
#include "app/rss_app.h"
#include "config/settings.h"
#include "config/string_table.h"
#include "foundation/format.h"
#include "foundation/render.h"
#include "foundation/text_encoding.h"
#include "rss/release_name.h"
#include "rss/rss_display.h"
#include "rss/rss_filter.h"
#include "rss/rss_manager.h"
#include "ui/list_layout.h"
#include "ui/ui_text.h"

namespace cx {
namespace {

// String-table numbers of the window's words.
constexpr size_t kStrCaption = 67, kStrClose = 68, kStrFeedsGroup = 69, kStrFeedAdd = 70, kStrFeedDelete = 71,
                 kStrFilterAdd = 72, kStrFilterDelete = 73, kStrFilterGroup = 74, kStrSaveIn = 75, kStrBrowse = 76,
                 kStrFeed = 77, kStrQuality = 78, kStrEpisode = 79, kStrPrefix = 80, kStrLabel = 81,
                 kStrHistoryDelete = 82, kStrHistoryDeleteAll = 83, kStrUpdateNow = 84;
constexpr size_t kStrColDate = 460, kStrColDownloadDate = 461, kStrColEpisode = 462, kStrColFeed = 463,
                 kStrColFormat = 464, kStrColFullName = 465, kStrColName = 466, kStrColUrl = 467;
constexpr size_t kStrReallyDeleteFeed = 468, kStrEnterFeedPrompt = 470, kStrAll = 471, kStrNewFilter = 472,
                 kStrAllQualities = 474, kStrReallyDeleteFilter = 475, kStrReallyDeleteHistory = 476,
                 kStrAddToFavorites = 477, kStrOpen = 478, kStrPages = 479, kStrEnterFeed = 496,
                 kStrSelectFolder = 516;

// List items on the Feeds page carry the feed's ident under this role, so a row can be traced back
// to its feed after the list is refilled or reordered.
constexpr int kIdentRole = Qt::UserRole + 1;

// The Releases columns: caption, width, hidden by default. Episode and date
// are wide enough for "2x07-2x08" and a whole date in the default font.
constexpr ColumnDef kItemColumns[] = {
    {kStrColName, 200, false},  {kStrColEpisode, 80, false}, {kStrColFormat, 60, false},
    {kStrColDate, 180, false},  {kStrColFeed, 200, true},    {kStrColFullName, 200, true},
    {kStrColUrl, 200, true},
};
// headerData and store_geometry index this table by column number, so it must have exactly one
// entry per RssItemModel column.
static_assert(std::size(kItemColumns) == RssItemModel::kColumnCount);

// Formats the string-table entry `id` with one argument, for the confirmation questions that name
// a feed URL or a filter name.
QString qformat(size_t id, std::u16string_view arg) { return qstr(wformat(text(id), arg)); }

// Folds only ASCII A–Z to lower case; every other code unit is returned as it is.
char16_t lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Compares case-insensitively one code unit at a time, so for example "abc" against "ABD" gives -1
// at the third unit because c < d.
int compare_no_case(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = lower(a[i]), y = lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // When one string is a prefix of the other, the shorter sorts first: "ab" against "abc" gives
  // -1, and equal lengths give 0.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Applies the same rule to byte strings such as URLs. Because bytes are read as unsigned, bytes of
// 0x80 and above sort after all ASCII.
int compare_bytes_no_case(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(lower(static_cast<unsigned char>(a[i])));
    const unsigned char y = static_cast<unsigned char>(lower(static_cast<unsigned char>(b[i])));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Needs only operator<, returning -1, 0 or 1 like the other comparers so that they can be chained.
template <typename T>
int three_way(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A time of zero or less, or one beyond 32 bits, gives an empty cell because ui_date takes an
// unsigned 32-bit value.
QString date_text(int64_t t) {
  if (t <= 0 || t > UINT32_MAX) return QString();
  return qstr(ui_date(static_cast<uint32_t>(t)));
}

}  // namespace

// --- the Releases model -----------------------------------------------------

void RssItemModel::set_rows(std::vector<Row> rows) {
  // A reset is used because the whole vector is replaced, so views drop their old indexes and
  // selection.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
  // Reapplies the last sort the view asked for, so a refresh after a fetch keeps the order shown
  // instead of feed order.
  if (sort_column_ >= 0) sort(sort_column_, sort_order_);
}

int RssItemModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RssItemModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant RssItemModel::data(const QModelIndex& index, int role) const {
  // The row check also guards this function's own array access against indexes a view may still
  // hold.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& r = rows_[static_cast<size_t>(index.row())];
  // The full-name column alone gets a tooltip, as plain text, so long titles can be read without
  // widening the column.
  if (role == Qt::ToolTipRole && index.column() == kFullName) return plain_tooltip(r.item.title);
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case kName:
      return visible_text(r.item.name);
    case kEpisode:
      return qstr(rss_episode_text(r.item));
    case kFormat:
      return qstr(rss_format_text(r.item.quality));
    case kDate:
      return date_text(r.item.date);
    case kFeed:
      // feed_text holds the feed's whole "Name|URL" text; rss_feed_display_name turns it into the
      // shown name.
      return visible_text(rss_feed_display_name(r.feed_text));
    case kFullName:
      return visible_text(r.item.title);
    case kUrl:
      // URLs are stored as narrow bytes and widened here only for display.
      return visible_text(ansi_to_wide(r.item.url));
    default:
      return {};
  }
}

QVariant RssItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount) return {};
  // Section ranges have already been checked above, so kItemColumns can be indexed directly.
  return ui_text(kItemColumns[section].caption);
}

int RssItemModel::compare(const Row& a, const Row& b, int column) {
  int c = 0;
  switch (column) {
    case kName:
      c = compare_no_case(a.item.name, b.item.name);
      break;
    case kEpisode:
      // Packs the season above the episode so that the season decides first: season 2 episode 7
      // gives 131079, which sorts after season 1 episode 300 at 65836, as long as episodes stay
      // below 65536.
      c = three_way(static_cast<uint32_t>(a.item.season) * 65536u + a.item.episode,
                    static_cast<uint32_t>(b.item.season) * 65536u + b.item.episode);
      break;
    case kFormat:
      c = three_way(a.item.quality, b.item.quality);
      break;
    case kFeed:
      c = compare_no_case(a.feed_text, b.feed_text);
      break;
    case kFullName:
      c = compare_no_case(a.item.title, b.item.title);
      break;
    case kUrl:
      c = compare_bytes_no_case(a.item.url, b.item.url);
      break;
    // The date column has no case of its own; it leaves c at 0, so the date tie-break below sorts
    // it.
    default:
      break;
  }
  // Rows the column finds equal fall back to their dates, which gives a steady order for, say, a
  // run of items with the same name.
  return c != 0 ? c : three_way(a.item.date, b.item.date);
}

void RssItemModel::sort(int column, Qt::SortOrder order) {
  // An out-of-range column, such as -1 from a view with no sort indicator, leaves both the order
  // and the remembered column as they were.
  if (column < 0 || column >= kColumnCount) return;
  sort_column_ = column;
  sort_order_ = order;
  // Rows are moved rather than replaced, so the layout signals let views remap their persistent
  // indexes and keep the selection.
  emit layoutAboutToBeChanged();
  // The direction turns the whole comparison, dates included.
  std::stable_sort(rows_.begin(), rows_.end(), [column, order](const Row& a, const Row& b) {
    const int c = compare(a, b, column);
    return order == Qt::AscendingOrder ? c < 0 : c > 0;
  });
  // stable_sort keeps rows that compare fully equal in their previous relative order.
  emit layoutChanged();
}

// --- the History model ------------------------------------------------------

void RssHistoryModel::set_entries(const std::vector<RssHistoryEntry>& history) {
  beginResetModel();
  rows_.clear();
  // Each row keeps its index in the manager's history, so a deletion still names the right entry
  // after the view has been sorted.
  for (size_t i = 0; i < history.size(); ++i) rows_.emplace_back(history[i], i);
  endResetModel();
  if (sort_column_ >= 0) sort(sort_column_, sort_order_);
}

int RssHistoryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Two columns: the full name (0) and the download date (1), matching headerData and sort.
int RssHistoryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant RssHistoryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
  const RssHistoryEntry& e = rows_[static_cast<size_t>(index.row())].first;
  return index.column() == 0 ? visible_text(e.title) : date_text(e.time);
}

QVariant RssHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return ui_text(section == 0 ? kStrColFullName : kStrColDownloadDate);
}

void RssHistoryModel::sort(int column, Qt::SortOrder order) {
  // The history has only two columns, so any other number is ignored.
  if (column < 0 || column > 1) return;
  sort_column_ = column;
  sort_order_ = order;
  emit layoutAboutToBeChanged();
  std::stable_sort(rows_.begin(), rows_.end(), [column, order](const auto& a, const auto& b) {
    // Sorting by date skips the title and compares only the times; sorting by title uses the time
    // as the tie-break.
    int c = column == 0 ? compare_no_case(a.first.title, b.first.title) : 0;
    if (c == 0) c = three_way(a.first.time, b.first.time);
    return order == Qt::AscendingOrder ? c < 0 : c > 0;
  });
  emit layoutChanged();
}

int32_t rss_quality_pick(int32_t choice, int quality) {
  // Quality 0, which the menu uses for its "ALL" entry, or any number out of range resets the
  // choice to every quality.
  if (quality <= 0 || quality > kRssQualityCount) return kRssAllQualities;
  if (choice == kRssAllQualities) choice = 0;
  // Toggles one bit per quality: from "ALL", quality 3 gives 0 ^ 4 = 4; picking 3 again gives 0,
  // and picking 1 from 4 gives 5.
  return choice ^ (1 << (quality - 1));
}

// --- the window -------------------------------------------------------------

RssWindow::RssWindow(RssManager& rss, Settings& settings, QStringList labels, QWidget* parent)
    : QDialog(parent), rss_(rss), settings_(settings), labels_(std::move(labels)) {
  setWindowTitle(ui_text(kStrCaption));
  setMinimumSize(kMinWidth, kMinHeight);
  setSizeGripEnabled(true);
  tabs_ = new QTabWidget(this);
  const std::vector<QString> pages = ui_text_list(kStrPages);
  const auto page_name = [&pages](size_t i) { return i < pages.size() ? pages[i] : QString(); };
  // page_shown depends on this order: page 1 is the favorites editor and page 3 is Releases.
  tabs_->addTab(build_feeds_page(), page_name(0));
  tabs_->addTab(build_favorites_page(), page_name(1));
  tabs_->addTab(build_history_page(), page_name(2));
  tabs_->addTab(build_releases_page(), page_name(3));
  connect(tabs_, &QTabWidget::currentChanged, this, &RssWindow::page_shown);

  auto* close = new QPushButton(ui_text(kStrClose), this);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  status_ = new QLabel(this);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(status_, 1);
  bottom->addWidget(close);
  auto* top = new QVBoxLayout(this);
  top->addWidget(tabs_, 1);
  top->addLayout(bottom);

  // The RSS tick of the main window sets the times; the line follows them.
  status_timer_ = new QTimer(this);
  connect(status_timer_, &QTimer::timeout, this, &RssWindow::refresh_status);
  status_timer_->start(1000);
  // Ticks the manager once and fills the status line now, so the dialog does not open with an
  // empty line for the first second before the timer fires.
  rss_.tick();
  refresh_status();
  // Sets the default size first; restore_geometry then overrides it when a stored size exists.
  resize(640, 400);
  restore_geometry();
}

RssWindow::~RssWindow() = default;

void RssWindow::restore_geometry() {
  const std::string_view size = settings_.get_blob(SettingId::kRsswnd);
  // The stored value is two native-order int32 values, width then height; any other length counts
  // as nothing stored.
  if (size.size() != 8) return;
  int32_t w = 0, h = 0;
  std::memcpy(&w, size.data(), 4);
  std::memcpy(&h, size.data() + 4, 4);
  // A zero width means no size was ever saved. Otherwise both sides are clamped, so a stored
  // 300×200 opens at the 500×350 minimum.
  if (w == 0) return;
  resize(std::clamp(w, kMinWidth, 8192), std::clamp(h, kMinHeight, 8192));
}

void RssWindow::store_geometry() {
  const int32_t w = width(), h = height();
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &w, 4);
  std::memcpy(bytes.data() + 4, &h, 4);
  settings_.set_blob(SettingId::kRsswnd, bytes);
  // Starts from the default layout so that fields this loop does not set keep their defaults.
  ListLayout layout = default_layout(kItemColumns);
  const QHeaderView* header = items_->horizontalHeader();
  for (int i = 0; i < RssItemModel::kColumnCount; ++i) {
    ColumnState& c = layout.columns[static_cast<size_t>(i)];
    // Saves each logical column's visual position, hidden flag and width, clamped to what the
    // layout format can hold.
    c.position = static_cast<uint8_t>(header->visualIndex(i));
    c.hidden = header->isSectionHidden(i);
    c.width = static_cast<uint16_t>(std::clamp(header->sectionSize(i), 0, int{kMaxColumnWidth}));
  }
  // A sort is recorded only when the header shows a valid column; otherwise the default sort in
  // the layout is kept.
  if (header->sortIndicatorSection() >= 0 && header->sortIndicatorSection() < RssItemModel::kColumnCount) {
    layout.primary = {static_cast<uint8_t>(header->sortIndicatorSection()),
                      header->sortIndicatorOrder() == Qt::DescendingOrder};
  }
  settings_.set_blob(SettingId::kLvRssrel, encode_layout(layout));
}

void RssWindow::done(int result) {
  // Pending edits in the filter controls are stored into the current filter before the dialog
  // closes, and only after that are the geometry and layout saved.
  write_back();
  store_geometry();
  QDialog::done(result);
}

void RssWindow::refresh_status() { status_->setText(qstr(rss_.status_text())); }

void RssWindow::confirm_then(const QString& question, std::function<void()> then) {
  auto* box = new QMessageBox(QMessageBox::Question, ui_text(kStrCaption), question,
                              QMessageBox::Ok | QMessageBox::Cancel, this);
  // Plain text is used so that URLs or filter names inside the question are never read as rich
  // text.
  box->setTextFormat(Qt::PlainText);
  // Cancel is the default, so pressing Enter does not delete anything.
  box->setDefaultButton(QMessageBox::Cancel);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // The box is shown without blocking; `then` runs only if the user answers OK, and the box
  // deletes itself when it closes.
  connect(box, &QMessageBox::finished, this, [then = std::move(then)](int r) {
    if (r == QMessageBox::Ok) then();
  });
  box->open();
}

// --- Feeds ------------------------------------------------------------------

QWidget* RssWindow::build_feeds_page() {
  auto* page = new QWidget;
  auto* group = new QGroupBox(ui_text(kStrFeedsGroup), page);
  feeds_ = new QListWidget(group);
  feeds_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Feed URLs are edited in place; each edit and each check-box change is stored by the
  // itemChanged handler below.
  feeds_->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  auto* in_group = new QVBoxLayout(group);
  in_group->addWidget(feeds_);
  auto* add = new QPushButton(ui_text(kStrFeedAdd), page);
  auto* del = new QPushButton(ui_text(kStrFeedDelete), page);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(add);
  buttons->addWidget(del);
  auto* l = new QVBoxLayout(page);
  l->addWidget(group, 1);
  l->addLayout(buttons);

  fill_feed_list();
  connect(feeds_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    // fill_feed_list creates and checks items, which also fires itemChanged; the flag stops those
    // from being written back as user edits.
    if (filling_) return;
    const int64_t ident = item->data(kIdentRole).toLongLong();
    // Passes the edited text and the check state to the manager for the feed with this ident.
    rss_.set_feed(ident, u16(item->text()), item->checkState() == Qt::Checked);
  });
  connect(add, &QPushButton::clicked, this, [this] {
    // The prompt is shown without blocking; add_feed runs only when the user accepts a value.
    auto* input = new QInputDialog(this);
    input->setWindowTitle(ui_text(kStrEnterFeed));
    input->setLabelText(ui_text(kStrEnterFeedPrompt));
    input->setAttribute(Qt::WA_DeleteOnClose);
    connect(input, &QInputDialog::textValueSelected, this, &RssWindow::add_feed);
    input->open();
  });
  connect(del, &QPushButton::clicked, this, [this] {
    const int row = feeds_->currentRow();
    // currentRow can point at an unselected row, so a row with no selection does not count.
    if (row < 0 || feeds_->selectedItems().isEmpty()) return;
    const int64_t ident = feeds_->item(row)->data(kIdentRole).toLongLong();
    const RssFeed* f = rss_.find_feed(ident);
    if (f == nullptr) return;
    // The row is looked up again by ident when the answer comes, because the list may have been
    // refilled while the box was open.
    confirm_then(qformat(kStrReallyDeleteFeed, f->url), [this, ident] {
      for (int r = 0; r < feeds_->count(); ++r) {
        if (feeds_->item(r)->data(kIdentRole).toLongLong() == ident) return delete_feed_row(r);
      }
    });
  });
  return page;
}

void RssWindow::fill_feed_list() {
  filling_ = true;
  feeds_->clear();
  for (const RssFeed& f : rss_.feeds()) {
    auto* item = new QListWidgetItem(qstr(f.url), feeds_);
    // Items can be checked to enable a feed and edited to change its URL.
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
    item->setCheckState(f.enabled ? Qt::Checked : Qt::Unchecked);
    item->setData(kIdentRole, QVariant::fromValue<qlonglong>(f.ident));
  }
  filling_ = false;
}

void RssWindow::add_feed(const QString& text) {
  const int64_t ident = rss_.add_feed(u16(text));
  // The list is rebuilt from the manager so that the new feed appears with its ident role set.
  fill_feed_list();
  // Fetches the new feed at once instead of waiting for the next round, then updates the status
  // line to show it.
  if (const RssFeed* f = rss_.find_feed(ident)) rss_.fetch_feed(*f);
  refresh_status();
}

void RssWindow::delete_feed_row(int row) {
  if (row < 0 || row >= feeds_->count()) return;
  rss_.remove_feed(feeds_->item(row)->data(kIdentRole).toLongLong());
  fill_feed_list();
}

// --- Favorites --------------------------------------------------------------

QWidget* RssWindow::build_favorites_page() {
  auto* page = new QWidget;
  filters_ = new QListWidget(page);
  // Several filters can be selected, but the editor on the right shows one, current_, set from the
  // current row.
  filters_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  filters_->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  filters_->setFixedWidth(160);
  auto* add = new QPushButton(ui_text(kStrFilterAdd), page);
  auto* del = new QPushButton(ui_text(kStrFilterDelete), page);
  auto* left_buttons = new QHBoxLayout;
  left_buttons->addWidget(add);
  left_buttons->addWidget(del);
  auto* left = new QVBoxLayout;
  left->addWidget(filters_, 1);
  left->addLayout(left_buttons);

  auto* group = new QGroupBox(ui_text(kStrFilterGroup), page);
  directory_ = new QLineEdit(group);
  auto* browse = new QPushButton(ui_text(kStrBrowse), group);
  browse->setFixedWidth(30);
  filter_feed_ = new QComboBox(group);
  quality_ = new QPushButton(group);
  episode_on_ = new QCheckBox(ui_text(kStrEpisode), group);
  episode_ = new QLineEdit(group);
  prefix_ = new QCheckBox(ui_text(kStrPrefix), group);
  label_ = new QComboBox(group);
  // The label combo is editable, so a label not in the offered list can be typed in.
  label_->setEditable(true);
  label_->addItems(labels_);
  // No label is preselected; show_filter writes the chosen filter's label into the edit text.
  label_->setCurrentIndex(-1);
  auto* grid = new QGridLayout(group);
  grid->addWidget(new QLabel(ui_text(kStrSaveIn), group), 0, 0);
  grid->addWidget(directory_, 0, 1);
  grid->addWidget(browse, 0, 2);
  grid->addWidget(new QLabel(ui_text(kStrFeed), group), 1, 0);
  grid->addWidget(filter_feed_, 1, 1, 1, 2);
  grid->addWidget(new QLabel(ui_text(kStrQuality), group), 2, 0);
  grid->addWidget(quality_, 2, 1, 1, 2);
  grid->addWidget(episode_on_, 3, 0);
  grid->addWidget(episode_, 3, 1, 1, 2);
  grid->addWidget(prefix_, 4, 0, 1, 3);
  grid->addWidget(new QLabel(ui_text(kStrLabel), group), 5, 0, 1, 3);
  grid->addWidget(label_, 6, 0, 1, 3);
  grid->setRowStretch(7, 1);
  grid->setColumnStretch(1, 1);

  auto* l = new QHBoxLayout(page);
  l->addLayout(left);
  l->addWidget(group, 1);

  fill_filter_list();
  fill_feed_combo(filter_feed_);
  show_filter();
  connect(filters_, &QListWidget::itemSelectionChanged, this, &RssWindow::filter_selection_changed);
  connect(filters_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (filling_) return;
    const int row = filters_->row(item);
    // Rows map one to one onto the manager's filter vector, because fill_filter_list builds them
    // in that order.
    if (row < 0 || static_cast<size_t>(row) >= rss_.filters().size()) return;
    RssFilter& f = rss_.filters()[static_cast<size_t>(row)];
    f.name = u16(item->text());
    f.enabled = item->checkState() == Qt::Checked;
    rss_.mark_changed();
  });
  connect(add, &QPushButton::clicked, this, &RssWindow::add_filter);
  connect(del, &QPushButton::clicked, this, [this] {
    const QList<QListWidgetItem*> selected = filters_->selectedItems();
    if (selected.isEmpty()) return;
    int row = filters_->count();
    // Asks about and deletes only the lowest selected row.
    for (QListWidgetItem* i : selected) row = std::min(row, filters_->row(i));
    const std::u16string name = rss_.filters()[static_cast<size_t>(row)].name;
    confirm_then(qformat(kStrReallyDeleteFilter, name), [this, row] { delete_filter_row(row); });
  });
  // User edits in every control are stored at once through write_back; the signals chosen here
  // (activated, textEdited, clicked) fire only for user actions, while textChanged is guarded by
  // filling_.
  connect(directory_, &QLineEdit::textChanged, this, &RssWindow::write_back);
  connect(episode_, &QLineEdit::textChanged, this, [this] {
    // The episode field is validated on every change, so it turns red as soon as the text fails to
    // parse.
    check_episode_text();
    write_back();
  });
  connect(label_->lineEdit(), &QLineEdit::textEdited, this, &RssWindow::write_back);
  connect(filter_feed_, &QComboBox::activated, this, &RssWindow::write_back);
  connect(episode_on_, &QCheckBox::clicked, this, &RssWindow::write_back);
  connect(prefix_, &QCheckBox::clicked, this, &RssWindow::write_back);
  connect(quality_, &QPushButton::clicked, this, &RssWindow::quality_menu);
  connect(browse, &QPushButton::clicked, this, &RssWindow::pick_folder);
  return page;
}

void RssWindow::fill_filter_list() {
  filling_ = true;
  filters_->clear();
  for (const RssFilter& f : rss_.filters()) {
    auto* item = new QListWidgetItem(qstr(f.name), filters_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
    item->setCheckState(f.enabled ? Qt::Checked : Qt::Unchecked);
  }
  filling_ = false;
}

void RssWindow::fill_feed_combo(QComboBox* combo) {
  // Saves and restores the flag instead of clearing it, so a call made while the caller is already
  // filling does not end that caller's guard early.
  const bool was_filling = filling_;
  filling_ = true;
  combo->clear();
  // Index 0 is always the "(All)" entry; the later entries carry each feed's ident, which
  // show_filter and write_back rely on.
  combo->addItem(ui_text(kStrAll), QVariant::fromValue<qlonglong>(kRssAllFeeds));
  for (const RssFeed& f : rss_.feeds()) {
    combo->addItem(visible_text(rss_feed_display_name(f.url)), QVariant::fromValue<qlonglong>(f.ident));
  }
  filling_ = was_filling;
}

void RssWindow::show_filter() {
  filling_ = true;
  // With no valid current filter, the controls show a default-constructed filter instead of stale
  // values.
  const RssFilter* f = current_ >= 0 && static_cast<size_t>(current_) < rss_.filters().size()
                           ? &rss_.filters()[static_cast<size_t>(current_)]
                           : nullptr;
  const RssFilter empty;
  const RssFilter& shown = f ? *f : empty;
  // The quality choice is kept in a member because the button shows only its text, and write_back
  // needs the value.
  quality_choice_ = f ? f->quality : kRssAllQualities;
  directory_->setText(qstr(shown.directory));
  const int feed_index = filter_feed_->findData(QVariant::fromValue<qlonglong>(shown.feed));
  // A feed number that no feed has shows "(All)".
  filter_feed_->setCurrentIndex(feed_index > 0 ? feed_index : 0);
  quality_->setText(qstr(rss_quality_mask_text(quality_choice_, u16(ui_text(kStrAllQualities)))));
  episode_on_->setChecked(shown.episode_filter);
  episode_->setText(qstr(shown.episode_text));
  prefix_->setChecked(shown.match_prefix);
  label_->setEditText(qstr(shown.label));
  // Recolours the episode field for the text just loaded, while filling_ still stops any write
  // back.
  check_episode_text();
  filling_ = false;
}

void RssWindow::write_back() {
  // Does nothing while controls are being filled, because their signals would otherwise write a
  // half-loaded mix of fields into the filter, and nothing when no filter is shown.
  if (filling_ || current_ < 0 || static_cast<size_t>(current_) >= rss_.filters().size()) return;
  RssFilter& f = rss_.filters()[static_cast<size_t>(current_)];
  f.directory = u16(directory_->text());
  // Combo index 0 is "(All)", stored as kRssAllFeeds; any other entry stores that feed's ident.
  f.feed = filter_feed_->currentIndex() > 0 ? filter_feed_->currentData().toLongLong() : kRssAllFeeds;
  f.quality = quality_choice_;
  f.episode_filter = episode_on_->isChecked();
  f.episode_text = u16(episode_->text());
  f.match_prefix = prefix_->isChecked();
  f.label = u16(label_->currentText());
  rss_.mark_changed();
}

void RssWindow::filter_selection_changed() {
  if (filling_) return;
  // The old filter's pending edits are stored while current_ still names it, before the selection
  // moves.
  write_back();
  current_ = -1;
  const int row = filters_->currentRow();
  // Without a selected current row, as after a deletion or with an empty list, the editor shows
  // the empty filter.
  if (row >= 0 && filters_->item(row)->isSelected()) current_ = row;
  show_filter();
}

void RssWindow::check_episode_text() {
  const std::u16string t = u16(episode_->text());
  // Empty text is valid; any other text must parse as an episode filter.
  episode_invalid_ = !t.empty() && !parse_episode_filter(t);
  // Starts from the application palette each time, so clearing an error restores the normal
  // background.
  QPalette p = QApplication::palette(episode_);
  if (episode_invalid_) p.setColor(QPalette::Base, QColor(255, 0, 0));
  episode_->setPalette(p);
}

void RssWindow::pick_quality(int quality) {
  quality_choice_ = rss_quality_pick(quality_choice_, quality);
  quality_->setText(qstr(rss_quality_mask_text(quality_choice_, u16(ui_text(kStrAllQualities)))));
  write_back();
}

void RssWindow::quality_menu() {
  QMenu menu(this);
  QAction* all = menu.addAction(ui_text(kStrAllQualities));
  all->setCheckable(true);
  // The "ALL" entry carries 0, which rss_quality_pick turns back into every quality.
  all->setChecked(quality_choice_ == kRssAllQualities);
  all->setData(0);
  menu.addSeparator();
  for (int q = 1; q <= kRssQualityCount; ++q) {
    QAction* a = menu.addAction(qstr(rss_quality_name(q)));
    a->setCheckable(true);
    // Each quality is ticked when its bit is set, and none is ticked while the choice is "ALL".
    a->setChecked(quality_choice_ != kRssAllQualities && (quality_choice_ & (1 << (q - 1))));
    a->setData(q);
  }
  // exec blocks until the menu closes; dismissing it without a pick changes nothing.
  if (QAction* chosen = menu.exec(QCursor::pos())) pick_quality(chosen->data().toInt());
}

void RssWindow::pick_folder() {
  auto* dialog = new QFileDialog(this, ui_text(kStrSelectFolder), directory_->text());
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Runs only when a folder is accepted; the path goes into the edit and into the current filter.
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
    directory_->setText(folder);
    write_back();
  });
  dialog->open();
}

void RssWindow::add_filter() {
  // Stores the shown filter's edits first; appending keeps the indexes of existing filters, so
  // current_ still names the same one.
  write_back();
  RssFilter f = new_rss_filter();
  f.name = text(kStrNewFilter);
  f.feed = kRssAllFeeds;
  rss_.filters().push_back(std::move(f));
  rss_.mark_changed();
  fill_filter_list();
  QListWidgetItem* item = filters_->item(filters_->count() - 1);
  // Selecting the new row runs filter_selection_changed, which shows the new filter; editItem then
  // opens its name for renaming.
  filters_->setCurrentItem(item);
  filters_->setFocus();
  filters_->editItem(item);
}

void RssWindow::delete_filter_row(int row) {
  if (row < 0 || static_cast<size_t>(row) >= rss_.filters().size()) return;
  // Saves the shown filter while current_ still matches it, before the erase shifts later indexes
  // down.
  write_back();
  rss_.filters().erase(rss_.filters().begin() + row);
  rss_.mark_changed();
  // After an erase no filter is selected, so the editor is cleared instead of showing whichever
  // filter slid into the old index.
  current_ = -1;
  fill_filter_list();
  show_filter();
}

// --- History ----------------------------------------------------------------

QWidget* RssWindow::build_history_page() {
  auto* page = new QWidget;
  history_model_ = new RssHistoryModel(this);
  history_ = new QTableView(page);
  history_->setModel(history_model_);
  history_->setSelectionBehavior(QAbstractItemView::SelectRows);
  history_->setSelectionMode(QAbstractItemView::SingleSelection);
  history_->setSortingEnabled(true);
  history_->verticalHeader()->hide();
  history_->setWordWrap(false);
  history_->setColumnWidth(0, 300);
  history_->setColumnWidth(1, 160);
  auto* del = new QPushButton(ui_text(kStrHistoryDelete), page);
  auto* del_all = new QPushButton(ui_text(kStrHistoryDeleteAll), page);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(del);
  buttons->addWidget(del_all);
  auto* l = new QVBoxLayout(page);
  l->addWidget(history_, 1);
  l->addLayout(buttons);
  refresh_history();
  connect(del, &QPushButton::clicked, this, [this] {
    const QModelIndexList rows = history_->selectionModel()->selectedRows();
    // Maps the view's row through the model to the history index, so deletion works under any sort
    // order.
    if (!rows.isEmpty()) delete_history_row(rows.front().row());
  });
  connect(del_all, &QPushButton::clicked, this, [this] {
    // Clearing the whole history asks for confirmation first; a single-row delete does not.
    confirm_then(ui_text(kStrReallyDeleteHistory), [this] { delete_all_history(); });
  });
  return page;
}

void RssWindow::refresh_history() { history_model_->set_entries(rss_.history()); }

void RssWindow::delete_history_row(int row) {
  if (row < 0 || row >= history_model_->rowCount()) return;
  rss_.remove_history_entry(history_model_->history_index(row));
  refresh_history();
}

void RssWindow::delete_all_history() {
  rss_.clear_history();
  refresh_history();
}

// --- Releases ---------------------------------------------------------------

QWidget* RssWindow::build_releases_page() {
  auto* page = new QWidget;
  release_feed_ = new QComboBox(page);
  auto* update = new QPushButton(ui_text(kStrUpdateNow), page);
  item_model_ = new RssItemModel(this);
  items_ = new QTableView(page);
  items_->setModel(item_model_);
  items_->setSelectionBehavior(QAbstractItemView::SelectRows);
  items_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  items_->setSortingEnabled(true);
  items_->verticalHeader()->hide();
  items_->setWordWrap(false);
  items_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Reads the saved Releases layout, with defaults for the columns when none is stored.
  const ListLayout layout = layout_or_default(settings_.get_blob(SettingId::kLvRssrel), kItemColumns);
  QHeaderView* header = items_->horizontalHeader();
  for (int i = 0; i < RssItemModel::kColumnCount; ++i) {
    const ColumnState& c = layout.columns[static_cast<size_t>(i)];
    header->resizeSection(i, c.width);
    header->setSectionHidden(i, c.hidden);
  }
  // Moves columns into place one position at a time: for each pos, the column saved there moves
  // from its current visual index to pos. Earlier positions are already settled, so later moves do
  // not disturb them.
  for (int pos = 0; pos < RssItemModel::kColumnCount; ++pos) {
    for (int i = 0; i < RssItemModel::kColumnCount; ++i) {
      if (layout.columns[static_cast<size_t>(i)].position == pos) header->moveSection(header->visualIndex(i), pos);
    }
  }
  // With sorting enabled, the view hands this indicator to the model's sort, which remembers the
  // column so later set_rows calls keep that order.
  header->setSortIndicator(layout.primary.column,
                           layout.primary.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  auto* row = new QHBoxLayout;
  row->addWidget(release_feed_, 1);
  row->addWidget(update);
  auto* l = new QVBoxLayout(page);
  l->addLayout(row);
  l->addWidget(items_, 1);

  fill_feed_combo(release_feed_);
  refresh_items();
  connect(release_feed_, &QComboBox::activated, this, &RssWindow::choose_release_feed);
  connect(update, &QPushButton::clicked, this, [this] {
    // Starts a feed round now; the status line is refreshed at once so it shows the new state.
    rss_.update_now();
    refresh_status();
  });
  connect(items_, &QTableView::doubleClicked, this, [this] { download_selected(); });
  connect(items_, &QWidget::customContextMenuRequested, this, &RssWindow::item_menu);
  return page;
}

void RssWindow::choose_release_feed(int) { refresh_items(); }

void RssWindow::refresh_items() {
  // Index 0 of the combo is "(All)"; any other entry limits the rows to that feed's ident.
  const int64_t chosen =
      release_feed_->currentIndex() > 0 ? release_feed_->currentData().toLongLong() : kRssAllFeeds;
  std::vector<RssItemModel::Row> rows;
  for (const RssFeed& f : rss_.feeds()) {
    if (chosen != kRssAllFeeds && f.ident != chosen) continue;
    // Each item is copied together with the feed's ident and whole text, which the Feed column and
    // add_selected_to_favorites need.
    for (const RssItem& i : f.items) rows.push_back(RssItemModel::Row{i, f.ident, f.url});
  }
  item_model_->set_rows(std::move(rows));
}

void RssWindow::page_shown(int page) {
  // The feed combos are rebuilt when their pages are shown, because feeds may have been added or
  // removed on the Feeds page.
  if (page == 1) {
    fill_feed_combo(filter_feed_);
    show_filter();
  } else if (page == 3) {
    fill_feed_combo(release_feed_);
    // Returning to Releases always resets the choice to "(All)".
    release_feed_->setCurrentIndex(0);
    refresh_items();
  }
}

void RssWindow::item_menu(const QPoint& at) {
  // The menu opens only over a selection, because both of its commands act on the selected rows.
  if (items_->selectionModel()->selectedRows().isEmpty()) return;
  QMenu menu(this);
  QAction* open = menu.addAction(ui_text(kStrOpen));
  QAction* favorite = menu.addAction(ui_text(kStrAddToFavorites));
  QAction* chosen = menu.exec(items_->viewport()->mapToGlobal(at));
  if (chosen == open) download_selected();
  if (chosen == favorite) add_selected_to_favorites();
}

void RssWindow::download_selected() {
  // Copies: a download may answer at once and change the feeds.
  std::vector<RssItem> picked;
  for (const QModelIndex& i : items_->selectionModel()->selectedRows()) {
    picked.push_back(item_model_->row_at(i.row()).item);
  }
  for (const RssItem& item : picked) {
    rss_.download_item(item);
    // The history is refreshed after each download so the History page shows every entry the
    // downloads added.
    refresh_history();
  }
}

void RssWindow::add_selected_to_favorites() {
  QModelIndexList rows = items_->selectionModel()->selectedRows();
  // Sorted by row, so the new filters are appended in the order shown, and the last one is the
  // bottom row.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  if (rows.isEmpty()) return;
  // Stores the shown filter's edits before the vector grows.
  write_back();
  for (const QModelIndex& i : rows) {
    const RssItemModel::Row& r = item_model_->row_at(i.row());
    // Each selected release becomes a new filter built from the item and the feed it came from.
    rss_.filters().push_back(filter_from_item(r.item, r.feed_ident));
  }
  rss_.mark_changed();
  fill_filter_list();
  // Switching to the favorites page runs page_shown(1), which refreshes the feed combo before the
  // last new filter is selected and opened for renaming.
  tabs_->setCurrentIndex(1);
  QListWidgetItem* last = filters_->item(filters_->count() - 1);
  filters_->setCurrentItem(last);
  filters_->setFocus();
  filters_->editItem(last);
}

// --- opening -----------------------------------------------------------------

void open_rss_window(AppCore& core, QWidget* parent) {
  // A QPointer becomes null when the window is deleted on close, so a later call opens a fresh
  // window instead of raising a dead one.
  static QPointer<RssWindow> open;
  if (open) {
    open->raise();
    open->activateWindow();
    return;
  }
  // The label list without its divider: the kept labels, then those in use.
  QStringList labels;
  // The stored labels are '|'-separated; empty pieces and repeats are dropped, and the rest is
  // sorted.
  for (const QString& l : qstr(core.settings().get_text(SettingId::kGuiPersistentLabels)).split(u'|')) {
    if (!l.isEmpty() && !labels.contains(l)) labels.push_back(l);
  }
  labels.sort();
  QStringList in_use;
  // Labels of current rows are collected on their own, de-duplicated and sorted, then appended
  // after the stored ones.
  for (const auto& [id, row] : core.rows()) {
    const QString l = qstr(row.label);
    if (!l.isEmpty() && !in_use.contains(l)) in_use.push_back(l);
  }
  in_use.sort();
  labels += in_use;
  auto* w = new RssWindow(core.rss().manager(), core.settings(), labels, parent);
  open = w;
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setModal(true);
  // While the window is open, each feed change refreshes its Releases list.
  core.rss().on_feeds_changed = [w] { w->refresh_items(); };
  // When the dialog finishes, the callback is cleared so the manager no longer calls into the
  // window, which is deleted on close, and the RSS state is saved.
  QObject::connect(w, &QDialog::finished, w, [&core](int) {
    core.rss().on_feeds_changed = nullptr;
    core.rss().save(true);
  });
  w->open();
}

}  // namespace cx
