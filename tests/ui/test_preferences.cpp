// The preferences dialog: every bound control against its setting, the
// validation messages, dependents, the page extras and the Advanced list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <variant>

#include "config/settings.h"
#include "ui/preferences_boss_key.h"
#include "ui/preferences_dialog.h"
#include "ui/week_grid_widget.h"

namespace cx {
namespace {

// Kinds of bound control, one for each way a row's values are read and written: a check box
// (values 0 or 1), a line or plain text box (both values are text), a spin box (an int loaded,
// text typed back), and a combo box (both values are item indices).
enum class K { kCheck, kText, kNumber, kList };

// One bound control: how the dialog names it, and a value to load from the
// setting and one to type or click back into it.
struct Row {
  K kind;
  // Matched against a check box's own text, mnemonic ampersand included, and against the
  // accessible name of any other control; see find_named.
  const char* control;
  // Settings key handed to settings_find; rows that share a control name, a flag and its path for
  // example, are told apart by kind and key.
  const char* key;
  // Written into the settings before the dialog is built; the control must then show it.
  std::variant<int64_t, const char16_t*> load;
  // Put into the control after loading. For kNumber rows it is text that is trimmed and parsed, so
  // u" 45 " stores 45 and u"" stores 0.
  std::variant<int64_t, const char16_t*> store;
};

// The control texts are the dialog's own words; boxes are named after the
// label or check box they belong to.
const Row kRows[] = {
    {K::kCheck, "&New torrents start in stopped mode", "torrents_start_stopped", 1, 0},
    {K::kCheck, "C&onfirm when deleting torrents", "confirm_when_deleting", 0, 1},
    {K::kCheck, "&Show confirmation dialog on exit", "confirm_exit", 0, 1},
    {K::kCheck, "C&lose to tray", "close_to_tray", 1, 0},
    {K::kCheck, "&Minimize to tray", "minimize_to_tray", 0, 1},
    {K::kCheck, "Always activate when clicked", "tray_activate", 0, 1},
    {K::kCheck, "C&heck association on startup", "check_assoc_on_start", 0, 1},
    {K::kCheck, "&Check for updates automatically", "check_update", 0, 1},
    {K::kList, "Update &GUI every:", "update_gui_every", 3, 5},
    {K::kCheck, "Always show tray icon", "tray.show", 0, 1},
    {K::kCheck, "&Single click on tray icon to open", "tray.single_click", 1, 0},
    {K::kCheck, "A&lternate list background color", "gui.alternate_color", 1, 0},
    {K::kCheck, "&Prevent stand-by if there are active torrents", "sys.prevent_standby", 0, 1},
    {K::kCheck, "Put new downloads in: [default is to ask each time]", "dir_active_download_flag", 1, 0},
    {K::kCheck, "Store .torrent files in:", "dir_torrent_files_flag", 1, 0},
    {K::kCheck, "Move completed downloads to:", "dir_completed_download_flag", 1, 0},
    {K::kCheck, "Move .torrents for finished jobs to:", "dir_completed_torrents_flag", 1, 0},
    {K::kText, "Put new downloads in: [default is to ask each time]", "dir_active_download", u"/srv/active", u"/srv/a2"},
    {K::kText, "Store .torrent files in:", "dir_torrent_files", u"/srv/torrents", u"/srv/t2"},
    {K::kText, "Move completed downloads to:", "dir_completed_download", u"/srv/done", u"/srv/d2"},
    {K::kText, "Move .torrents for finished jobs to:", "dir_completed_torrents", u"/srv/old", u"/srv/o2"},
    {K::kCheck, "Append the torrent's label to the directory name", "dir_add_label", 1, 0},
    {K::kCheck, "Only move from the default download directory", "move_if_defdir", 0, 1},
    {K::kNumber, "Port used for incoming connections:", "bind_port", 40001, u"50002"},
    {K::kText, "IP/Hostname to report to tracker:", "tracker_ip", u"tracker.example", u"10.1.2.3"},
    {K::kNumber, "Global maximum download rate (kB/s): [0: unlimited]", "max_dl_rate", 250, u"300"},
    {K::kNumber, "Global maximum upload rate (kB/s): [0: unlimited]", "max_ul_rate", 40, u" 45 "},
    {K::kCheck, "Alternate upload rate when not downloading (kB/s):", "max_ul_rate_seed_flag", 1, 0},
    {K::kNumber, "Alternate upload rate when not downloading (kB/s):", "max_ul_rate_seed", 12, u"13"},
    {K::kCheck, "Use additional upload slots if upload speed < 90%", "extra_ulslots", 0, 1},
    {K::kNumber, "Number of upload slots per torrent:", "ul_slots_per_torrent", 6, u"7"},
    {K::kNumber, "Maximum number of connected peers per torrent:", "conns_per_torrent", 80, u"90"},
    {K::kNumber, "Global maximum number of connections:", "conns_globally", 300, u"350"},
    {K::kNumber, "Maximum number of active torrents (upload or download):", "max_active_torrent", 11, u"12"},
    {K::kNumber, "Maximum number of active downloads:", "max_active_downloads", 3, u"4"},
    {K::kCheck, "Limit the upload rate to [use 0 to stop torrent]:", "seed_prio_limitul_flag", 1, 0},
    {K::kNumber, "Limit the upload rate to [use 0 to stop torrent]:", "seed_prio_limitul", 9, u"0"},
    {K::kCheck, "&Seeding tasks have higher priority than downloading tasks", "seeds_prioritized", 1, 0},
    {K::kCheck, "Enable UPnP port mapping", "upnp", 0, 1},
    {K::kCheck, "&Enable Scheduler", "sched_enable", 1, 0},
    {K::kNumber, "Limited upload rate (kB/s):", "sched_ul_rate", 0, u"5"},
    {K::kNumber, "Limited download rate (kB/s):", "sched_dl_rate", 8, u""},
    {K::kCheck, "&Disable DHT when turning off", "sched_dis_dht", 0, 1},
    {K::kCheck, "&Enable scraping", "enable_scrape", 0, 1},
    {K::kCheck, "&Randomize port each time Corvexia starts", "rand_port_on_start", 1, 0},
    {K::kCheck, "Pre-allocate all files", "prealloc_space", 1, 0},
    {K::kCheck, "Start Corvexia on system startup", "autostart", 1, 0},
    {K::kCheck, "&Activate window when adding file", "activate_on_file", 0, 1},
    {K::kCheck, "&Automatically load torrents in directory:", "dir_autoload_flag", 1, 0},
    {K::kText, "&Automatically load torrents in directory:", "dir_autoload", u"/srv/watch", u"/srv/w2"},
    {K::kCheck, "&Delete torrent instead of renaming, when loading", "dir_autoload_delete", 1, 0},
    {K::kCheck, "Show &balloon notifications in tray", "notify_complete", 0, 1},
    {K::kCheck, "&Append .!cx to incomplete files", "append_incomplete", 1, 0},
    {K::kCheck, "S&how dialog when adding new torrents", "show_add_dialog", 0, 1},
    {K::kText, "&Proxy server [IP:Port]:", "proxy", u"127.0.0.1:1080", u"127.0.0.2:3128"},
    {K::kList, "T&ype:", "proxy_type", 2, 3},
    {K::kText, " Search Engines ", "search_list", u"A|http://a/?q=", u"B|http://b/?q="},
    {K::kCheck, "&Enable DHT", "dht", 0, 1},
    {K::kCheck, "&Enable DHT for new torrents", "dht_per_torrent", 0, 1},
};

// Looks a key up by name; an unknown key records a non-fatal failure naming it and yields a
// default SettingId, so one bad row does not stop the rest of the table.
SettingId id_of(const char* key) {
  const std::optional<SettingId> id = settings_find(key);
  EXPECT_TRUE(id.has_value()) << key;
  return id.value_or(SettingId{});
}

// Check boxes are found by their visible text, and every other widget type by its accessible name.
// No match returns nullptr. Two matches record a failure and the later one is returned.
template <typename W>
W* find_named(QWidget& root, const QString& name) {
  W* found = nullptr;
  for (W* w : root.findChildren<W*>()) {
    const QString n = [&] {
      // The branch is chosen at compile time, so the one lambda returns either text() or
      // accessibleName() as W requires.
      if constexpr (std::is_same_v<W, QCheckBox>) {
        return w->text();
      } else {
        return w->accessibleName();
      }
    }();
    if (n != name) continue;
    EXPECT_EQ(found, nullptr) << "two controls named " << name.toStdString();
    found = w;
  }
  return found;
}

// The value's alternative picks the setter. A refused value is a fatal assertion, which returns
// from this helper only; the calling test goes on.
void set_value(Settings& s, SettingId id, const std::variant<int64_t, const char16_t*>& v) {
  if (std::holds_alternative<int64_t>(v)) {
    ASSERT_TRUE(s.set_int(id, std::get<int64_t>(v)));
  } else {
    ASSERT_TRUE(s.set_text(id, std::get<const char16_t*>(v)));
  }
}

// Owns the settings the dialog edits and counts the two callbacks. It must outlive the dialog,
// because the callbacks capture this; each test declares it before the dialog.
struct Fixture {
  Settings settings;
  int applied = 0;
  int advanced = 0;
  PreferencesServices services() {
    PreferencesServices p;
    // Three languages in this order, so combo index 0, 1 and 2 map to ids 0, 0x407 and 0x41d; the
    // language test relies on this order.
    p.languages = {{QStringLiteral("English"), 0}, {QStringLiteral("Deutsch"), 0x407}, {QStringLiteral("Svenska"), 0x41d}};
    // No file association is ever reported.
    p.is_associated = [] { return false; };
    p.applied = [this] { ++applied; };
    p.advanced_changed = [this] { ++advanced; };
    return p;
  }
};

// Shows every page in enum order. Pages never shown are neither created, checked nor stored, so
// this is needed before every bound control can be found and take part in an apply.
void show_all(PreferencesDialog& d) {
  for (int i = 0; i < kPrefPageCount; ++i) d.show_page(static_cast<PrefPage>(i));
}

// Finishes every message box the dialog has raised, such as a failed check or the restart notice,
// so none is left open into the next step.
void close_boxes(QWidget& d) {
  for (QMessageBox* b : d.findChildren<QMessageBox*>()) b->done(0);
}

TEST(Preferences, EveryBoundControlLoadsAndStoresItsSetting) {
  Fixture f;
  // The settings are loaded before the dialog is built, because the controls take their values
  // from them.
  for (const Row& r : kRows) set_value(f.settings, id_of(r.key), r.load);
  PreferencesDialog d(f.settings, f.services());
  show_all(d);
  // Filling the controls from the settings must not count as an edit.
  EXPECT_FALSE(d.apply_button()->isEnabled()) << "loading is no change";

  for (const Row& r : kRows) {
    SCOPED_TRACE(r.key);
    const QString name = QString::fromUtf8(r.control);
    switch (r.kind) {
      case K::kCheck: {
        QCheckBox* c = find_named<QCheckBox>(d, name);
        ASSERT_NE(c, nullptr);
        // A loaded 1 must show as checked and 0 as unchecked; the store value is the opposite, so
        // every box really changes.
        EXPECT_EQ(c->isChecked(), std::get<int64_t>(r.load) != 0);
        c->setChecked(std::get<int64_t>(r.store) != 0);
        break;
      }
      case K::kText: {
        QString shown;
        // A line edit is tried first, then a plain text edit. The old text is captured before
        // overwriting so that the check below compares it with the loaded value.
        if (auto* e = find_named<QLineEdit>(d, name)) {
          shown = e->text();
          e->setText(QString::fromUtf16(std::get<const char16_t*>(r.store)));
        } else if (auto* p = find_named<QPlainTextEdit>(d, name)) {
          shown = p->toPlainText();
          p->setPlainText(QString::fromUtf16(std::get<const char16_t*>(r.store)));
        } else {
          ADD_FAILURE() << "no box named " << r.control;
          break;
        }
        EXPECT_EQ(shown.toStdString(), QString::fromUtf16(std::get<const char16_t*>(r.load)).toStdString());
        break;
      }
      case K::kNumber: {
        auto* e = find_named<QSpinBox>(d, name);
        ASSERT_NE(e, nullptr) << "no number box named " << r.control;
        const int64_t load = std::get<int64_t>(r.load);
        // A scheduler rate of 0 shows as an empty box, so sched_ul_rate, loaded with 0, is
        // expected as "", while max_dl_rate, loaded with 250, is expected as "250".
        const bool blank = load == 0 && std::string_view(r.key).starts_with("sched_");
        EXPECT_EQ(e->text().toStdString(), blank ? std::string() : std::to_string(load));
        // Parses the typed text as the user would enter it: u" 45 " becomes 45 and u"" becomes 0
        // after trimming.
        e->setValue(QString::fromUtf16(std::get<const char16_t*>(r.store)).trimmed().toInt());
        break;
      }
      case K::kList: {
        QComboBox* c = find_named<QComboBox>(d, name);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->currentIndex(), std::get<int64_t>(r.load));
        c->setCurrentIndex(static_cast<int>(std::get<int64_t>(r.store)));
        break;
      }
    }
  }
  // Every row changed its control, so the dialog must now have a pending change.
  EXPECT_TRUE(d.apply_button()->isEnabled());
  // On failure the dialog's own message is printed.
  ASSERT_TRUE(d.apply_preferences()) << d.last_message().toStdString();
  EXPECT_EQ(f.applied, 1);
  // A successful apply clears the pending state.
  EXPECT_FALSE(d.apply_button()->isEnabled());

