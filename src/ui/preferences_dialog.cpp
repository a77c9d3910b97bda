/*
 * Builds the preferences dialog one page at a time: a tree picks the page, a stacked widget shows
 * it, and each page is created on first view by a Builder. The Builder lays out group boxes and
 * records every control in a control order, plus the list of controls bound to settings. load_page
 * copies settings into the bound controls, toggling a check box enables the controls that follow
 * it in that order, and any edit enables Apply. Apply or OK validates every created page, then
 * stores the bound controls and the unbound extras (language, ratio, seeding time, boss key,
 * schedule); Advanced-page edits write at once instead.
 */
#include "ui/preferences_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <chrono>

#include "config/setting_check.h"
#include "foundation/format.h"
#include "ui/number_box.h"
#include "ui/preferences_boss_key.h"
#include "ui/seeding_time_box.h"
#include "ui/ui_text.h"
#include "ui/week_grid_widget.h"

namespace cx {
namespace {

// String-table numbers of the dialog's texts.
constexpr size_t kStrCaption = 85, kStrOk = 86, kStrCancel = 87, kStrApply = 88;
// One name per page, in PrefPage order: the constructor uses the same index for the tree item and
// the stacked page, and the tree's row index is cast back to PrefPage.
constexpr size_t kStrPageNames[kPrefPageCount] = {500, 498, 499, 501, 505, 504, 503, 502, 497};
constexpr size_t kStrGeneral = 89, kStrCheckUpdate = 90, kStrActivateOnFile = 91, kStrStartStopped = 92,
                 kStrAltColor = 93, kStrPreventStandby = 94, kStrSystemTray = 95, kStrCloseToTray = 96,
                 kStrMinimizeToTray = 97, kStrTrayShow = 98, kStrTraySingleClick = 99, kStrBalloons = 100,
                 kStrIntegration = 101, kStrAssociate = 102, kStrCheckAssoc = 103, kStrAutostart = 104,
                 kStrShowAddDialog = 105, kStrTrayActivate = 106;
constexpr size_t kStrLocationGroup = 107, kStrActiveDownload = 108, kStrBrowse = 109, kStrCompletedDownload = 110,
                 kStrMoveIfDefdir = 112, kStrAddLabel = 113, kStrStorageGroup = 114, kStrTorrentFiles = 115,
                 kStrCompletedTorrents = 117;
constexpr size_t kStrPortGroup = 119, kStrBindPort = 120, kStrRandomPort = 121, kStrRandPortOnStart = 122,
                 kStrUpnp = 123, kStrBandwidthGroup = 124, kStrMaxUl = 125, kStrAltUl = 126, kStrMaxDl = 127,
                 kStrAdvancedGroup = 128, kStrTrackerIp = 129;
constexpr size_t kStrConnsGroup = 130, kStrConnsGlobally = 131, kStrConnsPerTorrent = 132, kStrUlSlots = 133,
                 kStrExtraUlslots = 134, kStrQueueGroup = 135, kStrMaxActive = 136, kStrMaxActiveDl = 137,
                 kStrOtherGroup = 138, kStrScrape = 139, kStrDht = 140, kStrPrealloc = 141, kStrDhtPerTorrent = 142;
constexpr size_t kStrSeedWhile = 143, kStrRatio = 144, kStrSeedTime = 145, kStrSeedsPrioritized = 146,
                 kStrGoalGroup = 147, kStrLimitUl = 148, kStrKbs = 149;
constexpr size_t kStrSchedEnable = 150, kStrSchedTable = 151, kStrSchedSettings = 152, kStrSchedUl = 153,
                 kStrSchedDl = 154, kStrSchedDisDht = 155, kStrHelpGroup = 156, kStrSchedHelp = 157;
constexpr size_t kStrAutoloadGroup = 158, kStrAutoload = 159, kStrAutoloadDelete = 161, kStrProxyGroup = 162,
                 kStrProxy = 163, kStrProxyType = 164, kStrDiskGroup = 165, kStrAppendIncomplete = 166,
                 kStrBossGroup = 167, kStrAdvancedWarning = 169, kStrValue = 170, kStrTrue = 171, kStrFalse = 172,
                 kStrSet = 173, kStrReset = 174;
constexpr size_t kStrUiGroup = 175, kStrLanguage = 176, kStrMore = 177, kStrUpdateGui = 178,
                 kStrConfirmGroup = 179, kStrConfirmDelete = 180, kStrConfirmExit = 181, kStrSearchGroup = 182;
constexpr size_t kStrRestart = 492, kStrProxyTypes = 506, kStrGuiPeriods = 507, kStrName = 508,
                 kStrValueColumn = 509, kStrBadPort = 511, kStrBadNumber = 599,
                 kStrSelectFolder = 516, kStrSelectDownloadFolder = 517;

// How load_page and store_page move a bound control's value: check state as 0 or 1, text, a
// NumberBox's typed number, or a combo box's current index.
enum class Kind : uint8_t { kCheck, kText, kNumber, kList };

// A box's label as a message quotes it: no mnemonic, no closing colon.
QString field_name(QString label) {
  // Example: "&Port: " loses the ampersand, is trimmed to "Port:", drops the colon and comes back
  // as "Port".
  label.remove(QLatin1Char('&'));
  label = label.trimmed();
  if (label.endsWith(QLatin1Char(':'))) label.chop(1);
  return label.trimmed();
}

}  // namespace

int random_port_from_tick(uint64_t tick_ms) {
  // The tick is cut to 32 bits and multiplied with unsigned wraparound; the remainder by 55000,
  // plus 10000, keeps every result in 10000..64999, e.g. tick 0 gives port 10000.
  const uint32_t mixed = static_cast<uint32_t>(tick_ms) * 0xDEADBEEFu;
  return static_cast<int>(mixed % 55000u + 10000u);
}

// A control tied to one setting. `dependents` counts the controls after it in the page order that
// its check state enables, `order` is its own index there, and `list_id` is the string-table list
// that fills a combo box (0 for other kinds).
struct PreferencesDialog::Bound {
  QWidget* widget;
  Kind kind;
  SettingId id;
  int dependents;
  size_t order;  // position in the page's control order
  bool blank_zero;
  size_t list_id;
};

// `order` holds every control put on the page, bound or not, so dependent counts include buttons
// and labels; `bound` holds only the controls that load_page, store_page and validate_page handle.
struct PreferencesDialog::Page {
  QWidget* widget = nullptr;
  std::vector<QWidget*> order;
  std::vector<Bound> bound;
};

// Lays out a page: group boxes holding rows of controls, each control put
// in the page's control order (which the dependents of check boxes count).
class PreferencesDialog::Builder {
 public:
  // The page widget starts without a parent; create_page moves it into the stacked widget, which
  // then owns it.
  Builder(PreferencesDialog& dialog, Page& page) : dialog_(dialog), page_(page) {
    page_.widget = new QWidget;
    outer_ = new QVBoxLayout(page_.widget);
    outer_->setContentsMargins(0, 0, 0, 0);
  }

