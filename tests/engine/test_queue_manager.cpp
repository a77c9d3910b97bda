// The queue manager over real torrents of the torrent manager: places for
// downloads and seeds, slow torrents, moves, and seeding goals.
#include "engine/queue_manager.h"

#include "config/language.h"
#include "foundation/text_encoding.h"
#include "platform/files.h"
#include "torrent_fixture.h"

namespace cx {
namespace {

using testing_support::TorrentFixture;

constexpr uint32_t kPiece = 16384;

class QueueTest : public TorrentFixture {
 protected:
  // A managed download (no data on disk) or a managed complete seed.
  Torrent& managed(const std::string& name, bool seed) {
    Torrent& t = add(make_data(name, {{"f.bin", 2 * kPiece}}, kPiece, seed), seed);
    manager_.start_managed(t);
    return t;
  }
  std::vector<Torrent*> downloads(int n) {
    std::vector<Torrent*> out;
    for (int i = 0; i < n; ++i) out.push_back(&managed("dl" + std::to_string(i), false));
    queue_.renumber();
    return out;
  }
  static int running(const std::vector<Torrent*>& ts) {
    int n = 0;
    for (const Torrent* t : ts) n += t->has(state::kRunning) ? 1 : 0;
    return n;
  }
  int64_t now() const { return clock_.unix_seconds(); }

  QueueManager queue_{manager_, QueueConfig{}};
};

TEST_F(QueueTest, DownloadsRunInQueueOrderAndMoveUpTakesAPlace) {
  std::vector<Torrent*> ts = downloads(10);
  EXPECT_EQ(ts[0]->queue_order, 1);
  EXPECT_EQ(ts[9]->queue_order, 10);
  queue_.step(now());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ts[i]->has(state::kRunning), i < 5) << i;
  EXPECT_EQ(ts[7]->status_text(), u"Queued");
  Torrent* sixth = ts[5];
  queue_.move(std::span(&sixth, 1), -1);
  EXPECT_EQ(ts[5]->queue_order, 5);
  EXPECT_EQ(ts[4]->queue_order, 6);
  queue_.step(now());
  EXPECT_TRUE(ts[5]->has(state::kRunning));
  EXPECT_FALSE(ts[4]->has(state::kRunning));
  EXPECT_TRUE(ts[4]->has(state::kManaged));  // queued, not stopped for good
  EXPECT_EQ(running(ts), 5);
}

// The status words come from the string table: an override file laid over the
// English table changes them, and a translation whose conversions differ from
// the English text is refused, leaving the English word.
TEST_F(QueueTest, TheStatusWordsFollowTheOverrideFile) {
  struct EnglishAfter {
    ~EnglishAfter() { install_default_strings(); }
  } english_after;  // the table is the process's: later tests see English
  const LanguagePaths paths =
      default_language_paths(decode_utf8(dir_ + "/bin/corvexia"), decode_utf8(dir_ + "/settings"));
  ASSERT_TRUE(create_parent_dirs(paths.override_file));
  ASSERT_TRUE(write_whole_file(paths.override_file, "Stopped\nAngehalten\nFinished\nFertig %s\n"));
  LanguageFiles files(paths, [](std::u16string_view) {});
  ASSERT_TRUE(files.select_language(0));
  EXPECT_EQ(files.last_log().rejected.size(), 1u);

  Torrent& stopped = add(make_data("stopped", {{"f.bin", 2 * kPiece}}, kPiece, false), false);
  std::vector<Torrent*> ts = downloads(7);
  queue_.step(now());
  manager_.stop(*ts[0]);
  struct Case {
    const Torrent* t;
    std::u16string_view want;
  } cases[] = {{&stopped, u"Angehalten"}, {ts[0], u"Angehalten"}, {ts[6], u"Queued"}};
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].t->status_text(), cases[i].want) << i;

  install_default_strings();
  EXPECT_EQ(stopped.status_text(), u"Stopped");
  EXPECT_EQ(ts[0]->status_text(), u"Stopped");
}

TEST_F(QueueTest, ARequestedStepRunsAtTheNextPassOnlyWhenRequested) {
  std::vector<Torrent*> ts = downloads(6);  // renumbering asked for a step
  queue_.requested_step(now());
  EXPECT_EQ(running(ts), 5);
  manager_.stop(*ts[0]);  // a place comes free, but nobody asks for a step
  queue_.requested_step(now());
  EXPECT_FALSE(ts[5]->has(state::kRunning));
  queue_.request_step();
  queue_.requested_step(now());
  EXPECT_TRUE(ts[5]->has(state::kRunning));
}

TEST_F(QueueTest, MovesAtTheEdgesAndOfNeighbours) {
  std::vector<Torrent*> ts = downloads(3);
  Torrent* first = ts[0];
  queue_.move(std::span(&first, 1), -1);
  EXPECT_EQ(ts[0]->queue_order, 1);  // nothing above it
  Torrent* both[] = {ts[0], ts[1]};
  queue_.move(both, -1);
  EXPECT_EQ(ts[1]->queue_order, 1);
  EXPECT_EQ(ts[0]->queue_order, 2);
  Torrent* last = ts[2];
  queue_.move(std::span(&last, 1), +1);
  EXPECT_EQ(ts[2]->queue_order, 3);
}

