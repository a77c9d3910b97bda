// The torrent list applies session updates without ever resetting: changed
// rows in runs, new ones inserted, removed ones taken out, and the sorted
// order stays put while only unrelated fields change.
#include "ui/torrent_list_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>

#include "config/settings.h"
#include "session/session.h"
#include "ui/torrent_columns.h"
#include "ui/torrent_list_view.h"
#include "ui_rows.h"

namespace cx {
namespace {

using test::row;

// Rows with ids 1 to 6, named "t1" to "t6".
std::vector<TorrentRow> six_rows() {
  std::vector<TorrentRow> rows;
  for (uint32_t i = 1; i <= 6; ++i) rows.push_back(row(i, u"t" + std::u16string(1, static_cast<char16_t>(u'0' + i))));
  return rows;
}

std::vector<uint32_t> ids_of(const TorrentListModel& m) {
  std::vector<uint32_t> ids;
  for (const TorrentRow& r : m.rows()) ids.push_back(id_value(r.id));
  return ids;
}

// Each dataChanged signal must span every column. Returns the first and last row of each signal.
std::vector<std::pair<int, int>> ranges(const QSignalSpy& spy) {
  std::vector<std::pair<int, int>> out;
  for (const QList<QVariant>& args : spy) {
    const auto first = args.at(0).value<QModelIndex>(), last = args.at(1).value<QModelIndex>();
    EXPECT_EQ(first.column(), 0);
    EXPECT_EQ(last.column(), kTorrentColumnCount - 1);
    out.emplace_back(first.row(), last.row());
  }
  return out;
}

// rowsInserted and rowsRemoved pass the parent first, so the row range is in arguments 1 and 2.
std::vector<std::pair<int, int>> row_ranges(const QSignalSpy& spy) {
  std::vector<std::pair<int, int>> out;
  for (const QList<QVariant>& args : spy) out.emplace_back(args.at(1).toInt(), args.at(2).toInt());
  return out;
}

class TorrentListModelTest : public ::testing::Test {
 protected:
  // Filling the model emits signals of its own, so every spy is cleared and each test sees only
  // its own signals.
  void SetUp() override {
    model.apply(six_rows(), {});
    for (QSignalSpy* spy : {&changed, &inserted, &removed, &reset, &layout}) spy->clear();
  }

  TorrentListModel model;
  QSignalSpy changed{&model, &QAbstractItemModel::dataChanged};
  QSignalSpy inserted{&model, &QAbstractItemModel::rowsInserted};
  QSignalSpy removed{&model, &QAbstractItemModel::rowsRemoved};
  QSignalSpy reset{&model, &QAbstractItemModel::modelReset};
  QSignalSpy layout{&model, &QAbstractItemModel::layoutChanged};
};

TEST_F(TorrentListModelTest, OnlyChangedRowsAreAnnouncedInRuns) {
  std::vector<TorrentRow> rows = six_rows();
  rows[1].download_rate = 100;   // id 2
  rows[2].upload_rate = 5;       // id 3
  rows[4].status_text = u"Seeding";  // id 5
  // Rows 1, 4 and 6 are sent unchanged, out of order with the changed ones.
  const std::vector<TorrentRow> update{rows[4], rows[0], rows[2], rows[5], rows[1], rows[3]};
  // Rows are matched by id, not by position, and announced in model order. Ids 2 and 3 sit at rows
  // 1 and 2 and form one run; id 5 at row 4 is a second run.
  model.apply(update, {});
  EXPECT_EQ(ranges(changed), (std::vector<std::pair<int, int>>{{1, 2}, {4, 4}}));
  EXPECT_EQ(model.row_at(1).download_rate, 100u);
  EXPECT_EQ(model.row_at(4).status_text, u"Seeding");
  EXPECT_EQ(inserted.count(), 0);
  EXPECT_EQ(removed.count(), 0);
  EXPECT_EQ(reset.count(), 0);

  changed.clear();
  // Reapplying the first values changes the same three rows back. A third, identical apply emits
  // nothing.
  model.apply(six_rows(), {});  // back to the first values: all changed rows again
  EXPECT_EQ(ranges(changed), (std::vector<std::pair<int, int>>{{1, 2}, {4, 4}}));
  changed.clear();
  model.apply(six_rows(), {});  // nothing differs
  EXPECT_EQ(changed.count(), 0);
}

TEST_F(TorrentListModelTest, NewTorrentsAreInsertedOnceEvenWhenSentTwice) {
  TorrentRow a = row(9, u"nine"), b = row(8, u"eight"), a_later = row(9, u"nine, renamed");
  // Unknown ids are appended once each, in order of first appearance, as one inserted run 6..7.
  // The later copy of id 9 folds into the insert, so no dataChanged follows and the name is the
  // last one sent.
  model.apply(std::vector<TorrentRow>{six_rows()[0], a, b, a_later}, {});
  EXPECT_EQ(row_ranges(inserted), (std::vector<std::pair<int, int>>{{6, 7}}));
  EXPECT_EQ(ids_of(model), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 9, 8}));
  EXPECT_EQ(model.row_at(model.row_of(static_cast<TorrentId>(9))).name, u"nine, renamed");
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(reset.count(), 0);
}

