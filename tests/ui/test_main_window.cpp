// The main window as the session sees it: tool-bar buttons and keys send
// commands for the selected torrents, in display order, and the status bar
// shows the totals of each update.
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QTest>

#include "foundation/version.h"
#include "ui/toolkit_style.h"
#include "ui/torrent_columns.h"
#include "ui/torrent_list_view.h"
#include "ui_rows.h"

namespace cx {
namespace {

using test::row;

// confirm is replaced to record each question with its warning flag and return answer. Sorting the
// four rows by name gives display rows alpha(2), bravo(4), charlie(3), delta(1).
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.set_confirm([this](const QString& text, bool warning) {
      asked.push_back({text, warning});
      return answer;
    });
    SessionUpdate u;
    u.rows = {row(1, u"delta"), row(2, u"alpha", TorrentState::kPaused), row(3, u"charlie", TorrentState::kStopped),
              row(4, u"bravo")};
    window.apply(u);
    list()->click_column(kColName, false);  // alpha(2), bravo(4), charlie(3), delta(1)
  }

  TorrentListView* list() { return window.torrent_list(); }

  // Rows are display indexes, selected as whole rows after clearing.
  void select_display_rows(std::initializer_list<int> rows) {
    list()->clearSelection();
    for (int r : rows)
      list()->selectionModel()->select(list()->model()->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  void trigger(const char* name) {
    QAction* a = window.findChild<QAction*>(QString::fromLatin1(name));
    ASSERT_NE(a, nullptr) << name;
    a->trigger();
  }

  // Expects every sent command to be of type C, returns their ids in send order, and clears sent.
  template <typename C>
  std::vector<uint32_t> sent_ids() {
    std::vector<uint32_t> ids;
    for (const Command& c : sent) {
      EXPECT_TRUE(std::holds_alternative<C>(c));
      if (auto* x = std::get_if<C>(&c)) ids.push_back(id_value(x->id));
    }
    sent.clear();
    return ids;
  }

  std::vector<Command> sent;
  std::vector<std::pair<QString, bool>> asked;
  bool answer = true;
  std::vector<TorrentId> watched;  // the Watch commands, kept apart from the rest
  // Declared after sent and watched, so the sender's targets exist before the window is built and
  // outlive it. Watch commands from selection changes are split off so counts of sent stay exact.
  MainWindow window{[this](Command c) {
    if (auto* w = std::get_if<cmd::Watch>(&c)) {
      watched.push_back(w->id);
    } else {
      sent.push_back(std::move(c));
    }
  }};
};

// The title (also the About box's second line) names the build's version,
// the one --version prints and the peer id carries.
TEST_F(MainWindowTest, TitleNamesTheBuildVersion) {
  // The version text comes from the build's kVersion, copied by its data and size.
  const QString version = QString::fromUtf8(kVersion.data(), static_cast<qsizetype>(kVersion.size()));
  EXPECT_EQ(main_window_title(), QStringLiteral("Corvexia ") + version);
  EXPECT_EQ(window.windowTitle(), main_window_title());
}

TEST_F(MainWindowTest, ToolBarButtonsSendCommandsForTheSelection) {
  // Commands follow display order, not the order of selection: alpha (2), then delta (1).
  select_display_rows({3, 0});  // delta and alpha, shown as alpha first
  trigger("tb_start");
  EXPECT_EQ(sent_ids<cmd::Start>(), (std::vector<uint32_t>{2, 1}));
  trigger("tb_stop");
  EXPECT_EQ(sent_ids<cmd::Stop>(), (std::vector<uint32_t>{2, 1}));
  // Pause acts per torrent: the paused one gets Unpause and the running one gets Pause.
  trigger("tb_pause");  // alpha is paused: resumed; delta paused
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::get<cmd::Unpause>(sent[0]).id, static_cast<TorrentId>(2));
  EXPECT_EQ(std::get<cmd::Pause>(sent[1]).id, static_cast<TorrentId>(1));
  sent.clear();

  select_display_rows({1});  // bravo, queue position 4
  trigger("tb_move_up");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<cmd::MoveInQueue>(sent[0]).id, static_cast<TorrentId>(4));
  EXPECT_EQ(std::get<cmd::MoveInQueue>(sent[0]).move, cmd::QueueMove::kUp);
  sent.clear();