  // Each group gets a fresh grid and starts again at row 0.
  QGroupBox* group(size_t text_id) {
    auto* box = new QGroupBox(ui_text(text_id));
    grid_ = new QGridLayout(box);
    row_ = 0;
    outer_->addWidget(box);
    return box;
  }

  // A widget in the current group at the next cell of the row.
  void put(QWidget* w, int col, int span = 1) {
    grid_->addWidget(w, row_, col, 1, span);
    // Every put widget takes the next order slot, which is why bind must run right after the put
    // of the control it binds, taking order.size() - 1 as that control's index.
    page_.order.push_back(w);
  }
  void next_row() { ++row_; }

  QCheckBox* check(size_t text_id, SettingId id, int dependents = 0) {
    auto* c = new QCheckBox(ui_text(text_id));
    put(c, 0, 4);
    next_row();
    bind(c, Kind::kCheck, id, dependents);
    // The builder is gone by the time these run: they hold the dialog and page.
    QObject::connect(c, &QCheckBox::toggled, &dialog_, [d = &dialog_, p = &page_, c](bool on) {
      d->set_dependents(*p, c, on);
      d->changed();
    });
    return c;
  }

  QLabel* label(size_t text_id, int col = 0) {
    auto* l = new QLabel(ui_text(text_id));
    put(l, col);
    return l;
  }

  QLineEdit* box(const QString& name, Kind kind, SettingId id, int col) {
    auto* e = new QLineEdit;
    e->setAccessibleName(name);
    put(e, col);
    bind(e, kind, id, 0);
    // An edit only marks the dialog changed; the value is read from the box at Apply.
    QObject::connect(e, &QLineEdit::textChanged, &dialog_, [d = &dialog_] { d->changed(); });
    return e;
  }

  NumberBox* number(const QString& name, SettingId id, int col, bool blank_zero = false) {
    auto* e = new NumberBox(id, blank_zero);
    e->setAccessibleName(name);
    put(e, col);
    bind(e, Kind::kNumber, id, 0, blank_zero);
    QObject::connect(e, &QSpinBox::textChanged, &dialog_, [d = &dialog_] { d->changed(); });
    return e;
  }

  // A label and its box on one row.
  QLineEdit* labelled(size_t label_id, Kind kind, SettingId id) {
    QLabel* l = label(label_id);
    QLineEdit* e = box(l->text(), kind, id, 1);
    l->setBuddy(e);
    next_row();
    return e;
  }
  NumberBox* labelled_number(size_t label_id, SettingId id, bool blank_zero = false) {
    QLabel* l = label(label_id);
    NumberBox* e = number(l->text(), id, 1, blank_zero);
    l->setBuddy(e);
    next_row();
    return e;
  }

  // A check box that enables a folder box and its "..." button (and
  // `extra` controls after them).
  QLineEdit* folder(size_t check_id, SettingId flag, SettingId text, size_t title_id, int extra = 0) {
    // Dependents 2 + extra: the folder box, its browse button, then `extra` controls that follow.
    QCheckBox* c = check(check_id, flag, 2 + extra);
    QLineEdit* e = box(c->text(), Kind::kText, text, 0);
    // The box was put at column 0 spanning one column; re-adding it with a span of two keeps its
    // order slot and leaves column 2 for the button.
    grid_->removeWidget(e);
    grid_->addWidget(e, row_, 0, 1, 2);
    auto* b = new QPushButton(ui_text(kStrBrowse));
    b->setMaximumWidth(40);
    put(b, 2);
    next_row();
    const QString title = ui_text(title_id);
    QObject::connect(b, &QPushButton::clicked, &dialog_, [d = &dialog_, e, title] {
      const QString chosen = QFileDialog::getExistingDirectory(d, title, e->text());
      // A cancelled picker returns an empty path, which leaves the box unchanged.
      if (!chosen.isEmpty()) e->setText(chosen);
    });
    return e;
  }