TEST_F(TorrentListModelTest, RemovedTorrentsLeaveInRunsAndTheIndexFollows) {
  const std::vector<TorrentId> gone{static_cast<TorrentId>(2), static_cast<TorrentId>(6), static_cast<TorrentId>(3),
                                    static_cast<TorrentId>(77)};  // 77 was never there
  // Ids 2, 6 and 3 sit at rows 1, 5 and 2, and the unknown id 77 is ignored.
  model.apply({}, gone);
  // Bottom up, one signal per run: row 5, then rows 1..2.
  EXPECT_EQ(row_ranges(removed), (std::vector<std::pair<int, int>>{{5, 5}, {1, 2}}));
  // Taking out the bottom run first keeps the row numbers of the runs above it unchanged.
  // Afterwards row_of maps id 5 to row 2 and a removed id to -1.
  EXPECT_EQ(ids_of(model), (std::vector<uint32_t>{1, 4, 5}));
  EXPECT_EQ(model.row_of(static_cast<TorrentId>(5)), 2);
  EXPECT_EQ(model.row_of(static_cast<TorrentId>(2)), -1);

  // A later change to a row that moved up lands on its new index.
  TorrentRow five = six_rows()[4];
  five.uploaded = 42;
  // The change to id 5 is announced at its new row 2.
  model.apply(std::vector<TorrentRow>{five}, {});
  EXPECT_EQ(ranges(changed), (std::vector<std::pair<int, int>>{{2, 2}}));
  EXPECT_EQ(model.row_at(2).uploaded, 42u);
  // A removed id that comes back is a new row.
  model.apply(std::vector<TorrentRow>{six_rows()[1]}, {});
  EXPECT_EQ(ids_of(model), (std::vector<uint32_t>{1, 4, 5, 2}));
  EXPECT_EQ(reset.count(), 0);
}

// Maps each sorted proxy row back to its model row to read the id.
std::vector<uint32_t> display_order(const TorrentListView& view) {
  std::vector<uint32_t> ids;
  const TorrentSortProxy* proxy = view.sort_proxy();
  for (int i = 0; i < proxy->rowCount(); ++i)
    ids.push_back(id_value(view.list_model()->row_at(proxy->mapToSource(proxy->index(i, 0)).row()).id));
  return ids;
}