  for (const Row& r : kRows) {
    SCOPED_TRACE(r.key);
    const SettingId id = id_of(r.key);
    if (r.kind == K::kText) {
      EXPECT_EQ(f.settings.get_text(id), std::u16string(std::get<const char16_t*>(r.store)));
    } else if (r.kind == K::kNumber) {
      const QString typed = QString::fromUtf16(std::get<const char16_t*>(r.store));
      // sched_dl_rate was typed as an empty string and therefore must read back as 0.
      EXPECT_EQ(f.settings.get_int(id), typed.trimmed().toInt()) << "an empty blank-when-0 box stores 0";
    } else {
      EXPECT_EQ(f.settings.get_int(id), std::get<int64_t>(r.store));
    }
  }
}

// Typing into a number box: what its range refuses never reaches the box,
// and a half-typed box is refused by the setting checker with a message
// that names it, on its own page, with nothing stored.
TEST(Preferences, NumberBoxesTakeOnlyWhatTheSettingTakes) {
  // One typing attempt on a number box: the page the box lives on, the text typed into the emptied
  // box, what the box then holds, and the message expected from apply.
  struct Case {
    const char* box;
    const char* key;
    const char* typed;
    const char* shown;    // what the box holds after the typing
    const char* message;  // nullptr: stored as shown
    PrefPage page;
  };
  // Traced: "-5" loses the minus and holds "5"; "12a" loses the letter; "70000" stops at "7000"
  // because a fifth digit would leave the range. "0" fits the box but fails the port check. An
  // empty box and a lone "-" fail the whole-number check.
  const Case cases[] = {
      {"Global maximum upload rate (kB/s): [0: unlimited]", "max_ul_rate", "-5", "5", nullptr, PrefPage::kNetwork},
      {"Global maximum download rate (kB/s): [0: unlimited]", "max_dl_rate", "12a", "12", nullptr, PrefPage::kNetwork},
      {"Port used for incoming connections:", "bind_port", "70000", "7000", nullptr, PrefPage::kNetwork},
      {"Port used for incoming connections:", "bind_port", "0", "0", "Please enter a valid port number from 1-65535.",
       PrefPage::kNetwork},
      {"Maximum number of active downloads:", "max_active_downloads", "", "",
       "'Maximum number of active downloads' takes a whole number from 0 to 2147483647.", PrefPage::kTorrents},
      {"Global maximum number of connections:", "conns_globally", "-", "",
       "'Global maximum number of connections' takes a whole number from 0 to 2147483647.", PrefPage::kTorrents},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.box) + " <- '" + c.typed + "'");
    // A fresh fixture and dialog for each case, so no stored value or open box carries over.
    Fixture f;
    // A copy is kept so that the failing cases can prove the settings are untouched.
    const Settings before = f.settings;
    PreferencesDialog d(f.settings, f.services());
    // The dialog is shown so that the box can take keyboard focus for the key clicks.
    d.show();
    show_all(d);
    // Something else changed too, so that a partial store would show.
    find_named<QCheckBox>(d, QStringLiteral("&Enable DHT"))->setChecked(false);
    auto* e = find_named<QSpinBox>(d, QString::fromUtf8(c.box));
    ASSERT_NE(e, nullptr);
    // Brings the box's page to the front so that it is visible and can be typed into.
    d.show_page(c.page);
    e->setFocus();
    // Selecting all and deleting empties the box, so the typed text replaces its old value rather
    // than joining it.
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, QString::fromUtf8(c.typed));
    EXPECT_EQ(e->text().toStdString(), c.shown);
    if (c.message == nullptr) {
      ASSERT_TRUE(d.apply_preferences()) << d.last_message().toStdString();
      const SettingId id = id_of(c.key);
      // A passing case stores exactly what the box holds after filtering.
      EXPECT_EQ(f.settings.get_int(id), QString::fromUtf8(c.shown).toInt());
      continue;
    }
    EXPECT_FALSE(d.apply_preferences());
    EXPECT_EQ(d.last_message().toStdString(), c.message);
    EXPECT_EQ(d.current_page(), c.page);
    // A spin box may pass its focus to its inner line edit, so either widget counts.
    EXPECT_TRUE(d.focusWidget() == e || d.focusWidget() == e->findChild<QLineEdit*>()) << "the focus is in the box";
    EXPECT_EQ(f.applied, 0);
    // The DHT box unchecked above must not be stored either; the whole apply is refused.
    EXPECT_TRUE(f.settings == before) << "nothing is stored after a failure";
    close_boxes(d);
  }
}