  QComboBox* list(size_t label_id, SettingId id, size_t list_id) {
    QLabel* l = label(label_id);
    auto* c = new QComboBox;
    c->setAccessibleName(l->text());
    l->setBuddy(c);
    put(c, 1);
    next_row();
    // Bound here rather than through bind so that list_id is recorded; the items themselves are
    // added in load_page.
    page_.bound.push_back(Bound{c, Kind::kList, id, 0, page_.order.size() - 1, false, list_id});
    QObject::connect(c, &QComboBox::currentIndexChanged, &dialog_, [d = &dialog_] { d->changed(); });
    return c;
  }

  void add_stretch() { outer_->addStretch(1); }
  QVBoxLayout* outer() { return outer_; }

 private:
  void bind(QWidget* w, Kind kind, SettingId id, int dependents, bool blank_zero = false) {
    page_.bound.push_back(Bound{w, kind, id, dependents, page_.order.size() - 1, blank_zero, 0});
  }

  PreferencesDialog& dialog_;
  Page& page_;
  QVBoxLayout* outer_ = nullptr;
  QGridLayout* grid_ = nullptr;
  int row_ = 0;
};

PreferencesDialog::PreferencesDialog(Settings& settings, PreferencesServices services, QWidget* parent)
    : QDialog(parent), settings_(settings), services_(std::move(services)) {
  setWindowTitle(ui_text(kStrCaption));
  tree_ = new QTreeWidget;
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(false);
  tree_->setFixedWidth(140);
  for (int i = 0; i < kPrefPageCount; ++i) tree_->addTopLevelItem(new QTreeWidgetItem(QStringList{ui_text(kStrPageNames[i])}));
  stack_ = new QStackedWidget;
  for (int i = 0; i < kPrefPageCount; ++i) stack_->addWidget(new QWidget);  // placeholders until shown

  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton(ui_text(kStrOk), QDialogButtonBox::AcceptRole);
  buttons->addButton(ui_text(kStrCancel), QDialogButtonBox::RejectRole);
  apply_ = buttons->addButton(ui_text(kStrApply), QDialogButtonBox::ApplyRole);
  // Apply stays disabled until changed() runs outside loading.
  apply_->setEnabled(false);
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Apply keeps the dialog open; if validation fails, the error is shown and nothing is stored.
  connect(apply_, &QPushButton::clicked, this, [this] { apply_preferences(); });

  auto* top = new QHBoxLayout;
  top->addWidget(tree_);
  top->addWidget(stack_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addWidget(buttons);

  // Shift held while a page is chosen is passed on; only the Advanced page uses it, to choose
  // which list it fills.
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item == nullptr) return;
    const bool shift = QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
    show_page(static_cast<PrefPage>(tree_->indexOfTopLevelItem(item)), shift);
  });
  // Builds and loads the General page, so the dialog opens on a real page rather than a
  // placeholder.
  show_page(PrefPage::kGeneral);
}

// Defined here, where Page is complete, because pages_ holds unique_ptr<Page>.
PreferencesDialog::~PreferencesDialog() = default;

bool PreferencesDialog::page_created(PrefPage page) const { return pages_[static_cast<size_t>(page)] != nullptr; }

PrefPage PreferencesDialog::current_page() const { return static_cast<PrefPage>(stack_->currentIndex()); }

void PreferencesDialog::show_page(PrefPage page, bool shift) {
  const int i = static_cast<int>(page);
  // A page outside the range is ignored and the current page stays shown.
  if (i < 0 || i >= kPrefPageCount) return;
  if (!page_created(page)) create_page(page);
  // The Advanced list is refilled on every visit, so it shows the settings' current values and the
  // list for the current Shift state.
  if (page == PrefPage::kAdvanced) fill_advanced(shift);
  stack_->setCurrentIndex(i);
  QTreeWidgetItem* item = tree_->topLevelItem(i);
  if (tree_->currentItem() != item) {
    // Blocked so that setting the item does not fire currentItemChanged and call show_page again
    // with the keyboard's Shift state.
    const QSignalBlocker block(tree_);
    tree_->setCurrentItem(item);
  }
}

void PreferencesDialog::create_page(PrefPage page) {
  const size_t i = static_cast<size_t>(page);
  pages_[i] = std::make_unique<Page>();
  // pages_[i] exists before the build functions run; build_appearance relies on that to bind its
  // search list.
  Builder b(*this, *pages_[i]);
  switch (page) {
    case PrefPage::kGeneral: build_general(b); break;
    case PrefPage::kAppearance: build_appearance(b); break;
    case PrefPage::kFolders: build_folders(b); break;
    case PrefPage::kNetwork: build_network(b); break;
    case PrefPage::kTorrents: build_torrents(b); break;
    case PrefPage::kSeeding: build_seeding(b); break;
    case PrefPage::kScheduler: build_scheduler(b); break;
    case PrefPage::kOther: build_other(b); break;
    case PrefPage::kAdvanced: build_advanced(b); break;
  }
  // insertWidget at i pushes the placeholder to i+1; removing and deleting it leaves one widget
  // per page index.
  QWidget* old = stack_->widget(static_cast<int>(i));
  stack_->insertWidget(static_cast<int>(i), pages_[i]->widget);
  stack_->removeWidget(old);
  delete old;
  // Loading happens after the page is in place, and loading_ keeps the resulting change signals
  // from enabling Apply.
  load_page(*pages_[i]);
}

