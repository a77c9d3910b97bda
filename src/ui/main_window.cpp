/*
 * The main window holds the torrent list above the detail tabs in a vertical splitter, with a tool
 * bar, menus and a status bar. User actions become Commands passed to send_, or signals for the
 * owner when the owner must act, such as exit, adding files and dialogs. Session updates come in
 * through apply, which feeds the list model, the detail tabs and the status bar. A change of
 * selection sends cmd::Watch, so the session sends details for the first selected torrent. The
 * torrent actions are created once and shared by the context menu, which re-enables and re-checks
 * them on each open.
 */
#include "ui/main_window.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QUrl>
#include <algorithm>
#include <set>

#include "config/string_table.h"
#include "foundation/format.h"
#include "foundation/version.h"
#include "ui/input_box.h"
#include "ui/search_box.h"
#include "ui/detail_tabs.h"
#include "ui/torrent_list_view.h"
#include "ui/ui_text.h"

namespace cx {
namespace {

// A part of the status bar: a text longer than the part is cut with an
// ellipsis (text() keeps all of it). A part given a width asks for that
// width and yields down to kMinPartWidth when the window is narrow, so that
// the parts are squeezed rather than drawn over each other.
class ElidingLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  // The smallest width a sized part yields to in a narrow window.
  static constexpr int kMinPartWidth = 40;

  // Capping the maximum width keeps a long text from widening the part. sizeHint below asks for
  // the same width, and minimumSizeHint lets it shrink to kMinPartWidth.
  void set_part_width(int width) {
    part_width_ = width;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMaximumWidth(width);
    updateGeometry();
  }
  QSize sizeHint() const override {
    const QSize s = QLabel::sizeHint();
    return part_width_ > 0 ? QSize(part_width_, s.height()) : s;
  }
  QSize minimumSizeHint() const override {
    const QSize s = QLabel::minimumSizeHint();
    return part_width_ > 0 ? QSize(kMinPartWidth, s.height()) : s;
  }

 protected:
  // Painting replaces QLabel's own so that the text is cut with an ellipsis to fit; text() still
  // holds all of it.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect r = contentsRect();
    p.setPen(palette().color(foregroundRole()));
    p.drawText(r, static_cast<int>(alignment() | Qt::AlignVCenter),
               fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
  }

 private:
  // 0 means no width was set, and the label keeps QLabel's size hints.
  int part_width_ = 0;
};

// String-table numbers of the window's texts.
constexpr size_t kStrAbout = 330, kStrAdd = 331, kStrAddAsk = 332, kStrAddUrl = 333, kStrCreate = 334,
                 kStrDebugInfo = 335, kStrExit = 336, kStrFile = 337, kStrHelp = 338, kStrOptions = 339,
                 kStrPreferences = 340, kStrRss = 341, kStrShowDetails = 342, kStrShowStatus = 343,
                 kStrShowToolbar = 344, kStrStatistics = 345, kStrCheckUpdates = 346, kStrWebpage = 347;
// String-table numbers for the context menu's items.
constexpr size_t kStrBandwidth = 353, kStrDeleteData = 354, kStrDeleteTorrent = 355, kStrDeleteBoth = 356,
                 kStrRecheck = 357, kStrForceStart = 358, kStrHigh = 359, kStrLabel = 360, kStrLow = 361,
                 kStrMoveDown = 362, kStrMoveUp = 363, kStrNormal = 364, kStrOpenFolder = 365, kStrPause = 366,
                 kStrProperties = 367, kStrRemove = 368, kStrRemoveAnd = 369, kStrSetLocation = 370,
                 kStrStart = 371, kStrStop = 372, kStrUpdateTracker = 373;
// String-table numbers for the confirmation and label boxes.
constexpr size_t kStrConfirmRemove = 406, kStrConfirmDeleteData = 407, kStrEnterLabel = 421,
                 kStrEnterLabelPrompt = 422, kStrNewLabel = 423;
// String-table numbers for the tool bar's buttons.
constexpr size_t kStrTbAdd = 425, kStrTbAddUrl = 426, kStrTbCreate = 427, kStrTbMoveDown = 429,
                 kStrTbMoveUp = 430, kStrTbPause = 431, kStrTbRemove = 432, kStrTbStart = 433, kStrTbStop = 434;
constexpr size_t kStrSelectTorrent = 317, kStrTorrentFilter = 308;
// String-table numbers whose formatted texts give the status parts their measuring widths.
constexpr size_t kStrDhtPeers = 305, kStrDhtUpdating = 306, kStrDownTotal = 315, kStrUpTotal = 316,
                 kStrStoppedByScheduler = 325;

// Starting height of the detail area in pixels; the list gets the rest.
constexpr int kDefaultDetailHeight = 220;
// Neither splitter pane goes below this height.
constexpr int kMinPaneHeight = 100;

// A name shown as a menu item: plain, and '&' not taken as a mnemonic.
QString menu_text(std::u16string_view s) { return visible_text(s, 64).replace(QLatin1Char('&'), QStringLiteral("&&")); }

// The list alternates a name and a pattern, and only the names are joined. For example, [N1, P1,
// N2, P2] gives "N1;;N2"; a trailing name without a pattern is skipped.
QString file_filter() {
  // The table holds pairs of name and pattern; Qt reads the pattern from the
  // parentheses of the name.
  const std::vector<QString> parts = ui_text_list(kStrTorrentFilter);
  QStringList names;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) names << parts[i];
  return names.join(QStringLiteral(";;"));
}

}  // namespace