  // With nothing selected, no command is sent.
  list()->clearSelection();
  trigger("tb_start");
  EXPECT_TRUE(sent.empty());
}

// Removal asks a plain question, not a warning. No sends nothing. Delete with yes removes charlie,
// keeping both its data and its .torrent file.
TEST_F(MainWindowTest, RemoveAsksFirstAndDeleteKeyRemoves) {
  select_display_rows({2});  // charlie
  answer = false;
  trigger("tb_remove");
  EXPECT_TRUE(sent.empty());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, QStringLiteral("Do you really want to remove the selected torrent(s)?"));
  EXPECT_FALSE(asked[0].second);

  answer = true;
  list()->setFocus();
  QTest::keyClick(list(), Qt::Key_Delete);
  ASSERT_EQ(sent.size(), 1u);
  const auto& r = std::get<cmd::Remove>(sent[0]);
  EXPECT_EQ(r.id, static_cast<TorrentId>(3));
  EXPECT_FALSE(r.delete_data);
  EXPECT_FALSE(r.delete_torrent_file);
  sent.clear();

  // Without confirm_when_deleting a plain removal goes ahead unasked; data
  // deletion always asks, as a warning.
  asked.clear();
  // With confirm_when_deleting off, a removal goes ahead unasked, while removing with data still
  // asks with the warning flag.
  window.set_confirm_when_deleting(false);
  window.run_action(TorrentAction::kRemove);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_TRUE(asked.empty());
  sent.clear();
  window.run_action(TorrentAction::kRemoveData);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].second);
  EXPECT_TRUE(std::get<cmd::Remove>(sent.at(0)).delete_data);
}

// With the listen and scheduler texts empty, parts 1 and 2 are hidden, leaving part 0 room for a
// whole notice. Once "Listen error" shows, the visible parts must stay left to right without
// overlap and inside the bar at every width, down to the minimum size hint.
TEST_F(MainWindowTest, StatusBarPartsLeaveTheNoticeRoomAndNeverOverlap) {
  SessionUpdate u;
  u.totals.listening = true;  // no scheduler or listen text: two parts empty
  u.totals.dht_on = false;
  window.resize(1000, 640);
  window.show();
  window.apply(u);
  const auto& parts = window.status_parts();
  const QString notice = QStringLiteral("Download Complete: album");
  parts[0]->setText(notice);
  // Lets the pending layout run before geometry is read.
  QTest::qWait(10);
  EXPECT_FALSE(parts[1]->isVisible());
  EXPECT_FALSE(parts[2]->isVisible());
  EXPECT_GE(parts[0]->contentsRect().width(), parts[0]->fontMetrics().horizontalAdvance(notice))
      << "the notice is cut at the default width";

  u.totals.listening = false;  // "Listen error" comes into the bar
  window.apply(u);
  EXPECT_TRUE(parts[2]->isVisible());
  for (const int width : {1000, 700, 480, window.minimumSizeHint().width()}) {
    SCOPED_TRACE(width);
    window.resize(width, 400);
    QTest::qWait(10);
    // Starts at -1 so the first part, at x 0, passes the check.
    int right = -1;
    for (QLabel* part : parts) {
      if (!part->isVisible()) continue;
      const QRect g = part->geometry();
      EXPECT_GT(g.left(), right) << part->text().toStdString() << " overlaps the part before it";
      right = g.right();
    }
    EXPECT_LE(right, window.statusBar()->width()) << "a part runs off the bar";
  }
}