void PreferencesDialog::build_general(Builder& b) {
  b.group(kStrGeneral);
  b.check(kStrCheckUpdate, SettingId::kCheckUpdate);
  b.check(kStrActivateOnFile, SettingId::kActivateOnFile);
  b.check(kStrPreventStandby, SettingId::kSysPreventStandby);
  b.group(kStrSystemTray);
  b.check(kStrTrayShow, SettingId::kTrayShow);
  b.check(kStrCloseToTray, SettingId::kCloseToTray);
  b.check(kStrMinimizeToTray, SettingId::kMinimizeToTray);
  b.check(kStrTraySingleClick, SettingId::kTraySingleClick);
  b.check(kStrTrayActivate, SettingId::kTrayActivate);
  b.check(kStrBalloons, SettingId::kNotifyComplete);
  b.group(kStrIntegration);
  // The button takes an order slot like any control but is bound to no setting; clicking it
  // associates and then disables it.
  associate_ = new QPushButton(ui_text(kStrAssociate));
  b.put(associate_, 0);
  b.next_row();
  b.check(kStrCheckAssoc, SettingId::kCheckAssocOnStart);
  b.check(kStrAutostart, SettingId::kAutostart);
  // Enabled unless an is_associated service exists and reports true.
  associate_->setEnabled(!(services_.is_associated && services_.is_associated()));
  connect(associate_, &QPushButton::clicked, this, [this] {
    if (services_.associate) services_.associate();
    associate_->setEnabled(false);
  });
  b.add_stretch();
}

void PreferencesDialog::build_appearance(Builder& b) {
  b.group(kStrUiGroup);
  QLabel* l = b.label(kStrLanguage);
  language_ = new QComboBox;
  language_->setAccessibleName(l->text());
  l->setBuddy(language_);
  b.put(language_, 1);
  auto* more = new QPushButton(ui_text(kStrMore));
  b.put(more, 2);
  b.next_row();
  connect(more, &QPushButton::clicked, this, [this] {
    if (services_.open_url) services_.open_url(QUrl(QString::fromLatin1(kLanguagePacksUrl)));
  });
  for (const LanguageChoice& c : services_.languages) language_->addItem(c.name);
  // The combo shows the first language when no key matches the stored setting; store_extras writes
  // the language back only when the choice differs.
  const int32_t current = settings_.get_int(SettingId::kLanguage);
  int selected = 0;
  for (size_t i = 0; i < services_.languages.size(); ++i) {
    if (static_cast<int64_t>(services_.languages[i].key) == current) selected = static_cast<int>(i);
  }
  language_->setCurrentIndex(selected);
  connect(language_, &QComboBox::currentIndexChanged, this, [this] { changed(); });
  b.list(kStrUpdateGui, SettingId::kUpdateGuiEvery, kStrGuiPeriods);
  b.check(kStrAltColor, SettingId::kGuiAlternateColor);
  b.check(kStrShowAddDialog, SettingId::kShowAddDialog);
  b.group(kStrConfirmGroup);
  b.check(kStrConfirmDelete, SettingId::kConfirmWhenDeleting);
  b.check(kStrConfirmExit, SettingId::kConfirmExit);
  QGroupBox* search = b.group(kStrSearchGroup);
  auto* list = new QPlainTextEdit;
  list->setAccessibleName(search->title());
  list->setLineWrapMode(QPlainTextEdit::NoWrap);
  b.put(list, 0, 3);
  b.next_row();
  // Builder has no helper for multi-line text, so the search list is bound by hand with the same
  // order index that bind would give it.
  pages_[static_cast<size_t>(PrefPage::kAppearance)]->bound.push_back(
      Bound{list, Kind::kText, SettingId::kSearchList, 0,
            pages_[static_cast<size_t>(PrefPage::kAppearance)]->order.size() - 1, false, 0});
  connect(list, &QPlainTextEdit::textChanged, this, [this] { changed(); });
}

void PreferencesDialog::build_folders(Builder& b) {
  b.group(kStrLocationGroup);
  b.folder(kStrActiveDownload, SettingId::kDirActiveDownloadFlag, SettingId::kDirActiveDownload,
           kStrSelectDownloadFolder);
  // Two extra dependents: the completed-folder check also enables the add-label and
  // move-if-default checks that follow it.
  b.folder(kStrCompletedDownload, SettingId::kDirCompletedDownloadFlag, SettingId::kDirCompletedDownload,
           kStrSelectFolder, 2);
  b.check(kStrAddLabel, SettingId::kDirAddLabel);
  b.check(kStrMoveIfDefdir, SettingId::kMoveIfDefdir);
  b.group(kStrStorageGroup);
  b.folder(kStrTorrentFiles, SettingId::kDirTorrentFilesFlag, SettingId::kDirTorrentFiles, kStrSelectFolder);
  b.folder(kStrCompletedTorrents, SettingId::kDirCompletedTorrentsFlag, SettingId::kDirCompletedTorrents,
           kStrSelectFolder);
  b.add_stretch();
}