// The program's name followed by kVersion.
QString main_window_title() {
  return QStringLiteral("Corvexia ") + QString::fromUtf8(kVersion.data(), static_cast<qsizetype>(kVersion.size()));
}

// The order of the steps matters: the list and detail tabs must exist before build_menus hooks its
// show/hide toggles to them. build_tool_bar must run before build_menus, whose F4 toggle targets
// tool_bar_.
MainWindow::MainWindow(CommandSink send, QWidget* parent) : QMainWindow(parent), send_(std::move(send)) {
  setWindowTitle(main_window_title());
  // Modal, and Cancel is the default button, so pressing Enter does not confirm. Plain text keeps
  // torrent names from being read as markup. The result is true only for OK.
  confirm_ = [this](const QString& text, bool warning) {
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Question, main_window_title(), text,
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
  };

  list_ = new TorrentListView(this);
  details_ = new DetailTabs(send_, this);
  splitter_ = new QSplitter(Qt::Vertical, this);
  splitter_->addWidget(list_);
  splitter_->addWidget(details_);
  splitter_->setChildrenCollapsible(false);
  // Only the list stretches, so a taller window grows the list while the details keep their
  // height.
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  list_->setMinimumHeight(kMinPaneHeight);
  details_->setMinimumHeight(kMinPaneHeight);
  setCentralWidget(splitter_);

  build_actions();
  build_tool_bar();
  build_menus();
  build_status_bar();

  connect(list_, &TorrentListView::delete_pressed, this, [this] { run_action(TorrentAction::kRemove); });
  // No menu is shown for an empty selection. The menu deletes itself when closed, and popup() does
  // not block.
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    if (list_->selected_ids().empty()) return;
    QMenu* menu = build_context_menu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(list_->viewport()->mapToGlobal(pos));
  });
  // The detail tabs show the first selected torrent: the session is asked to
  // send its details.
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &MainWindow::watch_current);
  connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) {
    const std::vector<TorrentId> ids = list_->selected_ids();
    // Properties open only for a single selection.
    if (ids.size() == 1) emit properties_requested(ids.front());
  });
  setAcceptDrops(true);
  resize(1000, 640);
  // The splitter is not visible yet, so this takes the early branch of set_detail_height.
  set_detail_height(kDefaultDetailHeight);
}

