// The tray: its texts, the show/hide states of the main window, balloons,
// the rate menus and the tray menu's commands.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include "config/settings.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"
#include "ui/tray_texts.h"
#include "ui_rows.h"

namespace cx {
namespace {

// Rate lists are comma-separated kB/s values: "0" becomes Unlimited, an empty entry (trailing ones
// included) becomes a separator, and entries that are not numbers or are negative, such as "x" and
// "-3", are dropped. An empty list still yields one separator.
TEST(TrayTexts, RateMenuItems) {
  struct Case {
    const char* list;
    std::vector<std::string> shown;  // "-" a separator
  };
  const Case cases[] = {
      {"0,,50", {"Unlimited", "-", "50 kB/s"}},
      {"5, 10 ,x,-3,", {"5 kB/s", "10 kB/s", "-"}},
      {"", {"-"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> shown;
    for (const RateMenuItem& i : rate_menu_items(QString::fromLatin1(c.list))) {
      // Separators are mapped to "-" so that both kinds of item compare in one vector of strings.
      shown.push_back(i.separator ? "-" : i.text.toStdString());
    }
    EXPECT_EQ(shown, c.shown) << c.list;
  }
  QStringList many;
  for (int i = 1; i <= 40; ++i) many << QString::number(i);
  // Builds the list "1,2,…,40", which is longer than the menu may be. The last item being 32 kB/s
  // shows that the cap keeps the leading entries.
  const std::vector<RateMenuItem> items = rate_menu_items(many.join(QLatin1Char(',')));
  ASSERT_EQ(items.size(), kRateMenuMax);
  EXPECT_EQ(items.back().kib, 32);
}

// A leading "!" marks an error balloon, and the first "|" splits the title from the text. Without
// a bar the whole string is the text, with an empty title and no error. The over-long title (100)
// and text (400) are each cut to their own maximum.
TEST(TrayTexts, Balloons) {
  EXPECT_EQ(split_balloon(QStringLiteral("!Torrent Error|File: a\nb")),
            (Balloon{QStringLiteral("Torrent Error"), QStringLiteral("File: a\nb"), true}));
  EXPECT_EQ(split_balloon(QStringLiteral("no bar")), (Balloon{QString(), QStringLiteral("no bar"), false}));
  const Balloon cut = split_balloon(QString(100, QLatin1Char('t')) + QLatin1Char('|') + QString(400, QLatin1Char('x')));
  EXPECT_EQ(cut.title.size(), kBalloonTitleMax);
  EXPECT_EQ(cut.text.size(), kBalloonTextMax);

  // The third argument is the detail line. A completion balloon does not use it, so it is empty
  // here.
  const Balloon done = balloon_for(BalloonEvent::kCompleted, u"ubuntu.iso", u"");
  EXPECT_EQ(done.title.toStdString(), "Download Complete");
  EXPECT_EQ(done.text.toStdString(), "ubuntu.iso has finished downloading.");
  EXPECT_FALSE(done.error);
  // A name cannot start a second title or add lines of its own.
  const Balloon odd = balloon_for(BalloonEvent::kError, u"a|b\nc", u"Disk full");
  EXPECT_TRUE(odd.error);
  EXPECT_EQ(odd.title.toStdString(), "Torrent Error");
  // The newline inside the name shows up as the two characters backslash and n, and the bar is
  // kept as it stands. The one real newline is the one that separates the file line from the
  // detail.
  EXPECT_EQ(odd.text.toStdString(), "File: a|b\\nc\nDisk full");
  EXPECT_EQ(balloon_for(BalloonEvent::kNewVersion, u"", u"").title.toStdString(), "New version");
}

// Row 1 alone is downloading, and the incomplete queued row 2 raises downloading_or_queued to 2.
// The stopped incomplete row 3 enters neither pair. The complete rows 4 to 6 feed the seeding
// pair, 2 and 3.
TEST(TrayTexts, TipCountsAndLength) {
  std::map<TorrentId, TorrentRow> rows;
  const auto add = [&rows](uint32_t id, TorrentState s, bool complete) {
    TorrentRow r = test::row(id, u"x", s);
    r.complete = complete;
    rows[r.id] = r;
  };
  add(1, TorrentState::kDownloading, false);
  add(2, TorrentState::kQueued, false);
  add(3, TorrentState::kStopped, false);
  add(4, TorrentState::kSeeding, true);
  add(5, TorrentState::kQueued, true);
  add(6, TorrentState::kChecking, true);
  const TrayCounts c = tray_counts(rows);
  EXPECT_EQ(c.downloading, 1);
  EXPECT_EQ(c.downloading_or_queued, 2);
  EXPECT_EQ(c.seeding, 2);
  EXPECT_EQ(c.seeding_or_queued, 3);
  const QString tip = tray_tip(QStringLiteral("Corvexia"), c, 2048, 0);
  // Each count prints as "active(active or queued)". The rate of 2048 bytes/s is shown as 2048 /
  // 1024 = 2.0 kB/s, with one decimal.
  EXPECT_EQ(tip.toStdString(), "Corvexia\n1(2) downloading, 2(3) seeding\n2.0 kB/s down, 0.0 kB/s up");
  // A 300-character name makes the whole tip longer than allowed, so it is cut to kTrayTipMax.
  EXPECT_EQ(tray_tip(QString(300, QLatin1Char('w')), c, 0, 0).size(), kTrayTipMax);
}

// 1024 bytes print as "1.00 kB", with two decimals. A blank line follows the start count, and the
// half-open count, never set here, prints 0.
TEST(TrayTexts, Statistics) {
  StatisticsValues v;
  v.total_uploaded = 1024;
  v.files_added = 3;
  v.starts = 7;
  v.connections = 12;
  const QString s = statistics_text(v);
  EXPECT_TRUE(s.startsWith(QStringLiteral("Total Uploaded: 1.00 kB"))) << s.toStdString();
  EXPECT_TRUE(s.contains(QStringLiteral("Number of files added: 3\nTimes started: 7\n\n"))) << s.toStdString();
  EXPECT_TRUE(s.endsWith(QStringLiteral("# connections: 12\n# half-open: 0"))) << s.toStdString();
}

// The TrayContext callbacks write into the fixture's fields, so tests can count sent commands,
// settings applications and exits. They can also switch the tray host off through tray_up, which
// is read on every call.
class TrayTest : public ::testing::Test {
 protected:
  // The window's own command sink also appends to `sent`, so commands from either path land in one
  // list.
  TrayTest() : window([this](Command c) { sent.push_back(std::move(c)); }) {
    TrayContext c;
    c.settings = &settings;
    c.rows = [this]() -> const std::map<TorrentId, TorrentRow>& { return rows; };
    c.totals = [] { return SessionTotals{}; };
    c.send = [this](Command cmd) { sent.push_back(std::move(cmd)); };
    c.apply_settings = [this] { ++applied; };
    c.exit = [this] { ++exits; };
    c.tray_available = [this] { return tray_up; };
    tray = std::make_unique<TrayController>(&window, std::move(c));
  }
  // Releases the controller in the destructor body, before any member is destroyed, including the
  // window it holds and the rows its callback reads.
  ~TrayTest() override { tray.reset(); }

  // Matches the action text exactly, '&' mnemonic included. Returns nullptr when no tray menu
  // action has that text.
  QAction* menu_action(const char* text) {
    for (QAction* a : tray->tray_menu()->actions()) {
      if (a->text() == QLatin1String(text)) return a;
    }
    return nullptr;
  }

  Settings settings;
  std::map<TorrentId, TorrentRow> rows;
  std::vector<Command> sent;
  int applied = 0, exits = 0;
  bool tray_up = true;
  MainWindow window;
  std::unique_ptr<TrayController> tray;
};

// With tray.show off the icon is hidden while the window is up; minimise-to-tray is on.
TEST_F(TrayTest, MinimisingToTheTrayShowsTheIconUntilRestored) {
  settings.set_bool(SettingId::kTrayShow, false);
  settings.set_int(SettingId::kMinimizeToTray, 1);
  tray->update_tray();
  window.show();
  EXPECT_FALSE(tray->icon_visible());
  window.showMinimized();
  // Gives the minimise state change time to reach the controller before the checks.
  QTest::qWait(10);
  EXPECT_TRUE(tray->hidden_in_tray());
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(tray->icon_visible());
  // Restoring brings the window back unminimised. Because tray.show is off, the icon goes away
  // again.
  tray->show_main_window(kShowActivate);
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
  EXPECT_FALSE(tray->icon_visible());
}

// With close-to-tray on, closing the window hides it into the tray even though minimise-to-tray is
// off. kToggle from that hidden state shows it again.
TEST_F(TrayTest, CloseGoesToTheTrayWhenAsked) {
  settings.set_int(SettingId::kCloseToTray, 1);
  settings.set_int(SettingId::kMinimizeToTray, 0);
  window.show();
  window.close();
  EXPECT_TRUE(tray->hidden_in_tray());
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(tray->icon_visible());
  tray->show_main_window(kToggle);
  EXPECT_TRUE(window.isVisible());
}

// Without a tray host every way into the tray leaves the window where the
// window manager keeps it: minimised, never hidden with nothing to click.
TEST_F(TrayTest, WithoutATrayHostTheWindowStaysReachable) {
  enum class Way { kMinimise, kClose, kStartHidden, kHideCommand };
  struct Case {
    const char* name;
    Way way;
    bool minimize_to_tray, close_to_tray;
  };
  const Case cases[] = {
      {"minimise with minimise-to-tray", Way::kMinimise, true, false},
      {"close with close-to-tray", Way::kClose, false, true},
      {"close with both", Way::kClose, true, true},
      {"start hidden", Way::kStartHidden, true, true},
      {"hide command", Way::kHideCommand, true, false},
  };
  // No tray host in any case, so every route below must leave the window minimised and visible.
  tray_up = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.set_int(SettingId::kMinimizeToTray, c.minimize_to_tray ? 1 : 0);
    settings.set_int(SettingId::kCloseToTray, c.close_to_tray ? 1 : 0);
    // Each case starts from a hidden window in the normal state, so a minimised window left by the
    // previous case does not carry over. The start-hidden case stays hidden, as on a fresh start.
    window.hide();
    window.setWindowState(Qt::WindowNoState);
    if (c.way != Way::kStartHidden) window.show();
    switch (c.way) {
      case Way::kMinimise: window.showMinimized(); break;
      case Way::kClose: window.close(); break;
      case Way::kStartHidden: tray->show_at_start(WindowPlacement{}, true); break;
      case Way::kHideCommand: tray->show_main_window(kHideToTray); break;
    }
    QTest::qWait(10);
    EXPECT_FALSE(tray->hidden_in_tray());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
    EXPECT_EQ(exits, 0) << "closing to the tray never exits";
  }
}

// While the host is present, update_tray keeps the window in the tray. Once tray_available reports
// false, the same call shows the window again and clears the hidden state.
TEST_F(TrayTest, TheWindowComesBackWhenTheTrayHostGoes) {
  window.show();
  tray->show_main_window(kHideToTray);
  ASSERT_FALSE(window.isVisible());
  tray->update_tray();
  EXPECT_FALSE(window.isVisible()) << "the tray is still there";
  tray_up = false;
  tray->update_tray();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(tray->hidden_in_tray());
}

// With single-click on, a Trigger restores the window from the tray. With it off, a Trigger is
// ignored and only a DoubleClick restores the window.
TEST_F(TrayTest, SingleClickSettingChoosesTheActivatingClick) {
  window.show();
  tray->show_main_window(kHideToTray);
  settings.set_bool(SettingId::kTraySingleClick, true);
  emit tray->icon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(window.isVisible());
  // The double click that follows the first click changes nothing more.
  emit tray->icon()->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(window.isVisible());
  settings.set_bool(SettingId::kTraySingleClick, false);
  tray->show_main_window(kHideToTray);
  emit tray->icon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(window.isVisible());
  emit tray->icon()->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(window.isVisible());
}

// The boss key hides an open child dialog, the main window and the icon together; a second press
// brings all three back.
TEST_F(TrayTest, BossKeyHidesTheDialogTheWindowAndTheIcon) {
  window.show();
  QDialog prefs(&window);
  prefs.setWindowTitle(QStringLiteral("Settings"));
  prefs.show();
  // Makes the settings dialog the active window, so the boss key is pressed while a dialog rather
  // than the main window has focus.
  QApplication::setActiveWindow(&prefs);
  ASSERT_TRUE(tray->icon_visible());
  tray->show_main_window(kBossKey);
  EXPECT_TRUE(tray->boss_hidden());
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(prefs.isVisible());
  EXPECT_FALSE(tray->icon_visible());
  tray->show_main_window(kBossKey);
  EXPECT_FALSE(tray->boss_hidden());
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(prefs.isVisible());
  EXPECT_TRUE(tray->icon_visible());
}

// post_balloon is only handled once events are processed, and the row is looked up at that point.
// A torrent removed in between therefore gets no balloon.
TEST_F(TrayTest, BalloonsOnlyForTorrentsStillListed) {
  TorrentRow r = test::row(7, u"linux.iso");
  rows[r.id] = r;
  tray->post_balloon(BalloonEvent::kCompleted, r.id);
  rows.erase(r.id);  // removed before the message is handled
  QCoreApplication::processEvents();
  EXPECT_FALSE(tray->last_balloon().has_value());
  rows[r.id] = r;
  // With completion notices off, a posted balloon is dropped even though the row is listed.
  settings.set_bool(SettingId::kNotifyComplete, false);
  tray->post_balloon(BalloonEvent::kCompleted, r.id);
  QCoreApplication::processEvents();
  EXPECT_FALSE(tray->last_balloon().has_value()) << "balloons are off";
  settings.set_bool(SettingId::kNotifyComplete, true);
  tray->post_balloon(BalloonEvent::kCompleted, r.id);
  QCoreApplication::processEvents();
  ASSERT_TRUE(tray->last_balloon().has_value());
  EXPECT_EQ(tray->last_balloon()->text.toStdString(), "linux.iso has finished downloading.");
}

// The download menu is built from gui.dlrate_menu, and the entry equal to the current limit of 50
// is checked. Choosing Unlimited stores 0 and applies the settings exactly once.
TEST_F(TrayTest, RateMenuMarksAndStoresTheLimit) {
  settings.set_text(SettingId::kGuiDlrateMenu, u"0,,50");
  settings.set_int(SettingId::kMaxDlRate, 50);
  std::unique_ptr<QMenu> menu(tray->build_rate_menu(true, nullptr));
  const QList<QAction*> actions = menu->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text().toStdString(), "Unlimited");
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text().toStdString(), "50 kB/s");
  EXPECT_TRUE(actions[2]->isChecked());
  EXPECT_FALSE(actions[0]->isChecked());
  actions[0]->trigger();
  EXPECT_EQ(settings.get_int(SettingId::kMaxDlRate), 0);
  EXPECT_EQ(applied, 1);
  // No upload list was set, so the upload menu comes from the default list, which gives 14 actions
  // with separators counted.
  std::unique_ptr<QMenu> up(tray->build_rate_menu(false, nullptr));
  EXPECT_EQ(up->actions().size(), 14) << "the default upload list";
}

// Pause and Resume each send one command through the context, in the order triggered. Exit calls
// the exit callback once, and Hide/Show hides the visible window into the tray.
TEST_F(TrayTest, TrayMenuCommands) {
  ASSERT_NE(menu_action("&Pause all torrents"), nullptr);
  menu_action("&Pause all torrents")->trigger();
  menu_action("&Resume all torrents")->trigger();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<cmd::PauseAll>(sent[0]));
  EXPECT_TRUE(std::holds_alternative<cmd::UnpauseAll>(sent[1]));
  menu_action("&Exit")->trigger();
  EXPECT_EQ(exits, 1);
  window.show();
  menu_action("&Hide/Show Corvexia")->trigger();
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(tray->hidden_in_tray());
}

}  // namespace
}  // namespace cx