void PreferencesDialog::build_network(Builder& b) {
  b.group(kStrPortGroup);
  QLabel* l = b.label(kStrBindPort);
  // Built from a label and a number box rather than labelled_number, so the random-port button can
  // share the row.
  NumberBox* port = b.number(l->text(), SettingId::kBindPort, 1);
  l->setBuddy(port);
  auto* random = new QPushButton(ui_text(kStrRandomPort));
  b.put(random, 2);
  b.next_row();
  // The button only sets the box; the port is stored at Apply like a typed one.
  connect(random, &QPushButton::clicked, this, [port] {
    const auto tick = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    port->setValue(random_port_from_tick(static_cast<uint64_t>(tick.count())));
  });
  b.check(kStrUpnp, SettingId::kUpnp);
  b.check(kStrRandPortOnStart, SettingId::kRandPortOnStart);
  b.group(kStrBandwidthGroup);
  b.labelled_number(kStrMaxDl, SettingId::kMaxDlRate);
  b.labelled_number(kStrMaxUl, SettingId::kMaxUlRate);
  // One dependent: the alternate rate box on the next row.
  QCheckBox* alt = b.check(kStrAltUl, SettingId::kMaxUlRateSeedFlag, 1);
  b.number(alt->text(), SettingId::kMaxUlRateSeed, 1);
  b.next_row();
  b.check(kStrExtraUlslots, SettingId::kExtraUlslots);
  b.labelled_number(kStrUlSlots, SettingId::kUlSlotsPerTorrent);
  b.group(kStrAdvancedGroup);
  b.labelled(kStrTrackerIp, Kind::kText, SettingId::kTrackerIp);
  b.check(kStrScrape, SettingId::kEnableScrape);
  b.check(kStrDht, SettingId::kDht);
  b.check(kStrDhtPerTorrent, SettingId::kDhtPerTorrent);
  b.add_stretch();
}

void PreferencesDialog::build_torrents(Builder& b) {
  b.group(kStrConnsGroup);
  b.labelled_number(kStrConnsPerTorrent, SettingId::kConnsPerTorrent);
  b.labelled_number(kStrConnsGlobally, SettingId::kConnsGlobally);
  b.group(kStrQueueGroup);
  b.labelled_number(kStrMaxActive, SettingId::kMaxActiveTorrent);
  b.labelled_number(kStrMaxActiveDl, SettingId::kMaxActiveDownloads);
  b.group(kStrOtherGroup);
  b.check(kStrStartStopped, SettingId::kTorrentsStartStopped);
  b.check(kStrPrealloc, SettingId::kPreallocSpace);
  b.add_stretch();
}

void PreferencesDialog::build_seeding(Builder& b) {
  b.group(kStrSeedWhile);
  QLabel* l = b.label(kStrRatio);
  ratio_ = new QSpinBox;
  // Stored in tenths of a percent.
  ratio_->setRange(0, static_cast<int>(setting_range(SettingId::kSeedRatio).max / 10));
  ratio_->setAccessibleName(l->text());
  l->setBuddy(ratio_);
  b.put(ratio_, 1);
  // "Ratio is: <= [150] %   or seeding time is: [...]" reads as one line.
  QLabel* t = b.label(kStrSeedTime, 2);
  seed_time_ = new QComboBox;
  seed_time_->setAccessibleName(t->text());
  t->setBuddy(seed_time_);
  b.put(seed_time_, 3);
  b.next_row();
  // Ratio and seeding time are not bound; store_extras saves them.
  add_seeding_time_items(seed_time_);
  // The stored value is divided by 10 for the box: 1500 shows as 150, and store_extras multiplies
  // by 10 again.
  ratio_->setValue(settings_.get_int(SettingId::kSeedRatio) / 10);
  seed_time_->setCurrentIndex(seeding_time_index(settings_.get_int(SettingId::kSeedTime)));
  connect(ratio_, &QSpinBox::textChanged, this, [this] { changed(); });
  connect(seed_time_, &QComboBox::currentIndexChanged, this, [this] { changed(); });
  b.check(kStrSeedsPrioritized, SettingId::kSeedsPrioritized);
  b.group(kStrGoalGroup);
  // Two dependents: the rate box and its unit label.
  QCheckBox* limit = b.check(kStrLimitUl, SettingId::kSeedPrioLimitulFlag, 2);
  b.number(limit->text(), SettingId::kSeedPrioLimitul, 0);
  b.label(kStrKbs, 1);
  b.next_row();
  b.add_stretch();
}