TEST(Preferences, PagesNeverShownAreNeitherCheckedNorStored) {
  Fixture f;
  // A port of 0 would fail the port check if the Network page existed.
  f.settings.set_int(SettingId::kBindPort, 0);  // not a port, but the page stays closed
  f.settings.set_int(SettingId::kMaxDlRate, 77);
  PreferencesDialog d(f.settings, f.services());
  // The General page exists without any show_page call, so its check box can be changed at once.
  find_named<QCheckBox>(d, QStringLiteral("C&lose to tray"))->setChecked(true);
  ASSERT_TRUE(d.apply_preferences());
  EXPECT_TRUE(d.page_created(PrefPage::kGeneral));
  EXPECT_FALSE(d.page_created(PrefPage::kNetwork));
  EXPECT_EQ(f.settings.get_int(SettingId::kBindPort), 0);
  EXPECT_EQ(f.settings.get_int(SettingId::kMaxDlRate), 77);
  EXPECT_EQ(f.settings.get_int(SettingId::kCloseToTray), 1);
}

TEST(Preferences, CheckBoxesEnableTheControlsThatFollowThem) {
  Fixture f;
  // With the flag on, the path box and both dependents start enabled.
  f.settings.set_int(SettingId::kDirCompletedDownloadFlag, 1);
  PreferencesDialog d(f.settings, f.services());
  d.show_page(PrefPage::kFolders);
  QCheckBox* move = find_named<QCheckBox>(d, QStringLiteral("Move completed downloads to:"));
  QLineEdit* box = find_named<QLineEdit>(d, QStringLiteral("Move completed downloads to:"));
  QCheckBox* label = find_named<QCheckBox>(d, QStringLiteral("Append the torrent's label to the directory name"));
  QCheckBox* defdir = find_named<QCheckBox>(d, QStringLiteral("Only move from the default download directory"));
  QCheckBox* store = find_named<QCheckBox>(d, QStringLiteral("Store .torrent files in:"));
  QLineEdit* active = find_named<QLineEdit>(d, QStringLiteral("Put new downloads in: [default is to ask each time]"));
  ASSERT_TRUE(move && box && label && defdir && store && active);
  EXPECT_TRUE(box->isEnabled() && label->isEnabled() && defdir->isEnabled());
  // The flag for new downloads is left at its default, which keeps its path box disabled.
  EXPECT_FALSE(active->isEnabled()) << "its check box is off";
  // Clicks five pixels from the left edge at half height, which lands on the indicator, so this
  // goes through real mouse handling rather than setChecked.
  QTest::mouseClick(move, Qt::LeftButton, {}, QPoint(5, move->height() / 2));
  EXPECT_FALSE(move->isChecked());
  EXPECT_FALSE(box->isEnabled());
  EXPECT_FALSE(label->isEnabled());
  EXPECT_FALSE(defdir->isEnabled());
  // Only the controls tied to this box follow it; a neighbouring flag stays enabled.
  EXPECT_TRUE(store->isEnabled()) << "the fifth control is not a dependent";
  // Changing the dependents' state through the click is an edit in its own right.
  EXPECT_TRUE(d.apply_button()->isEnabled());
}

