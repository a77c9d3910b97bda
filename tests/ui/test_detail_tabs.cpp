// The detail tabs fed by session updates: each list page's rows, cells,
// sorting and menu greying, the General page's texts, the Speed graph's
// scale, the Logger's mask rules and list, and the Files page's open rule.
#include "ui/detail_tabs.h"

#include <gtest/gtest.h>

#include <functional>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QSignalSpy>
#include <QHeaderView>
#include <QListView>

#include "config/settings.h"
#include "ui/detail_files.h"
#include "ui/detail_table.h"
#include "ui/detail_general.h"
#include "ui/detail_logger.h"
#include "ui/detail_peers.h"
#include "ui/detail_pieces.h"
#include "ui/detail_speed.h"
#include "ui/detail_tracker.h"
#include "ui_rows.h"

namespace cx {
namespace {

// Builds one peer row for the fixtures. The address field holds the decimal form of the number,
// not dotted quads: 0x0A000001 and 6881 give "167772161:6881".
PeerRow peer(uint32_t ip, uint16_t port, uint32_t down, std::string flags = "") {
  PeerRow p;
  p.ipv4 = ip;
  p.port = port;
  p.address = std::to_string(ip) + ":" + std::to_string(port);
  p.download_rate = down;
  p.flags = std::move(flags);
  // The client name's letter is 'A' plus ip % 26. For 0x0A000001, 167772161 % 26 is 11, which
  // gives "Client L".
  p.client = u"Client " + std::u16string(1, static_cast<char16_t>(u'A' + ip % 26));
  return p;
}

// Fixture torrent: 8 pieces of 32768 bytes, 3 of them held, three peers, two files and two partial
// pieces. Rows are deliberately listed out of every sort order, so sort tests can tell sorted
// output from insertion order.
TorrentDetails details_of(uint32_t id) {
  TorrentDetails d;
  d.id = static_cast<TorrentId>(id);
  d.row = test::row(id, u"t");
  d.row.piece_count = 8;
  d.row.piece_size = 32768;
  d.have = {1, 1, 0, 0, 1, 0, 0, 0};
  d.availability = {2, 3, 0, 1, 2, 1, 1, 1};
  // Insertion order is .3, .1, .2, with rates 5000, 99 and 20000. It matches neither the address
  // order nor the rate order.
  d.peers = {peer(0x0A000003, 7000, 5000, "UD"), peer(0x0A000001, 6881, 99, "u"), peer(0x0A000002, 6882, 20000, "dO I")};
  d.multi_file = true;
  d.row.save_path = u"/data/t";
  FileRow a, b;
  a.path = u"a/readme.txt";
  a.size = 1000;
  a.done = 500;
  a.priority = 8;
  b.path = u"setup.exe";
  // A zero-size file at priority 0. The sort cases expect it to show as "100.0 %" and "skip".
  b.size = 0;
  b.priority = 0;
  d.files = {a, b};
  PieceRow p1, p2;
  // Piece 7 has two blocks and availability 1. Piece 3 has four blocks and availability 4. Sorting
  // by availability therefore reverses the number order.
  p1.piece = 7;
  p1.size = 32768;
  p1.availability = 1;
  p1.blocks = {BlockState::kWritten, BlockState::kRequested};
  p1.completed = 1;
  p2.piece = 3;
  p2.size = 32768;
  p2.availability = 4;
  p2.blocks = {BlockState::kFree, BlockState::kEndGame, BlockState::kReceived, BlockState::kWritten};
  p2.completed = 1;
  d.pieces = {p1, p2};
  return d;
}

// Wraps details in an otherwise empty session update, as the pages receive them.
SessionUpdate update_with(TorrentDetails d) {
  SessionUpdate u;
  u.details = std::move(d);
  return u;
}

// Reads display strings through the view's own model. The result comes in the order the view shows
// after sortByColumn, not in source order.
QStringList column_texts(const DetailListView* view, int column) {
  QStringList out;
  for (int r = 0; r < view->model()->rowCount(); ++r) out << view->model()->index(r, column).data().toString();
  return out;
}


// Test harness around one DetailTabs. Its command callback records every Command in `sent`. `sent`
// is declared first, so it is built before `tabs` and outlives it.
struct Tabs {
  std::vector<Command> sent;
  DetailTabs tabs{[this](Command c) { sent.push_back(std::move(c)); }};

