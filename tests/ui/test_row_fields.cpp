// What the rows' tracker, availability, seeding-goal and totals fields turn
// into in the list's cells, its status icons and the status bar.
#include <gtest/gtest.h>

#include "foundation/render.h"
#include "ui/image_strip.h"
#include "ui/status_texts.h"
#include "ui/torrent_columns.h"
#include "ui/week_grid_widget.h"
#include "ui_language.h"
#include "ui_rows.h"

namespace cx {
namespace {

using test::row;

// Availability is a 16.16 fixed-point count shown with three decimals. (2 << 16) | 0x8000 is
// 131072 + 32768 = 163840, which is 2 + 32768/65536 = 2.5, so the cell reads "2.500". Zero still
// prints "0.000".
TEST(RowFields, AvailabilityTrackerAndSeedingGoalCells) {
  TorrentRow r = row(1, u"x", TorrentState::kSeeding);
  r.queue_position = -1;
  EXPECT_EQ(torrent_cell_text(r, kColAvailability), u"");  // -1: not computed
  r.availability = (2 << 16) | 0x8000;
  EXPECT_EQ(torrent_cell_text(r, kColAvailability), u"2.500");
  r.availability = 0;
  EXPECT_EQ(torrent_cell_text(r, kColAvailability), u"0.000");

  // An http tracker URL, with its scheme matched in any case, is cut down to its host, dropping
  // the port and the path. https, udp and empty URLs are shown as they are.
  const std::pair<std::u16string, std::u16string> trackers[] = {
      {u"http://tracker.example:6969/announce", u"tracker.example"},
      {u"HTTP://Host.example/a", u"Host.example"},
      {u"https://secure.example/announce", u"https://secure.example/announce"},
      {u"udp://u.example:80", u"udp://u.example:80"},
      {u"", u""},
  };
  for (const auto& [url, cell] : trackers) {
    r.working_tracker = url;
    EXPECT_EQ(torrent_cell_text(r, kColTracker), cell);
  }

  EXPECT_EQ(torrent_cell_text(r, kColQueue), u"");
  // A pending seeding goal shows the "*" marker only for a running or managed torrent, as the
  // kFinished step below shows.
  r.seeding_goal_pending = true;
  EXPECT_EQ(torrent_cell_text(r, kColQueue), u"*");
  r.state = TorrentState::kFinished;  // neither running nor managed
  EXPECT_EQ(torrent_cell_text(r, kColQueue), u"");

  // "#": position, then the marker, then the started bit.
  TorrentRow a = row(2, u"a", TorrentState::kSeeding), b = row(3, u"b", TorrentState::kSeeding);
  a.queue_position = b.queue_position = -1;
  b.seeding_goal_pending = true;
  // Both rows share position -1, so the pending marker decides, and the row without it sorts
  // first.
  EXPECT_LT(compare_torrent_column(a, b, kColQueue), 0);
  a.availability = 5;
  EXPECT_GT(compare_torrent_column(a, b, kColAvailability), 0);
}

// The failing-trackers flag gives icon 4 while downloading and icon 5 once the torrent is complete
// and seeding. A paused torrent keeps its paused icon 3.
TEST(RowFields, FailingTrackersGiveTheirIcons) {
  TorrentRow r = row(1, u"x", TorrentState::kDownloading);
  r.all_trackers_failing = true;
  EXPECT_EQ(status_icon_index(r), 4);
  r.state = TorrentState::kSeeding;
  r.complete = true;
  r.progress_permille = 1000;
  EXPECT_EQ(status_icon_index(r), 5);
  r.state = TorrentState::kPaused;
  EXPECT_EQ(status_icon_index(r), 3);
}

TEST(RowFields, StatusBarTexts) {
  struct Case {
    SessionTotals totals;
    size_t part;
    std::u16string text;
  };
  SessionTotals base;
  base.listening = true;
  // Each case copies base and applies one change, so it differs from a listening, otherwise
  // default session only in the fields it sets.
  auto with = [&](auto change) {
    SessionTotals t = base;
    change(t);
    return t;
  };
  // Part 1 shows the scheduler state, and a disk overload takes precedence over it. Part 2 reports
  // a NAT error above 50 outgoing connections, and "Network OK" only once an incoming connection
  // was seen and more than 5 go out. Part 3 shows the DHT state: boot state -1 adds "(Login)", -2
  // shows just the node count, and updating adds "(Updating)".
  const Case cases[] = {
      {base, 1, u""},
      {with([](SessionTotals& t) { t.scheduler_slot = 1; }), 1, u"Limited by scheduler"},
      {with([](SessionTotals& t) { t.scheduler_slot = 2; }), 1, u"Stopped by scheduler"},
      {with([](SessionTotals& t) { t.scheduler_slot = 2; t.disk_overloaded = true; }), 1, u"Disk overloaded"},
      {with([](SessionTotals& t) { t.listening = false; }), 2, u"Listen error"},
      {with([](SessionTotals& t) { t.outgoing_connections = 51; }), 2, u"NAT error"},
      {with([](SessionTotals& t) { t.outgoing_connections = 50; }), 2, u""},
      {with([](SessionTotals& t) { t.incoming_seen = true; t.outgoing_connections = 6; }), 2, u"Network OK"},
      {with([](SessionTotals& t) { t.incoming_seen = true; t.outgoing_connections = 5; }), 2, u""},
      {base, 3, u"DHT: Disabled"},
      {with([](SessionTotals& t) { t.dht_on = true; t.dht_boot_state = 12; }), 3, u"DHT: Waiting to log in"},
      {with([](SessionTotals& t) { t.dht_on = true; t.dht_boot_state = -1; t.dht_nodes = 3; }), 3,
       u"DHT: 3 peers (Login)"},
      {with([](SessionTotals& t) { t.dht_on = true; t.dht_boot_state = -2; t.dht_nodes = 40; }), 3, u"DHT: 40 peers"},
      {with([](SessionTotals& t) { t.dht_on = true; t.dht_boot_state = -2; t.dht_nodes = 40; t.dht_updating = true; }),
       3, u"DHT: 40 peers (Updating)"},
  };
  for (const Case& c : cases) EXPECT_EQ(status_bar_texts(c.totals)[c.part], c.text) << c.part;
}


// Dates are shown in the ctime layout with the string table's short day
// names, and the scheduler grid's long names are the table's too.
TEST(RowFields, DatesAndTheSchedulerGridUseTheTablesDayNames) {
  // Each entry is an English text followed by its replacement. The first two lines map the short
  // day names, and the rest give long names for Monday and Sunday only.
  const test::OverrideFile lang(
      "Mon||Tue||Wed||Thu||Fri||Sat||Sun||\r\nMo||Di||Mi||Do||Fr||Sa||So||\r\n"
      "Monday\r\nMontag\r\nSunday\r\nSonntag\r\n");
  // Zero unknown entries means every English text in the override matched the string table.
  ASSERT_EQ(lang.unknown(), 0u);
  constexpr uint32_t kMondayNoonUtc = 1700481600;  // Mon Nov 20 12:00:00 2023
  const std::u16string_view german[] = {u"Mo", u"Di", u"Mi", u"Do", u"Fr", u"Sa", u"So"};
  TorrentRow r = row(1, u"x", TorrentState::kSeeding);
  for (uint32_t d = 0; d < 7; ++d) {
    // Each step adds one day of 86400 seconds, so d runs from Monday (0) to Sunday (6).
    r.added_on = kMondayNoonUtc + d * 86400;
    const std::u16string english = format_date(static_cast<uint32_t>(r.added_on));
    // Dropping the first three characters removes the English short day name. The cell must
    // therefore be the translated name followed by the same date and time; for d = 6 it starts
    // with "So".
    EXPECT_EQ(torrent_cell_text(r, kColAddedOn), std::u16string(german[d]) + english.substr(3)) << d;
  }
  EXPECT_EQ(week_cell_text(WeekCell{0, 5}).toStdString(), "Montag, 5:00 - 5:59");
  EXPECT_EQ(week_cell_text(WeekCell{6, 23}).toStdString(), "Sonntag, 23:00 - 23:59");
  // Tuesday has no long name in the override, so the English one stays.
  EXPECT_EQ(week_cell_text(WeekCell{1, 0}).toStdString(), "Tuesday, 0:00 - 0:59");
}

}  // namespace
}  // namespace cx