TEST(Preferences, SeedingTimeAndRatio) {
  Fixture f;
  // Seed time is in seconds: 9000 is 2.5 hours, which has no entry of its own.
  f.settings.set_int(SettingId::kSeedTime, 9000);
  // The ratio box shows a tenth of the stored value: 1500 shows as "150", and 200 typed stores
  // 2000.
  f.settings.set_int(SettingId::kSeedRatio, 1500);
  PreferencesDialog d(f.settings, f.services());
  d.show_page(PrefPage::kSeeding);
  QComboBox* time = find_named<QComboBox>(d, QStringLiteral("%   or seeding time is:"));
  QSpinBox* ratio = find_named<QSpinBox>(d, QStringLiteral("Ratio is:  <= "));
  ASSERT_TRUE(time && ratio);
  // "(Ignore)" plus twenty limits, from 90 minutes up to 96 hours.
  ASSERT_EQ(time->count(), 21);
  EXPECT_EQ(time->itemText(0).toStdString(), "(Ignore)");
  EXPECT_EQ(time->itemText(1).toStdString(), "<= 90 minutes");
  EXPECT_EQ(time->itemText(20).toStdString(), "<= 96 hours");
  // 9000 seconds falls back to the 2-hour entry, so an apply rewrites it as 7200.
  EXPECT_EQ(time->currentText().toStdString(), "<= 2 hours");
  EXPECT_EQ(ratio->text().toStdString(), "150");
  ratio->setValue(200);
  ASSERT_TRUE(d.apply_preferences());
  EXPECT_EQ(f.settings.get_int(SettingId::kSeedTime), 7200);
  EXPECT_EQ(f.settings.get_int(SettingId::kSeedRatio), 2000);
}