void MainWindow::build_actions() {
  using A = TorrentAction;
  const std::pair<A, size_t> items[] = {
      {A::kOpenFolder, kStrOpenFolder},     {A::kForceStart, kStrForceStart},
      {A::kStart, kStrStart},               {A::kPause, kStrPause},
      {A::kStop, kStrStop},                 {A::kMoveUp, kStrMoveUp},
      {A::kMoveDown, kStrMoveDown},         {A::kPriorityHigh, kStrHigh},
      {A::kPriorityNormal, kStrNormal},     {A::kPriorityLow, kStrLow},
      {A::kRemove, kStrRemove},             {A::kRemoveTorrentFile, kStrDeleteTorrent},
      {A::kRemoveTorrentAndData, kStrDeleteBoth}, {A::kRemoveData, kStrDeleteData},
      {A::kRecheck, kStrRecheck},           {A::kSetLocation, kStrSetLocation},
      {A::kUpdateTracker, kStrUpdateTracker}, {A::kProperties, kStrProperties},
  };
  for (const auto& [action, text_id] : items) {
    QAction* a = new QAction(ui_text(text_id), this);
    connect(a, &QAction::triggered, this, [this, action = action] { run_action(action); });
    // Each action is stored at its action_bit, the same index as its bit in an ActionSet, which
    // build_context_menu relies on when greying actions.
    torrent_actions_[action_bit(action)] = a;
  }
  // Checkable so the bandwidth submenu can mark the priority the selection shares.
  for (A a : {A::kPriorityHigh, A::kPriorityNormal, A::kPriorityLow}) torrent_action(a)->setCheckable(true);

  // Keys that act on the list wherever the focus is in the window.
  auto window_key = [this](QKeySequence key, auto fn) {
    QAction* a = new QAction(this);
    a->setShortcut(key);
    // Window context makes Delete, Select All and Copy reach the list even when the focus is
    // elsewhere in the window.
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, fn);
    addAction(a);
  };
  window_key(QKeySequence(Qt::Key_Delete), [this] { run_action(TorrentAction::kRemove); });
  window_key(QKeySequence::SelectAll, [this] { list_->selectAll(); });
  window_key(QKeySequence::Copy, [this] { list_->copy_selection(); });
}

void MainWindow::build_tool_bar() {
  tool_bar_ = addToolBar(QString());
  tool_bar_->setObjectName(QStringLiteral("toolbar"));
  tool_bar_->setMovable(false);
  tool_bar_->setIconSize(QSize(24, 24));
  // Hides the tool bar's own show/hide entry; the Options menu's F4 item controls it instead.
  tool_bar_->toggleViewAction()->setVisible(false);
  QStyle* s = style();
  auto button = [&](const char* name, size_t text_id, QStyle::StandardPixmap icon) {
    QAction* a = tool_bar_->addAction(s->standardIcon(icon), ui_text(text_id));
    a->setObjectName(QString::fromLatin1(name));
    a->setToolTip(ui_text(text_id));
    return a;
  };
  auto torrent_button = [&](const char* name, size_t text_id, QStyle::StandardPixmap icon, TorrentAction action) {
    connect(button(name, text_id, icon), &QAction::triggered, this, [this, action] { run_action(action); });
  };
  connect(button("tb_add", kStrTbAdd, QStyle::SP_DialogOpenButton), &QAction::triggered, this,
          [this] { choose_torrent_files(false); });
  connect(button("tb_add_url", kStrTbAddUrl, QStyle::SP_DriveNetIcon), &QAction::triggered, this,
          &MainWindow::add_from_url_requested);
  connect(button("tb_create", kStrTbCreate, QStyle::SP_FileIcon), &QAction::triggered, this,
          &MainWindow::create_torrent_requested);
  tool_bar_->addSeparator();
  torrent_button("tb_remove", kStrTbRemove, QStyle::SP_TrashIcon, TorrentAction::kRemove);
  tool_bar_->addSeparator();
  torrent_button("tb_start", kStrTbStart, QStyle::SP_MediaPlay, TorrentAction::kStart);
  torrent_button("tb_pause", kStrTbPause, QStyle::SP_MediaPause, TorrentAction::kPause);
  torrent_button("tb_stop", kStrTbStop, QStyle::SP_MediaStop, TorrentAction::kStop);
  tool_bar_->addSeparator();
  torrent_button("tb_move_up", kStrTbMoveUp, QStyle::SP_ArrowUp, TorrentAction::kMoveUp);
  torrent_button("tb_move_down", kStrTbMoveDown, QStyle::SP_ArrowDown, TorrentAction::kMoveDown);
  // The search box sits at the bar's right edge.
  auto* spacer = new QWidget(tool_bar_);
  // The expanding spacer takes all spare width, which pushes the search box to the right end.
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  tool_bar_->addWidget(spacer);
  search_ = new SearchBox(tool_bar_);
  tool_bar_->addWidget(search_);
}