// The window's list made after the session's first updates were taken
// elsewhere: the snapshot brings every torrent, the changes that follow
// neither repeat nor drop one.
TEST(TorrentListFeed, AListMadeLateShowsEveryTorrentOfTheSession) {
  Settings settings;
  // DHT and UPnP are off and at most one torrent is active, so of the two managed torrents one
  // runs and one waits.
  for (const auto& [key, value] : {std::pair{"dht", u"0"}, {"upnp", u"0"}, {"max_active_torrent", u"1"}}) {
    ASSERT_TRUE(settings_set_text(settings, key, value));
  }
  Session session(settings, u"");
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::u16string absent = folder.path().toStdU16String() + u"/absent";
  // Each torrent is a single file of one 16384-byte piece. Byte 0 of the info hash tells the
  // torrents apart, and the data folder does not exist.
  const auto add = [&](uint8_t n, AddStart start) {
    cmd::AddTorrent a;
    a.metainfo.info_hash.bytes[0] = n;
    a.metainfo.name = u"t" + std::u16string(1, static_cast<char16_t>(u'0' + n));
    a.metainfo.single_file = true;
    a.metainfo.files = {MetainfoFile{a.metainfo.name, 16384}};
    a.metainfo.total_size = a.metainfo.piece_length = 16384;
    a.metainfo.piece_count = 1;
    a.metainfo.piece_hashes.assign(20, '\0');
    a.save_parent = absent;
    a.start = start;
    return session.call(std::move(a)).id;
  };
  const TorrentId stopped = add(1, AddStart::kStopped);
  const TorrentId running = add(2, AddStart::kManaged);
  const TorrentId queued = add(3, AddStart::kManaged);
  // Several passes settle the torrents' states. The update they produce is taken here, so the
  // model below never receives it.
  for (int i = 0; i < 3; ++i) session.run_pass(true);
  session.take_update();  // start-up's own look

  TorrentListModel model;
  // The snapshot gives the full set, and the next update applies on top of it without repeating or
  // dropping a torrent.
  model.apply(session.snapshot());
  session.run_pass(true);
  model.apply(session.take_update());
  std::vector<std::pair<uint32_t, TorrentState>> listed;
  for (const TorrentRow& r : model.rows()) listed.emplace_back(id_value(r.id), r.state);
  // Sorted by id, so the check does not depend on the model's row order.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::pair<uint32_t, TorrentState>>{{id_value(stopped), TorrentState::kStopped},
                                                                     {id_value(running), TorrentState::kDownloading},
                                                                     {id_value(queued), TorrentState::kQueued}}));
}

TEST(TorrentListSort, OrderStaysWhileUnrelatedFieldsChange) {
  TorrentListView view;
  std::vector<TorrentRow> rows;
  // Pairs of equal rates; names equal within 1/4 so that the id decides.
  const std::pair<uint32_t, const char16_t*> specs[] = {{300, u"b"}, {100, u"same"}, {300, u"a"},
                                                        {100, u"SAME"}, {200, u"c"}};
  uint32_t id = 1;
  for (const auto& [rate, name] : specs) {
    TorrentRow r = row(id++, name);
    r.download_rate = rate;
    rows.push_back(r);
  }
  view.list_model()->apply(rows, {});
  view.click_column(kColDownSpeed, false);
  view.click_column(kColDownSpeed, false);  // the second click: descending
  // Descending by rate gives 300 (ids 3 then 1), 200 (id 5) and 100 (ids 2 then 4). Among equal
  // rates, name "a" comes before "b", and for names equal apart from case, id 2 comes before 4.
  const std::vector<uint32_t> expected{3, 1, 5, 2, 4};
  EXPECT_EQ(display_order(view), expected);

  for (int round = 0; round < 5; ++round) {
    // Only uploaded changes, by a different amount for each row and round, and the order must stay
    // the same.
    for (TorrentRow& r : rows) r.uploaded += 1000 * (id_value(r.id) + round);
    view.list_model()->apply(rows, {});
    EXPECT_EQ(display_order(view), expected);
  }
  rows[4].download_rate = 400;  // id 5 overtakes everyone
  view.list_model()->apply(rows, {});
  // At 400, id 5 moves to the top while the others keep their order.
  EXPECT_EQ(display_order(view), (std::vector<uint32_t>{5, 3, 1, 2, 4}));
  TorrentRow added = row(6, u"aa");
  added.download_rate = 150;
  // A new row at 150 lands between the 300 rows and the 100 rows.
  view.list_model()->apply(std::vector<TorrentRow>{added}, {});
  EXPECT_EQ(display_order(view), (std::vector<uint32_t>{5, 3, 1, 6, 2, 4}));
}