// Deleting data names what is deleted, whichever way it is asked for.
TEST_F(MainWindowTest, DeletingDataNamesTheTorrents) {
  // The question ends with a blank line, followed by the names joined by newlines.
  const QString question = QStringLiteral(
      "You have selected that you want to delete all the downloaded data. Do you really want to continue?\n\n");
  struct Case {
    std::initializer_list<int> rows;
    TorrentAction action;
    QString names;
  };
  const Case cases[] = {
      {{2}, TorrentAction::kRemoveData, QStringLiteral("charlie")},
      {{0, 3}, TorrentAction::kRemoveTorrentAndData, QStringLiteral("alpha\ndelta")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.toStdString());
    asked.clear();
    select_display_rows(c.rows);
    answer = false;
    window.run_action(c.action);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first.toStdString(), (question + c.names).toStdString());
  }
  // Many: the first ten, then an ellipsis.
  SessionUpdate u;
  // Adds 20 rows named tA to tT, so selecting all gives 24 torrents. The question then holds its 2
  // newlines, 9 between the ten names and 1 before the ellipsis: 12 in all.
  for (uint32_t id = 10; id < 30; ++id) u.rows.push_back(row(id, u"t" + std::u16string(1, char16_t(u'A' + id - 10))));
  window.apply(u);
  list()->selectAll();
  asked.clear();
  window.run_action(TorrentAction::kRemoveData);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first.count(QLatin1Char('\n')), 2 + 10);
  EXPECT_TRUE(asked[0].first.endsWith(QStringLiteral("\u2026"))) << asked[0].first.toStdString();
  EXPECT_TRUE(sent.empty()) << "nothing removed when the answer is no";
}

// The confirm callback applies an update while the question is open. After yes, the window acts on
// what is left: charlie is gone, so only bravo (4) is removed.
TEST_F(MainWindowTest, UpdatesWhileTheQuestionIsOpenAreTakenIntoAccount) {
  select_display_rows({1, 2});  // bravo (4) and charlie (3)
  window.set_confirm([this](const QString&, bool) {
    // The engine removed charlie and changed bravo while the box was open.
    SessionUpdate u;
    u.removed = {static_cast<TorrentId>(3)};
    TorrentRow bravo = row(4, u"bravo");
    bravo.name = u"bravo, renamed";
    u.rows = {bravo};
    window.apply(u);
    return true;
  });
  window.run_action(TorrentAction::kRemoveData);
  EXPECT_EQ(sent_ids<cmd::Remove>(), (std::vector<uint32_t>{4}));
}

// Items are enabled by what the selection can do. A lone stopped torrent cannot be stopped or
// paused. Properties needs exactly one torrent, so it greys for two.
TEST_F(MainWindowTest, ContextMenuGreysForTheSelection) {
  select_display_rows({2});  // charlie is stopped
  QMenu* menu = window.build_context_menu(&window);
  std::map<QString, bool> enabled;
  for (QAction* a : menu->actions()) enabled[a->text()] = a->isEnabled();
  EXPECT_FALSE(enabled.at(QStringLiteral("S&top")));
  EXPECT_FALSE(enabled.at(QStringLiteral("&Pause")));
  EXPECT_TRUE(enabled.at(QStringLiteral("&Start")));
  EXPECT_TRUE(enabled.at(QStringLiteral("&Properties...")));
  delete menu;

  select_display_rows({1, 2});  // bravo running under the queue, charlie stopped
  menu = window.build_context_menu(&window);
  enabled.clear();
  for (QAction* a : menu->actions()) enabled[a->text()] = a->isEnabled();
  EXPECT_TRUE(enabled.at(QStringLiteral("S&top")));
  EXPECT_TRUE(enabled.at(QStringLiteral("&Start")));
  EXPECT_FALSE(enabled.at(QStringLiteral("&Properties...")));
  delete menu;
}