void MainWindow::build_menus() {
  auto item = [this](QMenu* menu, size_t text_id, QKeySequence key, auto fn) {
    QAction* a = menu->addAction(ui_text(text_id));
    if (!key.isEmpty()) a->setShortcut(key);
    connect(a, &QAction::triggered, this, fn);
    return a;
  };
  QMenu* file = menuBar()->addMenu(ui_text(kStrFile));
  add_ = item(file, kStrAdd, QKeySequence(Qt::CTRL | Qt::Key_O), [this] { choose_torrent_files(false); });
  add_ask_ = item(file, kStrAddAsk, QKeySequence(Qt::CTRL | Qt::Key_D), [this] { choose_torrent_files(true); });
  add_url_ = item(file, kStrAddUrl, QKeySequence(Qt::CTRL | Qt::Key_U), [this] { emit add_from_url_requested(); });
  file->addSeparator();
  create_ = item(file, kStrCreate, QKeySequence(Qt::CTRL | Qt::Key_N), [this] { emit create_torrent_requested(); });
  file->addSeparator();
  item(file, kStrExit, QKeySequence(), [this] { emit exit_requested(); });

  auto chosen = [this](MainMenuItem m) { return [this, m] { emit main_menu_chosen(m); }; };
  QMenu* options = menuBar()->addMenu(ui_text(kStrOptions));
  item(options, kStrPreferences, QKeySequence(Qt::CTRL | Qt::Key_P), chosen(MainMenuItem::kPreferences));
  item(options, kStrRss, QKeySequence(Qt::CTRL | Qt::Key_R), chosen(MainMenuItem::kRss));
  options->addSeparator();
  // Each toggle starts checked and shows or hides its target as it changes. It also reports all
  // three pane states through panes_changed, so the owner can store them.
  auto toggle = [&](size_t text_id, Qt::Key key, QWidget* target) {
    QAction* a = options->addAction(ui_text(text_id));
    a->setCheckable(true);
    a->setChecked(true);
    a->setShortcut(QKeySequence(key));
    connect(a, &QAction::toggled, target, &QWidget::setVisible);
    connect(a, &QAction::toggled, this, [this] { emit panes_changed(panes()); });
    return a;
  };
  show_toolbar_ = toggle(kStrShowToolbar, Qt::Key_F4, tool_bar_);
  show_details_ = toggle(kStrShowDetails, Qt::Key_F5, details_);
  show_status_ = toggle(kStrShowStatus, Qt::Key_F6, statusBar());

  QMenu* help = menuBar()->addMenu(ui_text(kStrHelp));
  item(help, kStrWebpage, QKeySequence(), chosen(MainMenuItem::kWebpage));
  item(help, kStrCheckUpdates, QKeySequence(), chosen(MainMenuItem::kCheckForUpdates));
  item(help, kStrStatistics, QKeySequence(), chosen(MainMenuItem::kStatistics));
  item(help, kStrDebugInfo, QKeySequence(), chosen(MainMenuItem::kDebugInfo));
  help->addSeparator();
  item(help, kStrAbout, QKeySequence(), chosen(MainMenuItem::kAbout));
}

void MainWindow::build_status_bar() {
  // The widest text each part usually holds: a part is at least as wide as
  // the layout gives it, and wider when the font needs it.
  const std::array<QString, kStatusParts> widest{
      QString(), ui_text(kStrStoppedByScheduler), QStringLiteral("UPnP(000) OK"),
      qstr(wformat(text(kStrDhtPeers), 9999, text(kStrDhtUpdating))),
      qstr(wformat(text(kStrDownTotal), u"999.9 kB/s", u"99.9 GB")),
      qstr(wformat(text(kStrUpTotal), u"999.9 kB/s", u"99.9 GB"))};
  QStatusBar* bar = statusBar();
  for (size_t i = 0; i < kStatusParts; ++i) {
    auto* label = new ElidingLabel(bar);
    label->setTextFormat(Qt::PlainText);
    status_[i] = label;
    if (i == 0) {
      // Takes what the others leave; a long notice is cut, not widening it.
      label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      bar->addWidget(label, 1);
    } else {
      // 12 pixels of slack past the measured text. A part is never narrower than its entry in
      // kStatusPartWidths.
      const int needed = label->fontMetrics().horizontalAdvance(widest[i]) + 12;
      label->set_part_width(std::max(kStatusPartWidths[i], needed));
      // Empty until the session says something: its room is the notice's.
      label->hide();
      bar->addPermanentWidget(label);
    }
  }
}