void PreferencesDialog::build_scheduler(Builder& b) {
  auto* holder = new QWidget;
  auto* top = new QGridLayout(holder);
  top->setContentsMargins(0, 0, 0, 0);
  // The holder is added before the first group, so the enable switch moved into it sits above the
  // groups.
  b.outer()->addWidget(holder);
  // The switch sits above the groups it governs.
  QGroupBox* table = b.group(kStrSchedTable);
  // Seven dependents: the week grid, the two rate labels and boxes, the DHT check and the help
  // text, in that order.
  QCheckBox* enable = b.check(kStrSchedEnable, SettingId::kSchedEnable, 7);
  // Moving the check to another layout keeps its order slot, so its dependents still start right
  // after it.
  table->layout()->removeWidget(enable);
  top->addWidget(enable, 0, 0);
  grid_ = new WeekGridWidget;
  b.put(grid_, 0, 3);
  b.next_row();
  std::array<uint8_t, kWeekCells> cells{};
  const std::string_view blob = settings_.get_blob(SettingId::kSchedTable);
  // A shorter stored table leaves the remaining cells at 0; bytes past kWeekCells are ignored.
  for (size_t i = 0; i < cells.size() && i < blob.size(); ++i) cells[i] = static_cast<uint8_t>(blob[i]);
  grid_->set_table(cells);
  connect(grid_, &WeekGridWidget::table_changed, this, [this] { changed(); });
  b.group(kStrSchedSettings);
  b.labelled_number(kStrSchedUl, SettingId::kSchedUlRate, true);
  b.labelled_number(kStrSchedDl, SettingId::kSchedDlRate, true);
  b.check(kStrSchedDisDht, SettingId::kSchedDisDht);
  b.group(kStrHelpGroup);
  auto* help = new QLabel(ui_text(kStrSchedHelp));
  help->setWordWrap(true);
  b.put(help, 0, 3);
  b.next_row();
  b.add_stretch();
}

void PreferencesDialog::build_other(Builder& b) {
  b.group(kStrAutoloadGroup);
  // One extra dependent: the delete-after-load check.
  b.folder(kStrAutoload, SettingId::kDirAutoloadFlag, SettingId::kDirAutoload, kStrSelectFolder, 1);
  b.check(kStrAutoloadDelete, SettingId::kDirAutoloadDelete);
  b.group(kStrProxyGroup);
  b.labelled(kStrProxy, Kind::kText, SettingId::kProxy);
  b.list(kStrProxyType, SettingId::kProxyType, kStrProxyTypes);
  b.group(kStrDiskGroup);
  b.check(kStrAppendIncomplete, SettingId::kAppendIncomplete);
  b.group(kStrBossGroup);
  boss_key_ = new BossKeyEdit;
  b.put(boss_key_, 0, 2);
  b.next_row();
  if (!services_.boss_key_note.isEmpty()) {
    auto* note = new QLabel(services_.boss_key_note);
    note->setWordWrap(true);
    b.put(note, 0, 3);
    b.next_row();
  }
  // set_value normalizes, so a stored key without modifiers shows with Alt.
  boss_key_->set_value(settings_.get_int(SettingId::kBossKey));
  connect(boss_key_, &BossKeyEdit::value_changed, this, [this] { changed(); });
  b.add_stretch();
}

void PreferencesDialog::build_advanced(Builder& b) {
  b.group(kStrAdvancedWarning);
  advanced_list_ = new QTreeWidget;
  advanced_list_->setColumnCount(2);
  advanced_list_->setHeaderLabels({ui_text(kStrName), ui_text(kStrValueColumn)});
  advanced_list_->header()->resizeSection(0, 180);
  advanced_list_->header()->resizeSection(1, 200);
  advanced_list_->setRootIsDecorated(false);
  advanced_list_->setAllColumnsShowFocus(true);
  b.put(advanced_list_, 0, 6);
  b.next_row();
  auto* value_label = new QLabel(ui_text(kStrValue));
  b.put(value_label, 0);
  advanced_value_ = new QLineEdit;
  value_label->setBuddy(advanced_value_);
  b.put(advanced_value_, 1, 2);
  advanced_set_ = new QPushButton(ui_text(kStrSet));
  b.put(advanced_set_, 3);
  advanced_reset_ = new QPushButton(ui_text(kStrReset));
  b.put(advanced_reset_, 4);
  b.next_row();
  advanced_true_ = new QRadioButton(ui_text(kStrTrue));
  advanced_false_ = new QRadioButton(ui_text(kStrFalse));
  b.put(advanced_true_, 1);
  b.put(advanced_false_, 2);
  b.next_row();
  connect(advanced_list_, &QTreeWidget::currentItemChanged, this, [this] { advanced_selected(); });
  // A double-click flips a boolean setting: a bool_value below 0 marks a non-boolean one, which is
  // left alone; 0 becomes "1" and any other value "0".
  connect(advanced_list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    const SettingId id = static_cast<SettingId>(item->data(0, Qt::UserRole).toInt());
    const int v = settings_.bool_value(id);
    if (v < 0) return;
    advanced_store([](Settings& s, SettingId i, const QString& t) { return s.set_int(i, t.toInt()); },
                   QString::number(v == 0 ? 1 : 0));
  });
  // These handlers write to the settings at once through advanced_store, without waiting for
  // Apply.
  connect(advanced_true_, &QRadioButton::clicked, this, [this] {
    advanced_store([](Settings& s, SettingId i, const QString&) { return s.set_int(i, 1); }, {});
  });
  connect(advanced_false_, &QRadioButton::clicked, this, [this] {
    advanced_store([](Settings& s, SettingId i, const QString&) { return s.set_int(i, 0); }, {});
  });
  connect(advanced_set_, &QPushButton::clicked, this, [this] {
    advanced_store([](Settings& s, SettingId i, const QString& t) { return s.set_from_text(i, u16(t)); },
                   advanced_value_->text());
  });
  connect(advanced_reset_, &QPushButton::clicked, this, [this] {
    advanced_store([](Settings& s, SettingId i, const QString&) { return s.reset(i); }, {});
  });
}