TEST(Preferences, LanguageChangeAsksForARestartOnlyWhenItChanges) {
  Fixture f;
  f.settings.set_int(SettingId::kLanguage, 0x407);
  PreferencesDialog d(f.settings, f.services());
  d.show_page(PrefPage::kAppearance);
  QComboBox* lang = find_named<QComboBox>(d, QStringLiteral("User Interface Language:"));
  ASSERT_NE(lang, nullptr);
  EXPECT_EQ(lang->currentText().toStdString(), "Deutsch");
  // Moving away and back leaves the language equal to the loaded one, so the apply below must
  // raise no restart message.
  lang->setCurrentIndex(0);
  lang->setCurrentIndex(1);  // and back: the same language again
  ASSERT_TRUE(d.apply_preferences());
  EXPECT_TRUE(d.last_message().isEmpty());
  // Index 2 is the third language in the fixture's list, whose id is 0x41d.
  lang->setCurrentIndex(2);
  ASSERT_TRUE(d.apply_preferences());
  EXPECT_EQ(d.last_message().toStdString(), "You have to restart Corvexia for the changes to take effect.");
  EXPECT_EQ(f.settings.get_int(SettingId::kLanguage), 0x41d);
  close_boxes(d);
}

// Finds a row by an exact match of its key in column 0. Returns nullptr when no row matches, and
// the first row when several do.
QTreeWidgetItem* advanced_row(QTreeWidget* list, const char* key) {
  const QList<QTreeWidgetItem*> found = list->findItems(QString::fromLatin1(key), Qt::MatchExactly, 0);
  return found.isEmpty() ? nullptr : found.front();
}