void MainWindow::apply(const SessionUpdate& update) {
  // The list, then the details, then the status parts. Part 0, the notice, is not touched here.
  list_->list_model()->apply(update);
  details_->apply(update);
  const auto texts = status_bar_texts(update.totals);
  for (size_t i = 1; i < kStatusParts; ++i) {
    status_[i]->setText(visible_text(texts[i], 128));
    // An empty part leaves its room to the notice.
    status_[i]->setVisible(!texts[i].empty());
  }
}

MainWindow::Panes MainWindow::panes() const {
  // The states are read from the menu toggles, which are the source for showing and hiding panes.
  return Panes{show_toolbar_->isChecked(), show_details_->isChecked(), show_status_->isChecked()};
}

void MainWindow::set_panes(Panes panes) {
  // setChecked emits toggled only when the state changes, so only panes that differ are shown or
  // hidden and reported.
  show_toolbar_->setChecked(panes.toolbar);
  show_details_->setChecked(panes.details);
  show_status_->setChecked(panes.status);
}

void MainWindow::watch_current() {
  const std::vector<TorrentId> ids = list_->selected_ids();
  const TorrentId id = ids.empty() ? TorrentId::kNone : ids.front();
  // cmd::Watch goes out only when the first selected torrent changes, not on every change of
  // selection. With nothing selected, kNone is watched.
  if (id == watched_) return;
  watched_ = id;
  details_->show_torrent(id);
  send_(cmd::Watch{id});
}

int MainWindow::detail_height() const {
  const QList<int> sizes = splitter_->sizes();
  // 0 unless the splitter has both panes.
  return sizes.size() == 2 ? sizes[1] : 0;
}

void MainWindow::set_detail_height(int height) {
  if (!splitter_->isVisible()) {
    // Not laid out yet: the list takes whatever the window leaves (its
    // stretch factor), the detail area keeps this height.
    splitter_->setSizes({4 * std::max(height, kMinPaneHeight), std::max(height, kMinPaneHeight)});
    return;
  }
  const int total = std::max(splitter_->height(), 2 * kMinPaneHeight);
  // The detail height is clamped so both panes keep kMinPaneHeight. With a 500-pixel splitter, a
  // request of 450 gives details 400 and list 100, and a request of 220 gives list 280.
  const int detail = std::clamp(height, kMinPaneHeight, std::max(kMinPaneHeight, total - kMinPaneHeight));
  splitter_->setSizes({std::max(total - detail, kMinPaneHeight), detail});
}

ActionSet MainWindow::greyed_now() const {
  std::vector<RunFlags> flags;
  // One RunFlags per selected row; greyed_for_selection decides from all of them which actions are
  // greyed.
  for (const TorrentRow* r : list_->selected_rows()) flags.push_back(run_flags(*r));
  return greyed_for_selection(flags);
}