TEST_F(QueueTest, ASlowDownloadGivesUpItsPlaceButKeepsRunning) {
  QueueConfig c;
  c.max_active_downloads = 1;
  queue_.apply_config(c);
  std::vector<Torrent*> ts = downloads(2);
  queue_.step(now());
  ASSERT_TRUE(ts[0]->has(state::kRunning));
  ASSERT_FALSE(ts[1]->has(state::kRunning));
  ts[0]->download_rate = 999;
  queue_.step(now());  // slow from now on
  clock_.advance_ms(120'000);
  queue_.step(now());  // exactly 120 s: not yet
  EXPECT_FALSE(ts[1]->has(state::kRunning));
  clock_.advance_ms(1000);
  queue_.step(now());
  EXPECT_TRUE(ts[1]->has(state::kRunning));
  EXPECT_TRUE(ts[0]->has(state::kRunning));
  ts[0]->download_rate = 1000;  // fast again: it takes a place back first
  queue_.step(now());
  EXPECT_TRUE(ts[0]->has(state::kRunning));
  EXPECT_FALSE(ts[1]->has(state::kRunning));
}

TEST_F(QueueTest, PlacesFollowTheUploadLimitAndPrioritisedSeeds) {
  QueueConfig c;
  c.global_upload_limit_kib = 12;
  c.min_speed_kib = 6;
  queue_.apply_config(c);
  std::vector<Torrent*> ts = downloads(6);
  queue_.step(now());
  EXPECT_EQ(running(ts), 3);  // 12 / 6 + 1

  // Two complete torrents below their goal with seeds first: with 6 places,
  // downloads keep 5 - (5 + 2 - 6) = 4.
  c.global_upload_limit_kib = 0;
  c.max_active_torrent = 6;
  c.seeds_prioritized = true;
  queue_.apply_config(c);
  Torrent& s1 = managed("s1", true);
  Torrent& s2 = managed("s2", true);
  queue_.renumber();
  queue_.step(now());
  EXPECT_EQ(running(ts), 4);
  EXPECT_TRUE(s1.has(state::kRunning));
  EXPECT_TRUE(s2.has(state::kRunning));
  EXPECT_EQ(s1.queue_order, -1);
  c.max_active_torrent = 8;  // 5 + 2 - 8 < 0: downloads keep 5
  queue_.apply_config(c);
  queue_.step(now());
  EXPECT_EQ(running(ts), 5);
}

TEST_F(QueueTest, ReachingTheRatioGoalLimitsOrStops) {
  for (int limit : {4, 0}) {
    SCOPED_TRACE(limit);
    QueueConfig c;
    c.limit_upload_at_goal = true;
    c.upload_limit_at_goal_kib = limit;
    queue_.apply_config(c);
    Torrent& s = managed("goal" + std::to_string(limit), true);
    s.downloaded = 1'000'000;
    s.uploaded = 1'200'000;  // 120% of a 150% goal
    queue_.step(now());
    ASSERT_TRUE(s.has(state::kRunning));
    EXPECT_TRUE(s.run_flags & run::kSeedingGoalPending);
    s.uploaded = 1'500'000;
    queue_.step(now());
    EXPECT_FALSE(s.run_flags & run::kSeedingGoalPending);
    if (limit == 0) {
      EXPECT_FALSE(s.has(state::kRunning));
      EXPECT_FALSE(s.has(state::kManaged));
      EXPECT_EQ(s.status_text(), u"Finished");
    } else {
      EXPECT_TRUE(s.has(state::kRunning));
      EXPECT_EQ(s.upload_limit, 4096u);
    }
    manager_.stop(s);
  }
}

TEST(QueueGoals, RatioAndGoalPending) {
  Metainfo m;
  m.total_size = 2000;
  m.piece_length = 16384;
  m.piece_count = 1;
  Torrent t(m, u"/tmp", TorrentDefaults{}, 0);
  QueueConfig c;  // 150% ratio goal, no time goal
  t.uploaded = 2999;
  EXPECT_EQ(ratio_permille(t), 1499u);  // nothing downloaded: against the total size
  EXPECT_TRUE(goal_pending(t, c));
  t.uploaded = 3000;
  EXPECT_FALSE(goal_pending(t, c));
  c.seed_ratio = 0;
  c.seed_time = 60;
  t.seed_time = 59;
  EXPECT_TRUE(goal_pending(t, c));
  t.run_flags |= run::kOverrideSeeding;  // the torrent's own goals: none
  t.wanted_seed_time = 0;
  t.wanted_ratio = 0;
  EXPECT_FALSE(goal_pending(t, c));
}

}  // namespace
}  // namespace cx