TEST(Preferences, AdvancedListEditsAtOnceAndShiftShowsHiddenSettings) {
  Fixture f;
  PreferencesDialog d(f.settings, f.services());
  d.show_page(PrefPage::kAdvanced);
  QTreeWidget* list = d.advanced_list();
  EXPECT_NE(advanced_row(list, "net.max_halfopen"), nullptr);
  // This key is hidden from the normal list, and the row count must equal
  // settings_list_advanced(false) exactly.
  EXPECT_EQ(advanced_row(list, "ul_rate_download_thres"), nullptr);
  EXPECT_EQ(list->topLevelItemCount(), static_cast<int>(settings_list_advanced(false).size()));
  // Passing true rebuilds the list with the hidden settings included.
  d.show_page(PrefPage::kAdvanced, true);
  EXPECT_NE(advanced_row(list, "ul_rate_download_thres"), nullptr);

  QRadioButton* true_button = nullptr;
  QRadioButton* false_button = nullptr;
  // Any radio button not labelled "&True" is taken as the False button, so the last one found is
  // used.
  for (QRadioButton* r : d.findChildren<QRadioButton*>()) (r->text() == "&True" ? true_button : false_button) = r;
  QPushButton* set = nullptr;
  QPushButton* reset = nullptr;
  for (QPushButton* b : d.findChildren<QPushButton*>()) {
    if (b->text() == "&Set") set = b;
    if (b->text() == "&Reset") reset = b;
  }
  QLineEdit* value = nullptr;
  // The value box is the one line edit left over: it has no accessible name, is not the HotKey1
  // editor, and is not the inner edit of a spin box. The last such edit wins.
  for (QLineEdit* e : d.findChildren<QLineEdit*>()) {
    if (e->accessibleName().isEmpty() && e->objectName() != "HotKey1" &&
        qobject_cast<QAbstractSpinBox*>(e->parentWidget()) == nullptr) {
      value = e;
    }
  }
  ASSERT_TRUE(true_button && false_button && set && reset && value);

  // A switch: True/False, no value box.
  list->setCurrentItem(advanced_row(list, "net.low_cpu"));
  EXPECT_TRUE(true_button->isEnabled() && true_button->isChecked());
  EXPECT_FALSE(value->isEnabled() || set->isEnabled());
  // Clicking a radio button stores at once; no Apply is involved.
  false_button->click();
  EXPECT_FALSE(f.settings.get_bool(SettingId::kNetLowCpu));
  EXPECT_EQ(advanced_row(list, "net.low_cpu")->text(1).toStdString(), "*false");
  // A double click on a switch row flips it back to true.
  emit list->itemDoubleClicked(advanced_row(list, "net.low_cpu"), 0);
  EXPECT_TRUE(f.settings.get_bool(SettingId::kNetLowCpu));

  // A number: the box and Set, then Reset.
  list->setCurrentItem(advanced_row(list, "net.max_halfopen"));
  EXPECT_FALSE(true_button->isEnabled());
  EXPECT_TRUE(set->isEnabled());
  // The default of net.max_halfopen is 8, which Reset restores below.
  EXPECT_EQ(value->text().toStdString(), "8");
  value->setText(QStringLiteral("20"));
  set->click();
  EXPECT_EQ(f.settings.get_int(SettingId::kNetMaxHalfopen), 20);
  reset->click();
  EXPECT_EQ(f.settings.get_int(SettingId::kNetMaxHalfopen), 8);
  EXPECT_EQ(value->text().toStdString(), "8");
  // Four changes were reported: the False click, the double click, Set and Reset.
  EXPECT_EQ(f.advanced, 4);
  EXPECT_EQ(f.applied, 0) << "the Advanced list needs no Apply";
}