QMenu* MainWindow::build_context_menu(QWidget* parent) {
  using A = TorrentAction;
  const std::vector<const TorrentRow*> rows = list_->selected_rows();
  const ActionSet greyed = greyed_now();
  // Bit i of the ActionSet matches torrent_actions_[i], because build_actions stored each action
  // at its action_bit. These actions are shared, so the enabled state stays as set here until the
  // next menu.
  for (size_t i = 0; i < torrent_actions_.size(); ++i) torrent_actions_[i]->setEnabled(!greyed.test(i));

  auto* menu = new QMenu(parent);
  menu->addAction(torrent_action(A::kOpenFolder));
  menu->addSeparator();
  for (A a : {A::kForceStart, A::kStart, A::kPause, A::kStop}) menu->addAction(torrent_action(a));
  menu->addSeparator();
  menu->addAction(torrent_action(A::kMoveUp));
  menu->addAction(torrent_action(A::kMoveDown));
  add_label_menu(menu, rows);
  menu->addSeparator();
  QMenu* bandwidth = menu->addMenu(ui_text(kStrBandwidth));
  const std::optional<uint8_t> shared = shared_priority(rows);
  // Bandwidth priorities: high 2, normal 1, low 0. When the selected rows disagree,
  // shared_priority gives nothing and no item is checked.
  const std::pair<A, uint8_t> priorities[] = {{A::kPriorityHigh, 2}, {A::kPriorityNormal, 1}, {A::kPriorityLow, 0}};
  for (const auto& [a, p] : priorities) {
    torrent_action(a)->setChecked(shared == p);
    bandwidth->addAction(torrent_action(a));
  }
  menu->addSeparator();
  menu->addAction(torrent_action(A::kRemove));
  QMenu* remove_and = menu->addMenu(ui_text(kStrRemoveAnd));
  for (A a : {A::kRemoveTorrentFile, A::kRemoveTorrentAndData, A::kRemoveData}) remove_and->addAction(torrent_action(a));
  menu->addSeparator();
  menu->addAction(torrent_action(A::kRecheck));
  menu->addAction(torrent_action(A::kSetLocation));
  menu->addSeparator();
  menu->addAction(torrent_action(A::kUpdateTracker));
  menu->addSeparator();
  menu->addAction(torrent_action(A::kProperties));
  return menu;
}

void MainWindow::add_label_menu(QMenu* menu, const std::vector<const TorrentRow*>& rows) {
  QMenu* labels = menu->addMenu(ui_text(kStrLabel));
  std::optional<std::u16string> shared;
  if (!rows.empty()) {
    // The shared label is the label every selected row has; it stays empty when the rows differ or
    // nothing is selected.
    shared = rows.front()->label;
    for (const TorrentRow* r : rows)
      if (r->label != *shared) shared.reset();
  }
  std::set<std::u16string> in_use;
  // Labels in use are taken from every row in the model, not only the selection; std::set sorts
  // them and drops duplicates.
  for (const TorrentRow& r : list_->list_model()->rows())
    if (!r.label.empty()) in_use.insert(r.label);
  // The action group is exclusive, so at most one label shows as checked.
  auto* group = new QActionGroup(labels);
  auto add_label = [&](const std::u16string& label) {
    QAction* a = labels->addAction(menu_text(label));
    a->setCheckable(true);
    a->setChecked(shared == label);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, label] {
      std::vector<Command> out;
      // The ids are read when the item is clicked, so the label goes to the selection at that
      // moment.
      for (TorrentId id : list_->selected_ids()) out.emplace_back(cmd::SetLabel{id, label});
      send_all(std::move(out));
    });
  };
  for (const QString& l : persistent_labels_) add_label(u16(l));
  // The separator is added only when both groups of labels have entries.
  if (!persistent_labels_.isEmpty() && !in_use.empty()) labels->addSeparator();
  for (const std::u16string& l : in_use) add_label(l);
  labels->addSeparator();
  connect(labels->addAction(ui_text(kStrNewLabel)), &QAction::triggered, this, [this, shared] {
    // The torrents selected when the box opened get the label.
    const std::vector<TorrentId> ids = list_->selected_ids();
    // The box starts with the shared label, or empty when the rows differ.
    input_box(this, ui_text(kStrEnterLabel), ui_text(kStrEnterLabelPrompt), shared ? qstr(*shared) : QString(),
              [this, ids](const QString& typed) {
                std::vector<Command> out;
                for (TorrentId id : ids) out.emplace_back(cmd::SetLabel{id, u16(typed)});
                send_all(std::move(out));
              });
  });
}