// The copy is a caption line of the shown columns, tab-separated, then one line per selected row
// in display order, each ended by CRLF. Three rows give 4 CRLF and 5 pieces when split. Ctrl+A
// then Ctrl+C copies all four rows: 5 CRLF.
TEST_F(MainWindowTest, CopyGivesCaptionsThenOneLinePerSelectedRow) {
  list()->set_column_hidden(kColStatus, true);
  select_display_rows({0, 1, 3});
  const QString text = list()->selection_text();
  const QStringList lines = text.split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), 5);  // captions, three rows, and the empty rest after the last "\r\n"
  EXPECT_TRUE(lines[4].isEmpty());
  const QStringList captions = lines[0].split(QLatin1Char('\t'));
  EXPECT_EQ(captions.front(), QStringLiteral("Name"));
  EXPECT_FALSE(captions.contains(QStringLiteral("Status")));
  EXPECT_FALSE(captions.contains(QStringLiteral("Debug")));  // hidden by default
  EXPECT_EQ(lines[1].split(QLatin1Char('\t')).size(), captions.size());
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("alpha\t")));
  EXPECT_TRUE(lines[3].startsWith(QStringLiteral("delta\t")));

  list()->setFocus();
  QTest::keyClick(list(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(list()->selected_ids().size(), 4u);
  QTest::keyClick(list(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().count(QStringLiteral("\r\n")), 5);
}

TEST_F(MainWindowTest, ColumnChooserResetBringsBackTheDefaults) {
  // The loop leaves only column 0 shown, and hiding the one shown column is refused.
  for (int c = 1; c < kTorrentColumnCount; ++c) list()->set_column_hidden(c, true);
  list()->set_column_hidden(kColName, true);  // the last column stays
  EXPECT_FALSE(list()->isColumnHidden(kColName));
  QMenu* menu = list()->build_column_menu(&window);
  QList<QAction*> actions = menu->actions();
  // One checkable action per column in column order, then a separator, with Reset last.
  ASSERT_EQ(actions.size(), kTorrentColumnCount + 2);  // the columns, a separator, "&Reset"
  EXPECT_EQ(actions[kColAvailability]->text(), QStringLiteral("Availability"));  // the long name
  EXPECT_FALSE(actions[kColSize]->isChecked());
  actions[kColSize]->trigger();  // shows it again
  EXPECT_FALSE(list()->isColumnHidden(kColSize));
  actions.back()->trigger();
  for (int c = 0; c < kTorrentColumnCount; ++c)
    EXPECT_EQ(list()->isColumnHidden(c), torrent_columns()[static_cast<size_t>(c)].hidden) << c;
  delete menu;
}

// Rates show in kB/s with one decimal, cut rather than rounded: 500 / 1024 = 0.488 shows as 0.4.
// 1536 bytes shows as 1.50 kB, while 999 stays in bytes. A boot state of -2 shows the node count.
TEST_F(MainWindowTest, StatusBarShowsTheTotals) {
  SessionUpdate u;
  u.totals.download_rate = 500;
  u.totals.downloaded = 1536;
  u.totals.upload_rate = 0;
  u.totals.uploaded = 999;
  u.totals.listening = true;
  u.totals.dht_on = true;
  u.totals.dht_boot_state = -2;  // logged in
  u.totals.dht_nodes = 212;
  window.apply(u);
  const auto& parts = window.status_parts();
  EXPECT_EQ(parts[3]->text(), QStringLiteral("DHT: 212 peers"));
  EXPECT_EQ(parts[4]->text(), QStringLiteral("D: 0.4 kB/s  (total: 1.50 kB)"));
  EXPECT_EQ(parts[5]->text(), QStringLiteral("U: 0.0 kB/s  (total: 999 bytes)"));
  EXPECT_EQ(parts[2]->text(), QString());

  u.totals.listening = false;
  u.totals.dht_on = false;
  window.apply(u);
  EXPECT_EQ(parts[2]->text(), QStringLiteral("Listen error"));
  EXPECT_EQ(parts[3]->text(), QStringLiteral("DHT: Disabled"));
  // An update without rows leaves the list as it was.
  EXPECT_EQ(list()->list_model()->rowCount(), 4);  // an update without rows leaves the list alone
}

TEST_F(MainWindowTest, UntrustedNamesAreShownAsPlainVisibleText) {
  SessionUpdate u;
  u.rows = {row(9, u"<b>bold</b>\t\u202Eevil\nname")};
  window.apply(u);
  const TorrentListModel* m = list()->list_model();
  const QModelIndex name = m->index(m->row_of(static_cast<TorrentId>(9)), kColName);
  EXPECT_EQ(name.data(Qt::DisplayRole).toString(), QStringLiteral("<b>bold</b>\\t\\u202Eevil\\nname"));
  EXPECT_EQ(name.data(Qt::ToolTipRole).toString(),
            QStringLiteral("<qt>&lt;b&gt;bold&lt;/b&gt;\\t\\u202Eevil\\nname</qt>"));

  u.rows = {row(9, std::u16string(5000, u'x'))};
  window.apply(u);
  const QString shown = name.data(Qt::DisplayRole).toString();
  EXPECT_EQ(shown.size(), 1025);
  EXPECT_EQ(shown.back(), QChar(0x2026));
}

// A Watch is sent only when the topmost selected row changes. Selecting charlie watches 3, and
// adding delta below changes nothing. Adding bravo above watches 4, and dropping delta changes
// nothing. Clearing watches kNone.
TEST_F(MainWindowTest, TheFirstSelectedTorrentIsWatched) {
  select_display_rows({2, 3});  // charlie (3), delta (1): charlie is first
  QItemSelectionModel* s = list()->selectionModel();
  s->select(list()->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);  // bravo (4)
  s->select(list()->model()->index(3, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);  // bravo stays first
  list()->clearSelection();
  EXPECT_EQ(watched, (std::vector<TorrentId>{static_cast<TorrentId>(3), static_cast<TorrentId>(4), TorrentId::kNone}));
}

// set_panes sets each pane's visibility and panes() reads it back. Two panes_changed are reported,
// matching the two panes turned off here.
TEST_F(MainWindowTest, PanesFollowTheirMenuItems) {
  QSignalSpy changed(&window, &MainWindow::panes_changed);
  window.show();
  window.set_panes({.toolbar = true, .details = false, .status = false});
  EXPECT_FALSE(window.statusBar()->isVisible());
  EXPECT_TRUE(window.findChild<QToolBar*>()->isVisible());
  EXPECT_EQ(window.panes(), (MainWindow::Panes{.toolbar = true, .details = false, .status = false}));
  EXPECT_EQ(changed.count(), 2);
}

// The splitter keeps both panes at least 100 pixels high. A height of 5 becomes 100, and 100000
// leaves the list 100 with the rest to the details.
TEST_F(MainWindowTest, DetailAreaKeepsBothPanesAtLeast100PixelsHigh) {
  window.resize(800, 600);
  window.show();
  QCoreApplication::processEvents();
  window.set_detail_height(150);
  EXPECT_EQ(window.detail_height(), 150);
  window.set_detail_height(5);
  EXPECT_EQ(window.detail_height(), 100);
  window.set_detail_height(100000);  // the splitter dragged to the top
  const QList<int> sizes = window.findChild<QSplitter*>()->sizes();
  EXPECT_EQ(sizes[0], 100);
  EXPECT_EQ(window.detail_height(), sizes[1]);
}

// Local files go to add_torrent_files with false as the second argument. http and https addresses
// go to add_torrent_urls in drop order. ftp and javascript are dropped.
TEST_F(MainWindowTest, DroppedFilesAndWebAddressesAreOffered) {
  QSignalSpy files(&window, &MainWindow::add_torrent_files), urls(&window, &MainWindow::add_torrent_urls);
  window.offer_dropped({QUrl::fromLocalFile(QStringLiteral("/tmp/a b.torrent")),
                        QUrl(QStringLiteral("https://h.example/t.torrent")),
                        QUrl(QStringLiteral("ftp://h.example/t.torrent")),
                        QUrl(QStringLiteral("javascript:alert(1)")), QUrl(QStringLiteral("http://h.example/x?y=1"))});
  ASSERT_EQ(files.count(), 1);
  EXPECT_EQ(files[0][0].toStringList(), QStringList{QStringLiteral("/tmp/a b.torrent")});
  EXPECT_FALSE(files[0][1].toBool());
  ASSERT_EQ(urls.count(), 1);
  EXPECT_EQ(urls[0][0].toStringList(),
            (QStringList{QStringLiteral("https://h.example/t.torrent"), QStringLiteral("http://h.example/x?y=1")}));
}

}  // namespace
}  // namespace cx

namespace cx {
namespace {

// Styling the application sets the tool-tip wake-up delay to kTipWakeUpMs.
TEST(ToolkitStyle, TipsWakeAfter750Ms) {
  apply_toolkit_style(*qApp);
  EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), kTipWakeUpMs);
}

}  // namespace
}  // namespace cx
