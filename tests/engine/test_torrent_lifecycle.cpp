// Starting, pausing, stopping and the status words of a torrent.
#include <filesystem>

#include "engine/torrent_fixture.h"
#include "http/tracker_mediator.h"

namespace cx {
namespace {

using testing_support::CountingSwarm;
using testing_support::TorrentFixture;

// Piece length for every torrent made here, so a file of 3 * kPiece bytes yields exactly three
// pieces.
constexpr uint32_t kPiece = 16384;

class TorrentLifecycle : public TorrentFixture {
 protected:
  // A checked, complete torrent with its data on disk.
  Torrent& seed(const std::string& name = "seed") {
    // The data lands under dir_ in a folder named after the torrent, which
    // StartWithDataDeletedBehindItsBack removes by that path; distinct names keep two seeds from
    // sharing one folder.
    return add(make_data(name, {{"f.bin", 3 * kPiece}}, kPiece), true);
  }
};

TEST_F(TorrentLifecycle, StatusWords) {
  Torrent& t = seed();
  // Each row maps state flags, whole or missing data and super-seeding to the expected text. A
  // running torrent without kManaged gets the "[F]" suffix, kPaused outranks both running and
  // managed, and with neither running nor paused the text comes from kManaged and completeness
  // alone.
  struct {
    uint8_t flags;
    bool complete;
    bool super;
    const char16_t* text;
  } cases[] = {
      {state::kRunning | state::kManaged, true, false, u"Seeding"},
      {state::kRunning | state::kManaged, true, true, u"Super-Seeding"},
      {state::kRunning | state::kManaged, false, false, u"Downloading"},
      {state::kRunning, true, false, u"Seeding [F]"},
      {state::kRunning, true, true, u"Super-Seeding [F]"},
      {state::kRunning, false, false, u"Downloading [F]"},
      {state::kRunning | state::kPaused, false, false, u"Paused"},
      {state::kPaused | state::kManaged, false, false, u"Paused"},
      {state::kManaged, true, false, u"Queued Seed"},
      {0, true, false, u"Finished"},
      {state::kManaged, false, false, u"Queued"},
      {0, false, false, u"Stopped"},
  };
  for (const auto& c : cases) {
    t.state_flags = c.flags;
    // Completeness is set piece by piece through the picker, so every row starts from an
    // all-present or all-absent torrent, whatever the previous row left.
    for (uint32_t p = 0; p < t.piece_count(); ++p) {
      if (c.complete) {
        t.picker().mark_present(p, true);
      } else {
        t.picker().clear_present(p, true);
      }
    }
    // Overwritten on every row, so a super-seeding flag never leaks into the next case.
    t.run_flags = c.super ? run::kSuperSeeding : 0;
    // int() makes a failure print the flags as a number rather than as a uint8_t character.
    EXPECT_EQ(t.status_text(), c.text) << int(c.flags);
  }
  t.state_flags = state::kChecking;
  // The seed has three pieces: cursor 3 with one check still outstanding counts 2 of 3 as checked,
  // 66.666%, shown truncated to 66.6 rather than rounded to 66.7.
  t.check_cursor = 3;
  t.checks_outstanding = 1;
  EXPECT_EQ(t.status_text(), u"Checked 66.6%");
  // kError outranks kRunning, and the stored message is shown after the "Error: " prefix.
  t.state_flags = state::kError | state::kRunning;
  t.error_message = u"disk full";
  EXPECT_EQ(t.status_text(), u"Error: disk full");
}

TEST_F(TorrentLifecycle, StartWithDataDeletedBehindItsBack) {
  Torrent& t = seed();
  // Only the data goes; the torrent stays registered as checked and complete.
  std::filesystem::remove_all(dir_ + "/seed");
  // Two attempts in a row, so the expected text shows that a second failure leaves the message
  // unchanged.
  for (int attempt = 0; attempt < 2; ++attempt) {
    manager_.start_managed(t);
    EXPECT_TRUE(t.has(state::kError));
    EXPECT_FALSE(t.has(state::kRunning));
    EXPECT_EQ(t.status_text(), u"Error: Files missing from job. Please recheck.");
  }
  // The error keeps its first message and is reported once per setting.
  EXPECT_EQ(hooks_.errors.size(), 2u);
  // A forced start does not clear the error either.
  manager_.force_start(t);
  EXPECT_TRUE(t.has(state::kError));
}

TEST_F(TorrentLifecycle, ForceStartOfAQueuedTorrentClearsManaged) {
  Torrent& t = seed();
  // A managed start of a seed leaves it queued, not running, until something grants it a slot.
  manager_.start_managed(t);
  EXPECT_EQ(t.status_text(), u"Queued Seed");
  manager_.force_start(t);
  EXPECT_FALSE(t.has(state::kManaged));
  EXPECT_TRUE(t.has(state::kRunning));
  EXPECT_EQ(t.status_text(), u"Seeding [F]");
}

TEST_F(TorrentLifecycle, PauseQueuedAndStopPausedRunning) {
  Torrent& queued = seed("q");
  manager_.start_managed(queued);
  manager_.pause(queued);
  EXPECT_TRUE(queued.has(state::kPaused));
  EXPECT_EQ(queued.status_text(), u"Paused");

  Torrent& running = seed("r");
  // The raw pointer is taken before ownership moves into the torrent, so the counters can still be
  // read afterwards.
  auto swarm = std::make_unique<CountingSwarm>();
  CountingSwarm* s = swarm.get();
  running.set_swarm(std::move(swarm));
  manager_.force_start(running);
  manager_.pause(running);
  // Pausing a running torrent chokes its peers once but keeps it running, hence "Paused" rather
  // than a stopped text.
  EXPECT_EQ(s->chokes, 1);
  EXPECT_EQ(running.status_text(), u"Paused");
  // Stopping clears both running and paused and disconnects once; with complete data and no
  // kManaged it shows "Finished".
  manager_.stop(running);
  EXPECT_FALSE(running.has(state::kRunning));
  EXPECT_FALSE(running.has(state::kPaused));
  EXPECT_EQ(s->disconnects, 1);
  EXPECT_EQ(running.status_text(), u"Finished");
}

TEST_F(TorrentLifecycle, ChokePassEveryIntervalAndNotWhilePaused) {
  Torrent& t = seed();
  auto swarm = std::make_unique<CountingSwarm>();
  CountingSwarm* s = swarm.get();
  t.set_swarm(std::move(swarm));
  manager_.force_start(t);
  second();
  EXPECT_EQ(s->choke_passes, 1);  // the first pass hands out slots at once
  for (int i = 1; i < 25; ++i) second();
  EXPECT_EQ(s->choke_passes, 3);  // then every 10 seconds: 1, 11, 21
  // Both timers count each of the 25 seconds; seed_time matches run_time because the data was
  // complete for the whole run.
  EXPECT_EQ(t.run_time, 25u);
  EXPECT_EQ(t.seed_time, 25u);
  manager_.pause(t);
  // Thirty paused seconds add no choke pass, although the torrent still has kRunning.
  for (int i = 0; i < 30; ++i) second();
  EXPECT_EQ(s->choke_passes, 3);
}

TEST_F(TorrentLifecycle, AStartedTorrentAnnouncesAtTheNextPassNotTheNextSecond) {
  // Only announce_at_start is overridden, so the count covers start announces alone.
  struct CountingTrackers : TrackerSet {
    int at_start = 0;
    void announce_at_start() override { ++at_start; }
  };
  Torrent& t = seed();
  auto trackers = std::make_unique<CountingTrackers>();
  CountingTrackers* c = trackers.get();
  t.set_trackers(std::move(trackers));
  manager_.force_start(t);
  EXPECT_EQ(c->at_start, 0);  // not from inside the start
  // The owed announce is delivered by the pass and only once; the second tick finds nothing owed.
  manager_.tick(0, false);
  EXPECT_EQ(c->at_start, 1);
  manager_.tick(0, false);
  EXPECT_EQ(c->at_start, 1);
  // Stopped again before the pass: no announce.
  manager_.stop(t);
  // A start followed by a stop before any tick leaves no announce owed, so the count stays at 1.
  manager_.force_start(t);
  manager_.stop(t);
  manager_.tick(0, false);
  EXPECT_EQ(c->at_start, 1);
}

TEST_F(TorrentLifecycle, TiersAreShuffledOnEveryStart) {
  Metainfo m = make_data("trk", {{"f.bin", kPiece}}, kPiece);
  // The first tier has three members and can be reordered; the second has one and must come out
  // unchanged.
  m.trackers = {{u"http://a", u"http://b", u"http://c"}, {u"http://solo"}};
  Torrent& t = add(std::move(m), true);
  std::set<std::vector<std::u16string>> orders;
  // Forty starts give six possible orders of three many chances to differ, so seeing only one
  // order would point to no shuffle at all.
  for (int i = 0; i < 40; ++i) {
    manager_.force_start(t);
    std::vector<std::u16string> tier = t.trackers[0];
    std::vector<std::u16string> sorted = tier;
    std::sort(sorted.begin(), sorted.end());
    // Sorting first checks that a shuffle only reorders a tier and never adds or drops a tracker.
    ASSERT_EQ(sorted, (std::vector<std::u16string>{u"http://a", u"http://b", u"http://c"}));
    orders.insert(tier);
    EXPECT_EQ(t.trackers[1], std::vector<std::u16string>{u"http://solo"});
    manager_.stop(t);
  }
  EXPECT_GT(orders.size(), 1u);
}

TEST_F(TorrentLifecycle, RegisterMarksTorrentsWithoutFilesChecked) {
  // The false argument leaves no data on disk, and with nothing to verify the torrent is
  // registered as already checked.
  Torrent& fresh = add(make_data("fresh", {{"f.bin", kPiece}}, kPiece, false));
  EXPECT_TRUE(fresh.has(state::kChecked));
  // Data already on disk must be verified before it can count, so the torrent is not marked
  // checked.
  Torrent& existing = add(make_data("exists", {{"f.bin", kPiece}}, kPiece));
  EXPECT_FALSE(existing.has(state::kChecked));
}

TEST_F(TorrentLifecycle, EmptyFilesAreMadeWhenTheTorrentStarts) {
  // No piece holds a byte of an empty file, so no write would ever make it.
  Metainfo m = make_data("empties", {{"a.bin", kPiece + 5}, {"docs/empty.txt", 0}, {"skipped.txt", 0}, {"z.bin", 9}},
                         kPiece, false);
  Torrent& t = add(std::move(m));
  // Index 2 is skipped.txt; the priority takes effect only through apply_file_priorities.
  t.layout().files()[2].priority = kPrioritySkip;
  t.apply_file_priorities();
  const std::filesystem::path root = std::filesystem::path(dir_) / "empties";
  manager_.recheck(t);  // a check only reads
  ASSERT_TRUE(check_done(t));
  EXPECT_FALSE(std::filesystem::exists(root / "docs" / "empty.txt"));
  manager_.force_start(t);
  ASSERT_TRUE(t.has(state::kRunning));
  EXPECT_TRUE(std::filesystem::is_regular_file(root / "docs" / "empty.txt"));
  EXPECT_EQ(std::filesystem::file_size(root / "docs" / "empty.txt"), 0u);
  // A skipped empty file is not created, while a wanted one is.
  EXPECT_FALSE(std::filesystem::exists(root / "skipped.txt"));
  EXPECT_FALSE(std::filesystem::exists(root / "a.bin"));  // data files come with their data
  // Something already there is not touched.
  manager_.stop(t);
  // Four bytes are written; after the restart the size is still 4, not truncated to 0.
  std::ofstream(root / "docs" / "empty.txt") << "kept";
  manager_.force_start(t);
  EXPECT_EQ(std::filesystem::file_size(root / "docs" / "empty.txt"), 4u);
}

TEST_F(TorrentLifecycle, BeginningToRunDecidesWhichTrackerEventsAreOwed) {
  // (whole data, event state before) -> event state after: "completed" is
  // owed only by a download that finished here and was not acknowledged.
  struct Case {
    // complete decides both the data written and the add flag; before and after are tracker_events
    // bit sets.
    bool complete;
    uint32_t before, after;
  } cases[] = {
      {true, 0, kTrackerCompletedSent},                          // added complete: started, never completed
      {true, kTrackerStartedAcked | kTrackerCompletedSent, kTrackerCompletedSent},  // a restart of a seed
      {true, kTrackerStartedAcked, 0},                           // finished here, completed not yet acknowledged
      {false, kTrackerStartedAcked, 0},                          // stopped and started again: started anew
      {false, kTrackerCompletedSent, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    // The counter gives each torrent its own name, ev0 to ev4, and therefore its own folder.
    Torrent& t = add(make_data("ev" + std::to_string(n++), {{"f.bin", 2 * kPiece}}, kPiece, c.complete), c.complete);
    // Set after add and before the start, so only the start's own decision is measured.
    t.tracker_events = c.before;
    manager_.force_start(t);
    ASSERT_TRUE(t.has(state::kRunning));
    EXPECT_EQ(t.tracker_events, c.after);
  }
}

TEST_F(TorrentLifecycle, DhtAnnounceCountdownAndLookupInProgress) {
  // grant decides the hook's answer; asked counts how often the manager offered an announce.
  struct DhtHooks : testing_support::RecordingHooks {
    bool grant = false;
    int asked = 0;
    bool dht_announce(const Torrent&) override {
      ++asked;
      return grant;
    }
  } hooks;
  // A separate manager is built around these hooks so that the DhtHooks override, not the
  // fixture's hooks_, is consulted.
  TorrentManager manager{lock_, disk_, clock_, hooks, TorrentDefaults{}};
  auto owned = std::make_unique<Torrent>(make_data("dht", {{"f.bin", kPiece}}, kPiece), decode_utf8(dir_),
                                         TorrentDefaults{}, clock_.unix_seconds());
  Torrent& t = manager.add(std::move(owned), true);
  manager.force_start(t);
  manager.tick(0, true);
  EXPECT_EQ(hooks.asked, 1);  // refused: asked again the next second
  EXPECT_FALSE(t.dht.in_progress());
  hooks.grant = true;
  manager.tick(0, true);
  EXPECT_EQ(hooks.asked, 2);
  EXPECT_TRUE(t.dht.in_progress());
  // A granted lookup sets the reannounce countdown to at least kDhtReannounceSeconds.
  EXPECT_GE(t.dht.seconds(), kDhtReannounceSeconds);
  // While the lookup is in progress, five ticks bring no new offer.
  for (int i = 0; i < 5; ++i) manager.tick(0, true);
  EXPECT_EQ(hooks.asked, 2);
  t.dht.lookup_done();
  EXPECT_FALSE(t.dht.in_progress());
  manager.update_tracker(t);  // asks at once
  manager.tick(0, true);
  EXPECT_EQ(hooks.asked, 3);
  manager.stop(t);
}

TEST_F(TorrentLifecycle, CountsByState) {
  Torrent& a = seed("a");
  Torrent& b = add(make_data("b", {{"f.bin", kPiece}}, kPiece, false));
  Torrent& c = seed("c");
  manager_.force_start(a);
  manager_.force_start(b);
  manager_.start_managed(c);
  TorrentCounts n = manager_.counts();
  // a is a forced seed, b a forced download with no data, c a seed only queued by its managed
  // start. The running counts see a and b, while the active counts also include the queued c: two
  // seeds, one download.
  EXPECT_EQ(n.running_seeding, 1u);
  EXPECT_EQ(n.running_downloading, 1u);
  EXPECT_EQ(n.active_seeding, 2u);
  EXPECT_EQ(n.active_downloading, 1u);
}

}  // namespace
}  // namespace cx