QString MainWindow::selected_names() const {
  // Data that is about to be deleted is named: a question about "the
  // selected torrents" is easily answered for the wrong ones.
  constexpr int kMaxNamed = 10;
  QStringList names;
  const std::vector<const TorrentRow*> rows = list_->selected_rows();
  for (const TorrentRow* r : rows) {
    // At most ten names are listed, and an eleventh line holds an ellipsis. For 12 selected rows
    // that is 10 names and "…".
    if (names.size() == kMaxNamed) {
      names << QStringLiteral("\u2026");
      break;
    }
    names << visible_text(r->name, 200);
  }
  return names.join(QLatin1Char('\n'));
}

void MainWindow::run_action(TorrentAction action) {
  using A = TorrentAction;
  if (list_->selected_ids().empty()) return;
  // Asked before the rows are read: updates keep arriving while the question
  // is open and may replace or remove them.
  switch (action) {
    case A::kRemove:
    case A::kRemoveTorrentFile:
      // Removing the torrent alone asks only when confirm_when_deleting_ is set.
      if (confirm_when_deleting_ && !confirm_(ui_text(kStrConfirmRemove), false)) return;
      break;
    case A::kRemoveData:
    case A::kRemoveTorrentAndData:
      // Deleting data always asks, with a warning icon and the names of the torrents concerned.
      if (!confirm_(ui_text(kStrConfirmDeleteData) + QStringLiteral("\n\n") + selected_names(), true)) return;
      break;
    default:
      break;
  }
  // The rows are read again after the question, since confirm_ runs a modal loop.
  const std::vector<const TorrentRow*> rows = list_->selected_rows();
  // The selection may have gone while the box was open.
  if (rows.empty()) return;
  switch (action) {
    case A::kMoveUp:
    case A::kMoveDown: {
      std::vector<const TorrentRow*> all;
      for (const TorrentRow& r : list_->list_model()->rows()) all.push_back(&r);
      // The move gets every row in the model's order along with the selected ids, so
      // queue_move_commands can place the selection among the others.
      send_all(queue_move_commands(all, list_->selected_ids(), action == A::kMoveUp));
      return;
    }
    case A::kOpenFolder:
      // Only the first selected torrent's folder is opened.
      open_containing_folder(*rows.front());
      return;
    case A::kSetLocation:
      emit set_location_requested(list_->selected_ids());
      return;
    case A::kProperties:
      if (rows.size() == 1) emit properties_requested(rows.front()->id);
      return;
    default:
      // Each remaining action becomes commands built from the selected rows.
      send_all(commands_for(action, rows));
      return;
  }
}

void MainWindow::send_all(std::vector<Command> commands) {
  // The rows above may go away as the commands are sent; nothing here reads them.
  for (Command& c : commands) send_(std::move(c));
}

void MainWindow::open_containing_folder(const TorrentRow& row) {
  // A row without a save path opens nothing.
  if (row.save_path.empty()) return;
  const QFileInfo info(qstr(row.save_path));
  // A path that is a directory opens itself; otherwise, as for a single file or a path that does
  // not exist, its parent folder opens.
  const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void MainWindow::choose_torrent_files(bool ask_location) {
  const QStringList files = QFileDialog::getOpenFileNames(this, ui_text(kStrSelectTorrent), QString(), file_filter());
  // Cancelling the dialog gives an empty list, and nothing is emitted.
  if (!files.isEmpty()) emit add_torrent_files(files, ask_location);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing is the same as File > Exit: the owner asks and shuts down.
  event->ignore();
  // The window stays open until the owner acts on exit_requested.
  emit exit_requested();
}

}  // namespace cx

namespace cx {

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Any drag carrying URLs is accepted here; dropEvent sorts them.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  offer_dropped(event->mimeData()->urls());
  event->acceptProposedAction();
}

// Local files and http or https links are split into two groups. Any other scheme is dropped, and
// a mixed drop emits both signals. Links are passed fully percent-encoded.
void MainWindow::offer_dropped(const QList<QUrl>& dropped) {
  QStringList files, urls;
  for (const QUrl& url : dropped) {
    if (url.isLocalFile()) {
      files << url.toLocalFile();
    } else if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) {
      urls << url.toString(QUrl::FullyEncoded);
    }
  }
  if (!files.isEmpty()) emit add_torrent_files(files, false);
  if (!urls.isEmpty()) emit add_torrent_urls(urls);
}

}  // namespace cx