TEST(Preferences, WeekGridHitTestAndPainting) {
  struct Hit {
    // A point in widget pixels and the cell it should hit, if any.
    int x, y;
    std::optional<WeekCell> cell;
  };
  // A grid 501 x 181: columns 20 px wide from x = 24, rows 20 px high.
  const Hit hits[] = {
      {19, 10, std::nullopt}, {20, 10, WeekCell{0, 0}}, {44, 10, WeekCell{0, 1}}, {495, 10, WeekCell{0, 23}}, {500, 10, std::nullopt},
      {30, 139, WeekCell{6, 0}}, {30, 140, std::nullopt}, {30, -1, std::nullopt},
  };
  // Traced hits: x 19 is left of the grid, x 20 is hour 0 and x 44 is hour 1. x 495 is hour 23 and
  // x 500 is past it. y 139 is the seventh row, Sunday, and y 140 or -1 is outside the rows.
  for (const Hit& h : hits) {
    EXPECT_EQ(week_grid_hit(h.x, h.y, 501, 181), h.cell) << h.x << "," << h.y;
  }
  EXPECT_EQ(week_cell_text(WeekCell{6, 23}).toStdString(), "Sunday, 23:00 - 23:59");

  Fixture f;
  f.settings.set_int(SettingId::kSchedEnable, 1);
  // One byte per hour of the week, 7 × 24 = 168, at index day × 24 + hour; index 167 is Sunday
  // 23:00.
  std::string table(168, '\0');
  table[167] = 2;
  f.settings.set_blob(SettingId::kSchedTable, table);
  PreferencesDialog d(f.settings, f.services());
  d.show_page(PrefPage::kScheduler);
  WeekGridWidget* g = d.week_grid();
  // The widget is sized to match the hit table above, so the pixel points below land in known
  // cells.
  g->resize(501, 181);
  EXPECT_EQ(g->table()[167], 2);
  // Builds mouse events by hand. Presses and releases name the left button, moves name none, and
  // held carries which buttons are down.
  const auto send = [g](QEvent::Type t, QPoint p, Qt::MouseButtons held) {
    QMouseEvent e(t, p, g->mapToGlobal(p), t == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, {});
    QApplication::sendEvent(g, &e);
  };
  // Press on Monday 1:00 (0 -> 1), drag over 2:00 and 3:00, release, then
  // move over 5:00 without the button.
  send(QEvent::MouseButtonPress, {50, 10}, Qt::LeftButton);
  send(QEvent::MouseMove, {70, 10}, Qt::LeftButton);
  send(QEvent::MouseMove, {90, 10}, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, {90, 10}, Qt::NoButton);
  send(QEvent::MouseMove, {130, 10}, Qt::NoButton);
  EXPECT_EQ(g->hover_text().toStdString(), "Monday, 5:00 - 5:59");
  const uint8_t expect_row[6] = {0, 1, 1, 1, 0, 0};
  for (int h = 0; h < 6; ++h) EXPECT_EQ(g->table()[static_cast<size_t>(h)], expect_row[h]) << h;
  // Pressing Sunday 23:00 cycles 2 back to 0.
  send(QEvent::MouseButtonPress, {495, 130}, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, {495, 130}, Qt::NoButton);
  EXPECT_EQ(g->table()[167], 0);
  ASSERT_TRUE(d.apply_preferences());
  const std::string_view stored = f.settings.get_blob(SettingId::kSchedTable);
  ASSERT_EQ(stored.size(), 168u);
  // The view is built with an explicit length, because the expected bytes hold NULs that would end
  // a plain string literal.
  EXPECT_EQ(stored.substr(0, 5), std::string_view("\0\1\1\1\0", 5));
  EXPECT_EQ(stored[167], 0);
  // Off: the grid is disabled and shows no hover text.
  find_named<QCheckBox>(d, QStringLiteral("&Enable Scheduler"))->setChecked(false);
  EXPECT_FALSE(g->isEnabled());
  EXPECT_TRUE(g->hover_text().isEmpty());
}