void PreferencesDialog::fill_advanced(bool shift) {
  advanced_list_->clear();
  for (SettingId id : settings_list_advanced(shift)) {
    auto* item = new QTreeWidgetItem(advanced_list_);
    // The setting key is shown as Latin-1 text, and the id is kept in UserRole for every later
    // lookup of the row.
    item->setText(0, QString::fromLatin1(setting_key(id).data(), static_cast<qsizetype>(setting_key(id).size())));
    item->setData(0, Qt::UserRole, static_cast<int>(id));
    refresh_advanced_row(item);
  }
  // Brings the value editors in line with the current row after the refill.
  advanced_selected();
}

void PreferencesDialog::refresh_advanced_row(QTreeWidgetItem* item) {
  const SettingId id = static_cast<SettingId>(item->data(0, Qt::UserRole).toInt());
  const std::optional<std::u16string> v = settings_.get_as_text(id, false);
  // A setting with no text form shows an empty value cell.
  item->setText(1, v ? visible_text(*v) : QString());
}

void PreferencesDialog::advanced_selected() {
  QTreeWidgetItem* item = advanced_list_->currentItem();
  const bool any = item != nullptr;
  const SettingId id = any ? static_cast<SettingId>(item->data(0, Qt::UserRole).toInt()) : SettingId{};
  // b is 1 or 0 for boolean settings and below 0 otherwise: booleans get the radio buttons, others
  // the text box and Set, and Reset works for any selected row.
  const int b = any ? settings_.bool_value(id) : -1;
  advanced_true_->setEnabled(any && b >= 0);
  advanced_false_->setEnabled(any && b >= 0);
  advanced_true_->setChecked(b == 1);
  advanced_false_->setChecked(b == 0);
  advanced_value_->setEnabled(any && b < 0);
  advanced_set_->setEnabled(any && b < 0);
  advanced_reset_->setEnabled(any);
  // With no row selected, b is -1, so both radios are unchecked and every editor is disabled.
  const std::optional<std::u16string> v = (any && b < 0) ? settings_.get_as_text(id, true) : std::nullopt;
  advanced_value_->setText(v ? qstr(*v) : QString());
}

void PreferencesDialog::advanced_store(bool (*edit)(Settings&, SettingId, const QString&), const QString& text) {
  QTreeWidgetItem* item = advanced_list_->currentItem();
  if (item == nullptr) return;
  const SettingId id = static_cast<SettingId>(item->data(0, Qt::UserRole).toInt());
  // A refused edit leaves the row and the editors as they were and does not call advanced_changed.
  if (!edit(settings_, id, text)) return;
  refresh_advanced_row(item);
  advanced_selected();
  if (services_.advanced_changed) services_.advanced_changed();
}

void PreferencesDialog::set_dependents(Page& page, QWidget* check, bool on) {
  for (const Bound& b : page.bound) {
    if (b.widget != check) continue;
    // Example: a folder check at order 5 with 2 dependents enables or disables order[6] and
    // order[7], its box and button; the loop stops early at the end of the order.
    for (int k = 1; k <= b.dependents && b.order + k < page.order.size(); ++k) page.order[b.order + k]->setEnabled(on);
  }
}

void PreferencesDialog::load_page(Page& page) {
  // loading_ stays true for the whole pass, so setChecked, setText and setValue do not enable
  // Apply.
  loading_ = true;
  for (const Bound& b : page.bound) {
    switch (b.kind) {
      case Kind::kCheck: {
        auto* c = static_cast<QCheckBox*>(b.widget);
        c->setChecked(settings_.get_int(b.id) != 0);
        set_dependents(page, c, c->isChecked());
        break;
      }
      case Kind::kText: {
        const std::u16string& t = settings_.get_text(b.id);
        // An empty setting leaves the box as built, which is empty.
        if (t.empty()) break;
        if (auto* e = qobject_cast<QLineEdit*>(b.widget)) e->setText(qstr(t));
        if (auto* e = qobject_cast<QPlainTextEdit*>(b.widget)) e->setPlainText(qstr(t));
        break;
      }
      case Kind::kNumber:
        static_cast<NumberBox*>(b.widget)->setValue(settings_.get_int(b.id));
        break;
      case Kind::kList: {
        auto* c = static_cast<QComboBox*>(b.widget);
        c->clear();
        for (const QString& item : ui_text_list(b.list_id)) {
          if (!item.isEmpty()) c->addItem(item);
        }
        const int32_t v = settings_.get_int(b.id);
        // A stored index outside the item list leaves no item selected; store_page then keeps the
        // stored value unless an item is picked.
        c->setCurrentIndex(v >= 0 && v < c->count() ? v : -1);
        break;
      }
    }
  }
  loading_ = false;
}