  // `page` in view, watching the torrent of `d` with `d` arrived.
  void show(DetailTabs::Page page, TorrentDetails d = details_of(1)) {
    // The page is made current before the details arrive, so the update lands on a page that is in
    // view.
    tabs.setCurrentIndex(tabs.index_of(page));
    tabs.show_torrent(d.id);
    tabs.apply(update_with(std::move(d)));
  }
  // Returns null for pages without a list view, such as General or Logger. Callers use only the
  // three list pages.
  DetailListView* list(DetailTabs::Page page) const {
    switch (page) {
      case DetailTabs::kPeers: return tabs.peers()->view();
      case DetailTabs::kPieces: return tabs.pieces()->view();
      case DetailTabs::kFiles: return tabs.files()->view();
      default: return nullptr;
    }
  }
};

TEST(DetailTabs, PagesFollowTheEnglishTabNames) {
  Tabs t;
  ASSERT_EQ(t.tabs.count(), 6);
  EXPECT_EQ(t.tabs.tabText(0), "General");
  EXPECT_EQ(t.tabs.tabText(5), "Logger");
  // No tracker page exists until built-in tracker rows appear in an update.
  EXPECT_EQ(t.tabs.tracker(), nullptr);
  // The built-in tracker's torrents bring its page.
  SessionUpdate u;
  u.tracker_torrents = std::vector<BuiltinTrackerRow>{{"00000001 00000002 00000003 00000004", 2, 3, 10, 0, 1}};
  // An update carrying only tracker rows is enough to add the seventh page.
  t.tabs.apply(u);
  ASSERT_NE(t.tabs.tracker(), nullptr);
  EXPECT_EQ(t.tabs.count(), 7);
  EXPECT_EQ(t.tabs.tracker()->model()->index(0, kTrackPeers).data().toString(), "3");
  EXPECT_EQ(t.tabs.tracker()->model()->index(0, kTrackStatus).data().toString(), "");
}

TEST(DetailTabs, OnlyTheWatchedTorrentsDetailsAreShown) {
  Tabs t;
  t.tabs.setCurrentIndex(t.tabs.index_of(DetailTabs::kPeers));
  t.tabs.show_torrent(static_cast<TorrentId>(1));
  // Details for torrent 2 arrive while torrent 1 is watched, and they are ignored.
  t.tabs.apply(update_with(details_of(2)));  // somebody else's, late
  EXPECT_EQ(t.tabs.peers()->model()->rowCount(), 0);
  t.tabs.apply(update_with(details_of(1)));
  EXPECT_EQ(t.tabs.peers()->model()->rowCount(), 3);
  // A page out of view is filled when it comes into view, without an update.
  EXPECT_EQ(t.tabs.files()->model()->rowCount(), 0);
  t.tabs.setCurrentIndex(t.tabs.index_of(DetailTabs::kFiles));
  // Switching to the Files page fills it from the details already received for torrent 1.
  EXPECT_EQ(t.tabs.files()->model()->rowCount(), 2);
  // Another torrent: the pages empty until its details come.
  t.tabs.show_torrent(static_cast<TorrentId>(2));
  // Changing the watched torrent empties the pages even though torrent 2's details were applied
  // earlier.
  EXPECT_EQ(t.tabs.files()->model()->rowCount(), 0);
  EXPECT_EQ(t.tabs.peers()->model()->rowCount(), 0);
}

// Each list's cells in the order of a sort column: numbers numerically,
// texts as text.
TEST(DetailLists, CellsInTheOrderOfTheSortColumn) {
  // One sort check: which page, the sort column and direction, and the column whose texts are read
  // back.
  struct Case {
    const char* what;
    DetailTabs::Page page;
    int sort_column;
    Qt::SortOrder order;
    int column;
    QStringList texts;
  };
  const Qt::SortOrder up = Qt::AscendingOrder, down = Qt::DescendingOrder;
  // Worked orders from the fixture. By address the flags read u, dO I, UD. By descending rate they
  // read 20000 (.2), 5000 (.3), 99 (.1). The readme's 500 of 1000 bytes shows as "50.0 %", and
  // priority 8 shows as "normal" and 0 as "skip".
  const Case cases[] = {
      {"peers by address", DetailTabs::kPeers, kPeerIp, up, kPeerIp, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
      {"peer flags", DetailTabs::kPeers, kPeerIp, up, kPeerFlags, {"u", "dO I", "UD"}},
      {"peers by rate", DetailTabs::kPeers, kPeerDownSpeed, down, kPeerIp, {"10.0.0.2", "10.0.0.3", "10.0.0.1"}},
      {"pieces by number", DetailTabs::kPieces, kPieceNumber, up, kPieceNumber, {"3", "7"}},
      {"pieces' block counts", DetailTabs::kPieces, kPieceNumber, up, kPieceBlockCount, {"4", "2"}},
      {"pieces by availability", DetailTabs::kPieces, kPieceAvailability, up, kPieceNumber, {"7", "3"}},
      // An empty file is done.
      {"files' percentages", DetailTabs::kFiles, kFileName, up, kFilePercent, {"50.0 %", "100.0 %"}},
      {"files' priorities", DetailTabs::kFiles, kFileName, up, kFilePriority, {"normal", "skip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh harness per case, so no sort state carries over from the previous case.
    Tabs t;
    t.show(c.page);
    DetailListView* view = t.list(c.page);
    view->sortByColumn(c.sort_column, c.order);
    EXPECT_EQ(column_texts(view, c.column), c.texts);
  }
}

TEST(PeersPage, SlowRatesDefaultColumnsAndNames) {
  Tabs t;
  t.show(DetailTabs::kPeers);
  DetailListView* view = t.tabs.peers()->view();
  view->sortByColumn(kPeerIp, Qt::AscendingOrder);
  // 99 bytes per second is below the threshold: an empty cell.
  EXPECT_EQ(column_texts(view, kPeerDownSpeed)[0], "");
  // Default visibility: Port, Relevance, Waited, Hasherr, MaxUp, MaxDown, Queued, Inactive, Debug hidden.
  std::vector<int> hidden;
  // Collects every hidden column, in column order, to compare with the default set.
  for (int c = 0; c < kPeerColumnCount; ++c)
    if (view->isColumnHidden(c)) hidden.push_back(c);
  EXPECT_EQ(hidden, (std::vector<int>{kPeerPort, kPeerRelevance, kPeerWaited, kPeerHasherr, kPeerMaxUp, kPeerMaxDown,
                                      kPeerQueued, kPeerInactive, kPeerDebug}));
  EXPECT_EQ(t.tabs.peers()->model()->column_long_name(kPeerPeerDl), "Peer download rate");
  // The header shows the short name, while column_long_name gives the full one.
  EXPECT_EQ(t.tabs.peers()->model()->headerData(kPeerPeerDl, Qt::Horizontal, Qt::DisplayRole).toString(), "Peer dl.");
}

TEST(PeersPage, PeersThatWantEncryptionAreNamedUnderTheList) {
  Tabs t;
  t.show(DetailTabs::kPeers);
  EXPECT_EQ(t.tabs.peers()->encryption_note(), "");
  TorrentDetails d = details_of(1);
  d.row.peers_needing_encryption = 3;
  // The note follows the torrent row's count on each update and clears again once it drops to 0.
  t.tabs.apply(update_with(d));
  EXPECT_EQ(t.tabs.peers()->encryption_note(), "3 peers need encryption");
  d.row.peers_needing_encryption = 0;
  t.tabs.apply(update_with(d));
  EXPECT_EQ(t.tabs.peers()->encryption_note(), "");
}

TEST(PeersPage, RowsAreKeptAcrossUpdatesAndTheSelectionStays) {
  Tabs t;
  t.show(DetailTabs::kPeers);
  DetailListView* view = t.tabs.peers()->view();
  view->sortByColumn(kPeerIp, Qt::AscendingOrder);
  // After the address sort, row 1 is 10.0.0.2.
  view->selectionModel()->select(view->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // No model reset may occur. The update must arrive as row changes, which is what lets the
  // selection survive.
  QSignalSpy reset(t.tabs.peers()->model(), &QAbstractItemModel::modelReset);
  TorrentDetails next = details_of(1);
  next.peers.erase(next.peers.begin());  // 10.0.0.3 left
  // A new peer with port 1 and rate 0 replaces the departed 10.0.0.3.
  next.peers.push_back(peer(0x0A000009, 1, 0));
  t.tabs.apply(update_with(next));
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(column_texts(view, kPeerIp), QStringList({"10.0.0.1", "10.0.0.2", "10.0.0.9"}));
  const std::vector<int> rows = view->selected_rows();
  ASSERT_EQ(rows.size(), 1u);
  // The selected row, used as an index into the model's peer vector, must still be 10.0.0.2.
  EXPECT_EQ(t.tabs.peers()->model()->peers()[static_cast<size_t>(rows[0])].ipv4, 0x0A000002u);
}

TEST(PeersPage, MenuGreyingAndCommands) {
  Tabs t;
  PeersPage* page = t.tabs.peers();
  {
    // Built before any torrent is shown. Actions: Add Peer, Copy Peerlist, a checkable resolve
    // toggle, and log traffic.
    std::unique_ptr<QMenu> menu(page->build_menu(nullptr));
    const QList<QAction*> a = menu->actions();
    ASSERT_EQ(a.size(), 4);
    EXPECT_FALSE(a[0]->isEnabled());  // Add Peer: no torrent
    EXPECT_FALSE(a[1]->isEnabled());  // Copy Peerlist: nobody
    EXPECT_TRUE(a[2]->isCheckable());
  }
  t.show(DetailTabs::kPeers);
  // With lookup turned on, the rebuilt menu shows the resolve toggle checked.
  t.tabs.set_peer_lookup(true, false);
  std::unique_ptr<QMenu> menu(page->build_menu(nullptr));
  const QList<QAction*> a = menu->actions();
  EXPECT_TRUE(a[0]->isEnabled());
  EXPECT_TRUE(a[1]->isEnabled());
  EXPECT_TRUE(a[2]->isChecked());
  QSignalSpy toggled(&t.tabs, &DetailTabs::resolve_ips_toggled);
  a[2]->trigger();
  ASSERT_EQ(toggled.count(), 1);
  // Unchecking through the menu emits the new state, false.
  EXPECT_FALSE(toggled[0][0].toBool());
  a[1]->trigger();
  // Copied in the order the update listed the peers, since no sort is set yet. Each address:port
  // is followed by CRLF.
  EXPECT_EQ(QApplication::clipboard()->text(), "10.0.0.3:7000\r\n10.0.0.1:6881\r\n10.0.0.2:6882\r\n");
  // Log traffic of the selected peer: every category, that address only.
  page->view()->sortByColumn(kPeerIp, Qt::AscendingOrder);
  page->view()->selectionModel()->select(page->view()->model()->index(0, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
  a[3]->trigger();
  ASSERT_FALSE(t.sent.empty());
  const auto* log = std::get_if<cmd::LogPeerTraffic>(&t.sent.back());
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(log->on);
  // The command turns logging on with every category bit set, limited to the selected peer's
  // address.
  EXPECT_EQ(log->mask, 0xFFFFFFFFu);
  EXPECT_EQ(log->only_ip, 0x0A000001u);
}

TEST(PeersPage, AddPeerInput) {
  const struct {
    const char* text;
    bool ok;
    uint32_t ip;
    uint16_t port;
  } cases[] = {
      {"1.2.3.4:6881", true, 0x01020304, 6881}, {" 1.2.3.4 ", true, 0x01020304, 0}, {"1.2.3.4:70000", false, 0, 0},
      {"host.example:1", false, 0, 0},          {"", false, 0, 0},                   {"1.2.3.4:x", false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto in = parse_peer_input(QString::fromLatin1(c.text));
    ASSERT_EQ(in.has_value(), c.ok) << c.text;
    if (in) {
      EXPECT_EQ(in->ipv4, c.ip) << c.text;
      EXPECT_EQ(in->port, c.port) << c.text;
    }
  }
}

TEST(PeersPage, CountryFlagsFollowTheLookupSettings) {
  // The list model alone, with no tabs, to check how country flags are picked.
  PeerListModel m;
  PeerRow p = peer(0x0A000001, 1, 0);
  p.host_name = "node.example.de";
  p.country = 250;  // France
  m.set_peers({p});
  // Lookup off gives no flag, shown as -1.
  EXPECT_EQ(m.flag_index(m.peers()[0]), -1);  // resolve_peerips off: none
  m.set_lookup(true, false);
  // With lookup on and the second flag off, the flag follows the host name's suffix.
  EXPECT_EQ(m.countries().code_at(static_cast<size_t>(m.flag_index(m.peers()[0]))), "DE");
  // With lookup on, the address column shows the resolved host name instead of the address.
  EXPECT_EQ(m.index(0, kPeerIp).data().toString(), "node.example.de");
  m.set_lookup(true, true);
  // With the second flag on, the peer's stored country field wins over the host name's suffix.
  EXPECT_EQ(m.countries().code_at(static_cast<size_t>(m.flag_index(m.peers()[0]))), "FR");
}

TEST(PiecesPage, BlockColours) {
  Tabs t;
  t.show(DetailTabs::kPieces);
  // The block bar: one pixel per block at 4 pixels for 4 blocks.
  const auto bar = t.tabs.pieces()->model()->bar(t.tabs.pieces()->model()->pieces()[1].piece == 3 ? 1 : 0, kPieceBlocks, 4);
  EXPECT_EQ(bar, (std::vector<BarColour>{0xFFFFFF, 0xC0FFC0, 0x6060FF, 0x0000FF}));
  EXPECT_EQ(block_colour(BlockState::kRequested), 0xC0C0FFu);
}

TEST(FilesPage, PriorityCommandsAndGreying) {
  Tabs t;
  t.show(DetailTabs::kFiles);
  FilesPage* page = t.tabs.files();
  DetailListView* view = page->view();
  // Name order is "a/readme.txt" then "setup.exe", so row 1 is setup.exe.
  view->sortByColumn(kFileName, Qt::AscendingOrder);
  {
    std::unique_ptr<QMenu> menu(page->build_menu(nullptr));
    // With nothing selected, every action except the separators is disabled.
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
  }
  view->selectionModel()->select(view->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  std::unique_ptr<QMenu> menu(page->build_menu(nullptr));
  const QList<QAction*> a = menu->actions();
  ASSERT_EQ(a.size(), 7);  // Open, -, High, Normal, Low, -, Don't Download
  EXPECT_EQ(a[0]->text(), "&Open");
  EXPECT_TRUE(a[2]->isEnabled());
  a[2]->trigger();  // High on setup.exe
  const auto* set = std::get_if<cmd::SetFilePriorities>(&t.sent.back());
  ASSERT_NE(set, nullptr);
  // The command carries every file's priority, with only the selected one changed: the readme
  // keeps 8 and setup.exe gets 12 for High.
  EXPECT_EQ(set->priorities, (std::vector<uint8_t>{8, 12}));
  a[6]->trigger();
  // setup.exe goes from 0 to 0, not from 12. No update followed the first command, so the
  // priorities are built from the last details received.
  EXPECT_EQ(std::get<cmd::SetFilePriorities>(t.sent.back()).priorities, (std::vector<uint8_t>{8, 0}));
}

TEST(FilesPage, RiskyFilesAskOnceAndCancelOpensNothing) {
  Tabs t;
  TorrentDetails d = details_of(1);
  // Both names have a risky extension in different letter cases, so both ask before opening.
  d.files[0].path = u"one.EXE";
  d.files[1].path = u"two.exe";
  t.show(DetailTabs::kFiles, d);
  FilesPage* page = t.tabs.files();
  int asked = 0;
  QStringList opened;
  QStringList errors;
  // The opener reports success only for one.EXE, so two.exe counts as a failed open.
  page->set_opener([&](const QString& p) {
    opened << p;
    return p.endsWith("one.EXE");
  });
  page->set_error_notice([&](const QString& e) { errors << e; });
  bool answer = false;
  page->set_confirm([&](const QString&) {
    ++asked;
    return answer;
  });
  page->view()->selectAll();
  page->open_selected();
  // One question covers the whole selection. Declining it opens nothing.
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(opened.isEmpty());
  answer = true;
  page->open_selected();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(opened.size(), 2);
  // The opened path is the torrent's save path joined with the file's path.
  EXPECT_TRUE(opened.contains("/data/t/one.EXE"));
  // Only the failed open produces an error notice.
  ASSERT_EQ(errors.size(), 1);  // two.exe "failed"
  EXPECT_TRUE(errors[0].startsWith("There was an error opening"));
}

TEST(FilesPage, WhichFilesAskFirst) {
  const struct {
    const char16_t* name;
    bool executable;
    bool asks;
  } cases[] = {
      {u"film.mkv", false, false},  {u"setup.EXE", false, true},   {u"run.sh", false, true},
      {u"app.desktop", false, true}, {u"Tool.AppImage", false, true}, {u"README", false, false},
      {u"README", true, true},       {u"dir/x.JS", false, true},     {u"trailing.", false, false},
      {u"archive.tar.gz", false, false},
  };
  // The extension check ignores letter case and any directory prefix, and only the last extension
  // counts: "archive.tar.gz" is judged by "gz". A name with no extension, or with a trailing dot,
  // asks only when flagged executable.
  for (const auto& c : cases) EXPECT_EQ(asks_before_open(c.name, c.executable), c.asks) << QString::fromUtf16(c.name).toStdString();
}

TEST(GeneralPage, Texts) {
  TorrentDetails d = details_of(1);
  d.row.downloaded = 0;
  d.row.uploaded = 5000;
  d.row.info_hash = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  d.row.seeds_connected = 1;
  d.row.peers_connected = 3;
  d.row.peers_in_swarm = 7;
  d.peers_known = 9;
  d.next_announce = 125;
  d.row.wanted_size = 1000;
  d.row.total_size = 2000;
  auto v = general_texts(d);
  // 5000 bytes up against 0 down gives an infinite ratio.
  EXPECT_EQ(v[kGenShareRatio], u"\u221E");
  // The 20 hash bytes show as hex in five groups of eight digits.
  EXPECT_EQ(v[kGenHash], u"01234567 89ABCDEF 00010203 04050607 08090A0B");
  EXPECT_EQ(v[kGenPeers], u"2 of 9 connected (7 in swarm)");
  // 125 seconds shows as minutes and seconds, 2:05.
  EXPECT_EQ(v[kGenUpdateIn], u"2:05");
  EXPECT_EQ(v[kGenDownLimit], u"");
  EXPECT_NE(v[kGenTotalSize].find(u" total)"), std::u16string::npos);
  d.next_announce = 0;
  // Zero seconds means an announce is under way, and a negative value shows nothing.
  EXPECT_EQ(general_texts(d)[kGenUpdateIn], u"updating...");
  d.next_announce = -1;
  EXPECT_EQ(general_texts(d)[kGenUpdateIn], u"");
  // 1500 up against 1000 down gives 1.5, shown with three decimals.
  EXPECT_EQ(share_ratio_text(1500, 1000), u"1.500");
  // A very large ratio is also shown as infinity.
  EXPECT_EQ(share_ratio_text(1000000, 1), u"\u221E");
  // The mean of 2, 3, 2 and 2 is 9 / 4 = 2.250.
  EXPECT_EQ(availability_text({2, 3, 2, 2}), u"2.250");
  EXPECT_EQ(availability_colour(0, 0, 5), 0xFF0000u);
  EXPECT_EQ(availability_colour(1, 1, 5), 0xE0E0FFu);
  EXPECT_EQ(availability_colour(5, 1, 5), 0x2020FFu);

  GeneralPage page;
  page.show_details(&d);
  // Copying the hash gives the hex without the group spaces.
  EXPECT_EQ(page.copy_text(kGenHash), "0123456789ABCDEF000102030405060708090A0B");
  // Null details clear the page's values.
  page.show_details(nullptr);
  EXPECT_EQ(page.value(kGenHash), "");
}

TEST(SpeedGraph, Scale) {
  SpeedHistory idle;
  // An idle history still has a 1 kB/s scale, so nothing divides by zero.
  EXPECT_EQ(speed_scale_kb(idle), 1u);  // "1.0" at the top
  SpeedHistory h;
  // The arguments are up then down, as up_at below confirms. 1025 bytes down is just over 1 kB, so
  // the scale rounds up to 2.
  h.add(100, 1025);
  EXPECT_EQ(speed_scale_kb(h), 2u);
  // 200 idle samples push the 1025 sample out of the window, and the scale drops back to 1.
  for (int i = 0; i < 200; ++i) h.add(0, 0);  // the old samples scrolled out
  EXPECT_EQ(speed_scale_kb(h), 1u);
  h.add(50 * 1024, 3);
  // 51200 bytes up, exactly 50 kB, gives a scale of 50.
  EXPECT_EQ(speed_scale_kb(h), 50u);
  // The newest sample sits at the last index.
  EXPECT_EQ(h.up_at(SpeedHistory::kSamples - 1), 50u * 1024);
  // 25600 / (50 × 1024) × 100 pixels is 50.
  EXPECT_EQ(speed_sample_height(25 * 1024, 50, 100), 50);
  EXPECT_EQ(speed_sample_height(0, 50, 100), 0);
  // A rate far above the scale is clamped to the full height.
  EXPECT_EQ(speed_sample_height(UINT32_MAX, 1, 100), 100);
  // A zero scale yields zero height rather than a division by zero.
  EXPECT_EQ(speed_sample_height(10, 0, 100), 0);
}

TEST(SpeedGraph, LimitLinesAreDrawnInsideTheScale) {
  SpeedGraph graph;
  graph.resize(300, 200);
  SpeedHistory h;
  // 4096 bytes down makes the scale 4 kB/s.
  h.add(0, 4096);  // a 4 kB/s scale
  graph.set_history(h);
  // Renders the widget and looks for a strongly green pixel in row y, across the middle of the
  // plot.
  const auto green_in_row = [&graph](int y) {
    const QImage img = graph.grab().toImage();
    for (int x = 50; x < 250; ++x) {
      const QColor c = img.pixelColor(x, y);
      if (c.green() > 150 && c.red() < 60 && c.blue() < 60) return true;
    }
    return false;
  };
  // 2500 bytes per second sits 101 of the plot's 166 inner pixels up.
  EXPECT_FALSE(green_in_row(75));
  // 2500 / 4096 × 166 is about 101.3, so the line lands in the checked row.
  graph.set_limits(0, 2500);
  EXPECT_TRUE(green_in_row(75));
  graph.set_limits(0, 50000);  // above the scale: not drawn
  EXPECT_FALSE(green_in_row(75));
}

TEST(LoggerPage, MaskRules) {
  // Turning peer traffic on from a zero mask gives a fixed mask. Any mask with bit 0x10 set turns
  // it off to 0.
  EXPECT_EQ(mask_after_log_peer_traffic(0), 0xFFFB7FF7u);
  EXPECT_EQ(mask_after_log_peer_traffic(0x10), 0u);
  // Verbose goes from nothing to all bits, from all bits back to the traffic mask, and from the
  // traffic mask to all bits.
  EXPECT_EQ(mask_after_verbose(0), 0xFFFFFFFFu);
  EXPECT_EQ(mask_after_verbose(0xFFFFFFFF), 0xFFFB7FF7u);
  EXPECT_EQ(mask_after_verbose(0xFFFB7FF7), 0xFFFFFFFFu);
}

TEST(LoggerPage, MenuCommandsAndTheList) {
  Tabs t;
  LoggerPage* page = t.tabs.logger();
  t.tabs.setCurrentIndex(t.tabs.index_of(DetailTabs::kLogger));
  std::unique_ptr<QMenu> menu(page->build_menu(nullptr));
  QList<QAction*> a = menu->actions();
  // Two mask toggles, a separator, two DHT dumps, a separator, then Clear Log.
  ASSERT_EQ(a.size(), 7);  // traffic, verbose, -, buckets, tracked, -, clear
  EXPECT_FALSE(a[0]->isChecked());
  a[0]->trigger();
  // The first toggle from an empty mask sends the traffic mask, as in the mask rules.
  EXPECT_EQ(std::get<cmd::LogPeerTraffic>(t.sent.back()).mask, 0xFFFB7FF7u);
  // The menu is rebuilt because check states are read when it is built, and the new mask must
  // show.
  menu.reset(page->build_menu(nullptr));
  a = menu->actions();
  EXPECT_TRUE(a[0]->isChecked());
  EXPECT_FALSE(a[1]->isChecked());
  a[1]->trigger();
  EXPECT_EQ(std::get<cmd::LogPeerTraffic>(t.sent.back()).mask, 0xFFFFFFFFu);
  a[3]->trigger();
  // The two dump actions differ only in the tracked flag.
  EXPECT_FALSE(std::get<cmd::DumpDht>(t.sent.back()).tracked);
  a[4]->trigger();
  EXPECT_TRUE(std::get<cmd::DumpDht>(t.sent.back()).tracked);

  // 600 lines go into a ring that keeps 512.
  for (int i = 0; i < 600; ++i) t.tabs.log_ring().add(u"line " + std::u16string(QString::number(i).toStdU16String()));
  QCoreApplication::processEvents();  // the posted notification refreshes the list
  ASSERT_EQ(page->model()->rowCount(), 512);
  // The oldest kept line is 600 − 512 = 88. Each row carries a prefix ending in "]  " before the
  // text.
  EXPECT_TRUE(page->model()->index(0).data().toString().endsWith("]  line 88"));
  EXPECT_TRUE(page->model()->index(511).data().toString().endsWith("]  line 599"));
  page->view()->selectionModel()->select(page->model()->index(511), QItemSelectionModel::Select);
  // Selected rows are copied with a CRLF after each line.
  EXPECT_TRUE(page->selected_text().endsWith("line 599\r\n"));
  a[6]->trigger();  // Clear Log
  EXPECT_EQ(page->model()->rowCount(), 0);
  t.tabs.log_ring().add(u"again");
  QCoreApplication::processEvents();
  // The ring still feeds the list after a clear.
  EXPECT_EQ(page->model()->rowCount(), 1);
}

}  // namespace
}  // namespace cx

namespace cx {
namespace {

// The column layouts of the list pages round-trip through their settings;
// a stored layout that does not fit a list leaves it with its defaults.
TEST(DetailLayouts, ListsKeepTheirLayoutInTheirSettings) {
  Settings settings;
  // Filled inside the first block and reused to check the restored layout.
  std::vector<int> shown;  // the peers list's columns shown by default
  {
    Tabs t;
    DetailListView* peers = t.tabs.peers()->view();
    // Collects the columns shown by default. The changes below need at least four of them.
    for (int c = 0; c < peers->source()->columnCount(); ++c)
      if (!peers->isColumnHidden(c)) shown.push_back(c);
    ASSERT_GE(shown.size(), 4u);
    QHeaderView* h = peers->header();
    // The third shown column is moved to the front.
    h->moveSection(h->visualIndex(shown[2]), 0);
    peers->setColumnWidth(shown[1], 123);
    peers->setColumnWidth(shown[3], 99);
    peers->setColumnHidden(shown[3], true);
    peers->sortByColumn(shown[1], Qt::DescendingOrder);
    t.tabs.files()->view()->setColumnWidth(0, 321);
    t.tabs.save_layouts(settings);
  }
  // save_layouts writes every list, including the untouched pieces list.
  EXPECT_FALSE(settings.get_blob(SettingId::kLvPeers).empty());
  EXPECT_FALSE(settings.get_blob(SettingId::kLvPiece).empty());
  // A fresh harness starts from its defaults, then restores.
  Tabs t;
  t.tabs.restore_layouts(settings);
  DetailListView* peers = t.tabs.peers()->view();
  EXPECT_EQ(peers->header()->visualIndex(shown[2]), 0);
  EXPECT_EQ(peers->columnWidth(shown[1]), 123);
  EXPECT_TRUE(peers->isColumnHidden(shown[3]));
  EXPECT_EQ(peers->header()->sortIndicatorSection(), shown[1]);
  EXPECT_EQ(peers->header()->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_EQ(t.tabs.files()->view()->columnWidth(0), 321);
  // Saving again gives the stored bytes exactly, so the round trip loses nothing.
  EXPECT_EQ(peers->save_layout(), settings.get_blob(SettingId::kLvPeers));
  // A hidden column comes back at the width it had.
  peers->setColumnHidden(shown[3], false);
  EXPECT_EQ(peers->columnWidth(shown[3]), 99);
}

// A list's setting follows the user's change of its layout at once; updates,
// other torrents and layouts put in place from the settings write nothing.
TEST(DetailLayouts, AChangedLayoutReachesItsSettingAndNothingElseWrites) {
  Settings settings;
  Tabs t;
  t.tabs.restore_layouts(settings);
  // Hooked up after the restore, so the restore itself cannot write.
  t.tabs.save_layouts_on_change(settings);
  const SettingId lists[] = {SettingId::kLvPeers, SettingId::kLvPiece, SettingId::kLvFiles, SettingId::kLvTracker};
  const auto written = [&settings, &lists] {
    std::vector<SettingId> ids;
    for (SettingId id : lists)
      if (!settings.get_blob(id).empty()) ids.push_back(id);
    return ids;
  };

  // Updates, page switches, a torrent change and a second restore follow. None of them may write a
  // blob.
  t.tabs.show_torrent(static_cast<TorrentId>(1));
  for (DetailTabs::Page page : {DetailTabs::kPeers, DetailTabs::kPieces, DetailTabs::kFiles}) {
    t.tabs.setCurrentIndex(t.tabs.index_of(page));
    t.tabs.apply(update_with(details_of(1)));
  }
  t.tabs.show_torrent(static_cast<TorrentId>(2));
  t.tabs.restore_layouts(settings);
  EXPECT_EQ(written(), std::vector<SettingId>{});

  DetailListView* peers = t.tabs.peers()->view();
  DetailListView* pieces = t.tabs.pieces()->view();
  DetailListView* files = t.tabs.files()->view();
  struct Case {
    const char* what;
    std::function<void()> change;
    DetailListView* view;
    SettingId id;
  };
  const Case cases[] = {
      {"moved", [peers] { peers->header()->moveSection(0, 3); }, peers, SettingId::kLvPeers},
      {"resized", [files] { files->header()->resizeSection(0, 222); }, files, SettingId::kLvFiles},
      {"sorted", [pieces] { pieces->header()->setSortIndicator(kPieceSize, Qt::DescendingOrder); }, pieces,
       SettingId::kLvPiece},
      {"hidden from the column chooser",
       [peers] {
         // The header's context menu creates the column chooser as a child of the view. It is
         // deleted afterwards, so the next case finds no stale menu.
         emit peers->header()->customContextMenuRequested(QPoint(5, 5));
         QMenu* chooser = peers->findChild<QMenu*>();
         // A failed ASSERT_NE in this void lambda returns from the lambda only, but the failure is
         // still recorded.
         ASSERT_NE(chooser, nullptr);
         // Assumes one chooser action per column, in column order. It toggles the client column.
         chooser->actions()[kPeerClient]->trigger();
         delete chooser;
       },
       peers, SettingId::kLvPeers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, so the comparison after the change sees the old bytes.
    const std::string before(settings.get_blob(c.id));
    c.change();
    EXPECT_NE(settings.get_blob(c.id), before);
    EXPECT_EQ(settings.get_blob(c.id), c.view->save_layout());
  }
  // The tracker blob stays empty because no tracker page exists yet.
  EXPECT_EQ(written(), (std::vector<SettingId>{SettingId::kLvPeers, SettingId::kLvPiece, SettingId::kLvFiles}));

  // The tracker page joins later and follows its setting too.
  SessionUpdate u;
  u.tracker_torrents = std::vector<BuiltinTrackerRow>{{"00000001 00000002 00000003 00000004", 2, 3, 10, 0, 1}};
  t.tabs.apply(u);
  ASSERT_NE(t.tabs.tracker(), nullptr);
  // Joining the tabs writes nothing for the tracker page.
  EXPECT_TRUE(settings.get_blob(SettingId::kLvTracker).empty());
  t.tabs.tracker()->view()->header()->resizeSection(0, 150);
  EXPECT_EQ(settings.get_blob(SettingId::kLvTracker), t.tabs.tracker()->view()->save_layout());
}

TEST(DetailLayouts, BadStoredLayoutsGiveTheDefaults) {
  Tabs t;
  DetailListView* pieces = t.tabs.pieces()->view();
  // The layout a fresh pieces list starts with, kept as the expected fallback.
  const ListLayout defaults = pieces->layout_state();
  const size_t n = defaults.columns.size();
  ListLayout all_hidden = defaults;
  for (ColumnState& c : all_hidden.columns) c.hidden = true;
  ListLayout repeated = defaults;
  // Two columns now share one position.
  repeated.columns[1].position = repeated.columns[0].position;
  ListLayout too_wide = defaults;
  too_wide.columns[0].width = kMaxColumnWidth + 1;
  ListLayout bad_sort = defaults;
  // The sort column equals the column count, one past the last index.
  bad_sort.primary.column = static_cast<uint8_t>(n);
  // The peers list has a different column count, so its layout cannot fit the pieces list.
  ListLayout peers_layout = t.tabs.peers()->view()->layout_state();  // another column count
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"short", encode_layout(defaults).substr(0, 4)},
      {"another list's", encode_layout(peers_layout)},
      {"position repeated", encode_layout(repeated)},
      {"width past the bound", encode_layout(too_wide)},
      {"sort column past the last", encode_layout(bad_sort)},
      {"every column hidden", encode_layout(all_hidden)},
  };
  ListLayout changed = defaults;
  std::swap(changed.columns[0].position, changed.columns[1].position);
  changed.columns[2].width = 77;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a valid non-default layout. That makes the fall back to defaults
    // observable, not merely the previous layout being kept.
    ASSERT_TRUE(pieces->restore_layout(encode_layout(changed)));
    ASSERT_EQ(pieces->layout_state(), changed);
    // A rejected layout returns false and leaves the defaults, not the layout that was in place
    // before.
    EXPECT_FALSE(pieces->restore_layout(c.bytes));
    EXPECT_EQ(pieces->layout_state(), defaults);
  }
}

}  // namespace
}  // namespace cx