TEST(Preferences, BossKeyCombinations) {
  struct Case {
    int32_t in;
    int32_t out;
    const char* text;
  };
  // Traced: a bare key gains Alt, Shift alone is replaced by Alt, and Ctrl and Shift+Ctrl are
  // kept. Code 0 stays 0 with empty text. The text lists modifiers in the order Shift, Ctrl, Alt.
  // 0x70 is shown as F1 here and 0x78 as F9 below.
  const Case cases[] = {
      {0, 0, ""},
      {'B', 'B' | kBossAlt, "Alt+B"},
      {'B' | kBossShift, 'B' | kBossAlt, "Alt+B"},
      {'B' | kBossCtrl, 'B' | kBossCtrl, "Ctrl+B"},
      {0x70 | kBossShift | kBossCtrl, 0x70 | kBossShift | kBossCtrl, "Shift+Ctrl+F1"},
      {'7' | kBossCtrl | kBossAlt, '7' | kBossCtrl | kBossAlt, "Ctrl+Alt+7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_boss_key(c.in), c.out) << c.text;
    EXPECT_EQ(boss_key_text(c.out).toStdString(), c.text);
  }
  Fixture f;
  f.settings.set_int(SettingId::kBossKey, 'Q' | kBossCtrl);
  PreferencesDialog d(f.settings, f.services());
  d.show_page(PrefPage::kOther);
  BossKeyEdit* e = d.boss_key_edit();
  EXPECT_EQ(e->text().toStdString(), "Ctrl+Q");
  // Shift+H is normalized to Alt+H as it is typed.
  QTest::keyClick(e, Qt::Key_H, Qt::ShiftModifier);
  EXPECT_EQ(e->text().toStdString(), "Alt+H");
  QTest::keyClick(e, Qt::Key_F9, Qt::ControlModifier | Qt::AltModifier);
  ASSERT_TRUE(d.apply_preferences());
  // Ctrl+Alt is kept as typed, so F9 is stored with both flags.
  EXPECT_EQ(f.settings.get_int(SettingId::kBossKey), 0x78 | kBossCtrl | kBossAlt);
}

TEST(Preferences, OkAppliesAndCloses) {
  Fixture f;
  PreferencesDialog d(f.settings, f.services());
  d.show();
  d.show_page(PrefPage::kNetwork);
  auto* port = find_named<QSpinBox>(d, QStringLiteral("Port used for incoming connections:"));
  ASSERT_NE(port, nullptr);
  port->setFocus();
  port->selectAll();
  // Deleting the port's text leaves the box empty, which fails the check on accept.
  QTest::keyClick(port, Qt::Key_Delete);
  d.accept();
  EXPECT_TRUE(d.isVisible()) << "a failed check keeps the dialog open";
  port->setValue(6881);
  // The message box raised by the failed accept is closed before trying again.
  close_boxes(d);
  d.accept();
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(f.settings.get_int(SettingId::kBindPort), 6881);
  // The failed accept did not apply anything; only the second one counts.
  EXPECT_EQ(f.applied, 1);
}

// Opened at its own size, as the client opens it: on every page each
// label, check box and button has the width its text needs.
TEST(Preferences, EveryPageShowsItsTextsWhole) {
  Fixture f;
  PreferencesDialog d(f.settings, f.services());
  d.show();
  for (int i = 0; i < kPrefPageCount; ++i) {
    d.show_page(static_cast<PrefPage>(i));
    // Gives the layout a moment to settle on the new page before widths are read.
    QTest::qWait(10);
    SCOPED_TRACE(i);
    for (QWidget* w : d.findChildren<QWidget*>()) {
      // Only visible labels and buttons are checked; word-wrapped labels may break their text and
      // are skipped.
      if (!w->isVisible() || !(qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w))) continue;
      if (auto* l = qobject_cast<QLabel*>(w); l != nullptr && l->wordWrap()) continue;
      const QString text = qobject_cast<QLabel*>(w) ? static_cast<QLabel*>(w)->text()
                                                    : static_cast<QAbstractButton*>(w)->text();
      // A box given a width of its own ("...") is drawn to fit it.
      if (text.isEmpty() || w->maximumWidth() < w->sizeHint().width()) continue;
      // Each remaining text must get at least the width its size hint asks for.
      EXPECT_GE(w->width(), w->sizeHint().width()) << text.toStdString() << " is cut";
    }
  }
}

TEST(Preferences, RandomPortStaysInItsRange) {
  // Ticks include 0 and the largest 32-bit value, to test both ends of the input.
  for (uint64_t tick : {0ull, 1ull, 123456789ull, 0xFFFFFFFFull}) {
    const int p = random_port_from_tick(tick);
    EXPECT_GE(p, 10000);
    EXPECT_LT(p, 65000);
  }
  // The range is 55000 wide starting at 10000, so every result lies in [10000, 65000); tick 1 must
  // give exactly this value.
  EXPECT_EQ(random_port_from_tick(1), static_cast<int>(0xDEADBEEFu % 55000u + 10000u));
}

}  // namespace
}  // namespace cx