bool PreferencesDialog::validate_page(PrefPage index, Page& page) {
  // On failure the page is shown, the box is focused with its text selected and an error box
  // opens; returning false stops the Apply.
  const auto fail = [&](QAbstractSpinBox* e, const QString& message) {
    show_page(index);
    e->setFocus();
    e->selectAll();
    show_message(message, true);
    return false;
  };
  for (const Bound& b : page.bound) {
    if (b.kind != Kind::kNumber) continue;
    auto* e = static_cast<NumberBox*>(b.widget);
    // The box holds its range, but a half-typed text ("", "-") is still
    // there until the box loses the focus: the same check as a typed
    // `remote set`, and the message names the box.
    if (!check_setting_text(b.id, u16(e->typed()))) continue;
    // The port has its own message; other numbers name the box by its label and quote the
    // checker's range.
    if (b.id == SettingId::kBindPort) return fail(e, ui_text(kStrBadPort));
    const SettingRange r = setting_range(b.id);
    return fail(e, qstr(wformat(u16(ui_text(kStrBadNumber)), u16(field_name(e->accessibleName())), r.min, r.max)));
  }
  if (index == PrefPage::kSeeding) {
    // A half-typed ratio: its label names the box.
    if (!ratio_->hasAcceptableInput()) {
      // The range quoted is the box's own: 0 to the ratio maximum in percent.
      return fail(ratio_, qstr(wformat(u16(ui_text(kStrBadNumber)), u16(field_name(ratio_->accessibleName())), int64_t{0},
                                       static_cast<int64_t>(ratio_->maximum()))));
    }
  }
  return true;
}

void PreferencesDialog::store_page(Page& page) {
  for (const Bound& b : page.bound) {
    switch (b.kind) {
      case Kind::kCheck:
        settings_.set_int(b.id, static_cast<QCheckBox*>(b.widget)->isChecked() ? 1 : 0);
        break;
      case Kind::kText:
        if (auto* e = qobject_cast<QLineEdit*>(b.widget)) settings_.set_text(b.id, u16(e->text()));
        if (auto* e = qobject_cast<QPlainTextEdit*>(b.widget)) settings_.set_text(b.id, u16(e->toPlainText()));
        break;
      case Kind::kNumber:
        // typed() gives "0" for an empty blank-zero box, and store_page runs only after validation
        // has passed, so toInt reads a checked number.
        settings_.set_int(b.id, static_cast<NumberBox*>(b.widget)->typed().toInt());
        break;
      case Kind::kList: {
        const int i = static_cast<QComboBox*>(b.widget)->currentIndex();
        // No selection keeps the stored value.
        if (i >= 0) settings_.set_int(b.id, i);
        break;
      }
    }
  }
}

void PreferencesDialog::store_extras() {
  // Each extra is stored only if its page was created, because its controls exist only then.
  if (page_created(PrefPage::kAppearance) && language_->currentIndex() >= 0 &&
      static_cast<size_t>(language_->currentIndex()) < services_.languages.size()) {
    const uint32_t key = services_.languages[static_cast<size_t>(language_->currentIndex())].key;
    if (static_cast<int64_t>(key) != settings_.get_int(SettingId::kLanguage)) {
      settings_.set_int(SettingId::kLanguage, key);
      // A different language also brings up the restart notice.
      show_message(ui_text(kStrRestart), false);
    }
  }
  if (page_created(PrefPage::kSeeding)) {
    settings_.set_int(SettingId::kSeedRatio, static_cast<int64_t>(ratio_->value()) * 10);
    const int i = seed_time_->currentIndex();
    // The combo's index is looked up in seeding_time_choices().
    if (i >= 0) settings_.set_int(SettingId::kSeedTime, seeding_time_choices()[static_cast<size_t>(i)]);
  }
  if (page_created(PrefPage::kOther)) settings_.set_int(SettingId::kBossKey, boss_key_->value());
  if (page_created(PrefPage::kScheduler)) {
    const WeekGridWidget::Table& t = grid_->table();
    // The grid's cells are stored byte for byte as the schedule blob.
    settings_.set_blob(SettingId::kSchedTable, std::string_view(reinterpret_cast<const char*>(t.data()), t.size()));
  }
}

bool PreferencesDialog::apply_preferences() {
  for (int i = 0; i < kPrefPageCount; ++i) {
    // Every created page is validated before any is stored, so one bad box leaves all settings
    // untouched; pages never opened are neither checked nor written.
    if (pages_[static_cast<size_t>(i)] && !validate_page(static_cast<PrefPage>(i), *pages_[static_cast<size_t>(i)])) {
      return false;
    }
  }
  for (auto& page : pages_) {
    if (page) store_page(*page);
  }
  store_extras();
  if (services_.applied) services_.applied();
  // Apply is disabled again only after a complete store.
  apply_->setEnabled(false);
  return true;
}

void PreferencesDialog::show_message(const QString& text, bool error) {
  last_message_ = text;
  auto* box = new QMessageBox(error ? QMessageBox::Critical : QMessageBox::Information, windowTitle(), text,
                              QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // open() shows the box without blocking, and WA_DeleteOnClose frees it once it is dismissed.
  box->open();
}

void PreferencesDialog::changed() {
  // Signals fired while load_page fills the controls are ignored.
  if (!loading_) apply_->setEnabled(true);
}

void PreferencesDialog::done(int result) {
  // OK applies first and keeps the dialog open if validation fails; Cancel closes without storing,
  // though Advanced-page edits are already written.
  if (result == QDialog::Accepted && !apply_preferences()) return;
  QDialog::done(result);
}

}  // namespace cx