TEST(TorrentListSort, HeaderClicksSetPrimaryAndSecondaryKeys) {
  TorrentListView view;
  std::vector<TorrentRow> rows;
  const std::pair<uint64_t, const char16_t*> specs[] = {{10, u"b"}, {20, u"a"}, {10, u"c"}, {20, u"D"}};
  uint32_t id = 1;
  for (const auto& [size, name] : specs) {
    TorrentRow r = row(id++, name);
    r.total_size = r.wanted_size = size;
    rows.push_back(r);
  }
  view.list_model()->apply(rows, {});
  view.click_column(kColName, false);
  // Names sort without regard to case, so "D" follows "c".
  EXPECT_EQ(display_order(view), (std::vector<uint32_t>{2, 1, 3, 4}));
  view.click_column(kColName, false);  // twice: by name descending
  EXPECT_EQ(display_order(view), (std::vector<uint32_t>{4, 3, 1, 2}));
  view.click_column(kColSize, false);
  // The bool of SortCriterion means descending; it is false after one click.
  EXPECT_EQ(view.sort_proxy()->primary(), (SortCriterion{kColSize, false}));
  // A Shift-click sets the secondary key and leaves the primary key alone.
  view.click_column(kColStatus, true);  // Shift: the second key
  EXPECT_EQ(view.sort_proxy()->secondary(), (SortCriterion{kColStatus, false}));
  // The first Shift-click on Name replaces Status as the secondary key, ascending.
  view.click_column(kColName, true);
  view.click_column(kColName, true);  // the second Shift-click: descending
  EXPECT_EQ(view.sort_proxy()->secondary(), (SortCriterion{kColName, true}));
  // Size ascending puts ids 1 and 3 (size 10) first. Within each size, names descending give c
  // before b and D before a.
  EXPECT_EQ(display_order(view), (std::vector<uint32_t>{3, 1, 4, 2}));
  EXPECT_EQ(view.layout_state().primary, (SortCriterion{kColSize, false}));
}

TEST(TorrentCells, TextsFollowTheColumnRules) {
  TorrentRow r = row(1, u"x");
  // 453 permille prints as "45.3 %", and a ratio of 1500 permille as "1.500".
  r.progress_permille = 453;
  r.seeds_connected = 5;
  r.seeds_in_swarm = 61;
  r.ratio_permille = 1500;
  r.queue_position = -1;
  r.eta_seconds = 0;
  r.upload_limit = 0;
  EXPECT_EQ(torrent_cell_text(r, kColDone), u"45.3 %");
  EXPECT_EQ(torrent_cell_text(r, kColSeeds), u"5 (61)");
  EXPECT_EQ(torrent_cell_text(r, kColRatio), u"1.500");
  EXPECT_EQ(torrent_cell_text(r, kColQueue), u"");  // complete: not in the queue
  // An ETA of 0 shows nothing, -1 shows the infinity sign, and 3599 seconds shows as minutes and
  // seconds.
  EXPECT_EQ(torrent_cell_text(r, kColEta), u"");
  r.eta_seconds = -1;
  EXPECT_EQ(torrent_cell_text(r, kColEta), u"\u221E");
  r.eta_seconds = 3599;
  EXPECT_EQ(torrent_cell_text(r, kColEta), u"59m 59s");
  r.ratio_permille = 1000000;
  // A ratio of 1000000 permille, which is 1000, shows as infinity.
  EXPECT_EQ(torrent_cell_text(r, kColRatio), u"\u221E");
  r.queue_position = 3;
  EXPECT_EQ(torrent_cell_text(r, kColQueue), u"3");
  r.wanted_size = 100;
  r.done_bytes = 150;  // more verified than wanted after a priority change
  // Remaining does not go below zero: 150 bytes done of 100 wanted gives "0 bytes".
  EXPECT_EQ(torrent_cell_text(r, kColRemaining), u"0 bytes");
  // With files skipped, Size is the selection, as Done's percentage is.
  r.total_size = 3 * 1048576;
  r.wanted_size = 1048576;
  // 1048576 wanted bytes print as "1.00 MB", even though the total is three times that.
  EXPECT_EQ(torrent_cell_text(r, kColSize), u"1.00 MB");
}

}  // namespace
}  // namespace cx
