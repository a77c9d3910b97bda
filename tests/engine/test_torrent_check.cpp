// Re-checking existing data and verifying downloaded pieces through the disk
// thread.
#include <filesystem>
#include <fstream>

#include "engine/torrent_fixture.h"
#include "platform/errors.h"

namespace cx {
namespace {

using testing_support::CountingSwarm;
using testing_support::TorrentFixture;
using testing_support::receive_piece;

constexpr uint32_t kPiece = 16384;

class TorrentCheck : public TorrentFixture {};

TEST_F(TorrentCheck, CompleteDataChecksToComplete) {
  Torrent& t = add(make_data("all", {{"a.bin", 40000}, {"sub/b.bin", 100000}, {"c.bin", 1}}, kPiece));
  EXPECT_FALSE(t.has(state::kChecked));  // files exist: a start checks first
  manager_.force_start(t);
  EXPECT_TRUE(t.has(state::kChecking));
  EXPECT_EQ(t.status_text().substr(0, 8), u"Checked ");
  ASSERT_TRUE(check_done(t));
  EXPECT_EQ(t.have_count(), t.piece_count());
  EXPECT_EQ(t.bytes_held(), t.metainfo().total_size);
  EXPECT_TRUE(t.has(state::kRunning));  // force start runs it after the check
  EXPECT_TRUE(t.has(state::kChecked));
  EXPECT_FALSE(t.layout().compact());
  EXPECT_EQ(t.status_text(), u"Seeding [F]");
}

TEST_F(TorrentCheck, AManagedTorrentAsksForAQueueStepWhenItsCheckEnds) {
  Torrent& t = add(make_data("queued", {{"a.bin", 40000}}, kPiece));
  manager_.start_managed(t);  // checks first; the queue manager starts it
  ASSERT_TRUE(t.has(state::kChecking));
  const int asked = hooks_.queue_steps_asked;
  ASSERT_TRUE(check_done(t));
  EXPECT_FALSE(t.has(state::kRunning));
  EXPECT_EQ(hooks_.queue_steps_asked, asked + 1);
}

TEST_F(TorrentCheck, ARecheckOfARunningTorrentStopsChecksAndResumesIt) {
  struct Case {
    const char* name;
    bool managed;
  };
  for (const Case& c : {Case{"forced", false}, Case{"managed", true}}) {
    SCOPED_TRACE(c.name);
    Torrent& t = add(make_data(c.name, {{"a.bin", 3 * kPiece}}, kPiece), true);
    auto swarm = std::make_unique<CountingSwarm>();
    CountingSwarm* s = swarm.get();
    t.set_swarm(std::move(swarm));
    if (c.managed) {
      manager_.start_managed(t);
      manager_.begin_running(t);  // as the queue does
    } else {
      manager_.force_start(t);
    }
    ASSERT_TRUE(t.has(state::kRunning));
    // The middle piece went bad on disk behind the client's back.
    {
      std::fstream f(dir_ + "/" + c.name + "/a.bin", std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(kPiece + 5);
      f.put('\x7f');
    }
    manager_.recheck(t);
    EXPECT_FALSE(t.has(state::kRunning));
    EXPECT_EQ(s->disconnects, 1);
    EXPECT_EQ(t.has(state::kManaged), c.managed);
    // (the check may wait for the stop's file closes)
    ASSERT_TRUE(pump([&] { return !t.recheck_pending && !t.has(state::kChecking) && t.checks_outstanding == 0; }));
    EXPECT_EQ(t.have_count(), 2u);
    // Forced: running again at once. Managed: checked and back in the
    // queue, which starts it at its next step.
    EXPECT_EQ(t.has(state::kRunning), !c.managed);
    EXPECT_EQ(t.has(state::kManaged), c.managed);
    EXPECT_TRUE(t.has(state::kChecked));
    EXPECT_FALSE(t.has(state::kChecking));
  }
}

TEST_F(TorrentCheck, MissingMiddleFileMakesOnlyItsPiecesAbsent) {
  // Pieces: a.bin covers 0..1, mid.bin 1..3, z.bin 3..5 (16 KiB pieces).
  Metainfo m = make_data("gap", {{"a.bin", 20000}, {"mid.bin", 30000}, {"z.bin", 40000}}, kPiece);
  std::filesystem::remove(dir_ + "/gap/mid.bin");
  Torrent& t = add(std::move(m));
  manager_.recheck(t);
  ASSERT_TRUE(check_done(t));
  EXPECT_TRUE(t.has(state::kChecked));
  EXPECT_FALSE(t.has(state::kError));
  std::vector<bool> have;
  for (uint32_t p = 0; p < t.piece_count(); ++p) have.push_back(t.has_piece(p));
  // 20000..50000 is missing: pieces 1, 2 and 3 (ends at 65535) touch it.
  EXPECT_EQ(have, (std::vector<bool>{true, false, false, false, true, true}));
}

TEST_F(TorrentCheck, PieceFoundAtAnEarlierPosition) {
  Metainfo m = make_data("moved", {{"f.bin", 10 * kPiece}}, kPiece);
  // Piece 7's data written where piece 3 belongs.
  {
    std::fstream f(dir_ + "/moved/f.bin", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(3 * kPiece);
    f.write(content_.data() + 7 * kPiece, kPiece);
  }
  Torrent& t = add(std::move(m));
  manager_.recheck(t);
  ASSERT_TRUE(check_done(t));
  EXPECT_FALSE(t.has_piece(3));
  EXPECT_TRUE(t.has_piece(7));
  EXPECT_EQ(t.have_count(), 9u);
  ASSERT_TRUE(t.layout().compact());
  EXPECT_EQ(t.layout().piece_in_slot(3), 7u);
}

TEST_F(TorrentCheck, ThePieceMapDoesNotDependOnTheOrderChecksEndIn) {
  // The hashing threads answer a check's positions in any order; position
  // 7's result coming before position 3's must give the same map. A fresh
  // torrent each round, since a recheck starts from the pieces present.
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const std::string name = "order" + std::to_string(round);
    Metainfo m = make_data(name, {{"f.bin", 10 * kPiece}}, kPiece);
    {
      std::fstream f(dir_ + "/" + name + "/f.bin", std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(3 * kPiece);
      f.write(content_.data() + 7 * kPiece, kPiece);
    }
    Torrent& t = add(std::move(m));
    manager_.recheck(t);
    ASSERT_TRUE(check_done(t));
    EXPECT_TRUE(t.has_piece(7));
    EXPECT_EQ(t.have_count(), 9u);
    ASSERT_TRUE(t.layout().compact());
    EXPECT_EQ(t.layout().piece_in_slot(3), 7u);
  }
}

TEST_F(TorrentCheck, OnlyLaterPiecesAreSearched) {
  Metainfo m = make_data("later", {{"f.bin", 6 * kPiece}}, kPiece);
  // Piece 1's data at position 4 matches no later piece: absent.
  {
    std::fstream f(dir_ + "/later/f.bin", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4 * kPiece);
    f.write(content_.data() + 1 * kPiece, kPiece);
  }
  Torrent& t = add(std::move(m));
  manager_.recheck(t);
  ASSERT_TRUE(check_done(t));
  EXPECT_FALSE(t.has_piece(4));
  EXPECT_TRUE(t.has_piece(1));
  EXPECT_FALSE(t.layout().compact());
  EXPECT_EQ(t.have_count(), 5u);
  EXPECT_EQ(t.bytes_held(), 5u * kPiece);
}

TEST_F(TorrentCheck, OneCheckAtATimeInListOrder) {
  Torrent& a = add(make_data("a", {{"a.bin", 64 * kPiece}}, kPiece));
  Torrent& b = add(make_data("b", {{"b.bin", 3 * kPiece}}, kPiece));
  manager_.recheck(a);
  manager_.recheck(b);
  EXPECT_TRUE(b.has(state::kChecking));
  EXPECT_EQ(b.checks_outstanding, 0);  // waits its turn
  EXPECT_GT(a.checks_outstanding, 0);
  ASSERT_TRUE(check_done(a));
  ASSERT_TRUE(check_done(b));
  EXPECT_EQ(a.have_count(), 64u);
  EXPECT_EQ(b.have_count(), 3u);
  EXPECT_FALSE(manager_.check_running());
}

TEST_F(TorrentCheck, StopDuringCheckIgnoresLateResults) {
  Torrent& t = add(make_data("stop", {{"s.bin", 200 * kPiece}}, kPiece));
  manager_.recheck(t);
  manager_.stop(t);
  EXPECT_FALSE(t.has(state::kChecking));
  ASSERT_TRUE(pump([&] { return t.checks_outstanding == 0; }));
  EXPECT_EQ(t.have_count(), 0u);
  EXPECT_FALSE(t.has(state::kChecked));
  EXPECT_FALSE(manager_.check_running());
}

TEST_F(TorrentCheck, RemovalLeavesAtOnceAndDeletesDataByADiskJob) {
  Torrent& t = add(make_data("gone", {{"g.bin", 300 * kPiece}}, kPiece));
  Torrent& u = add(make_data("also", {{"h.bin", 300 * kPiece}}, kPiece));
  const uint32_t t_id = t.handle, u_id = u.handle;
  manager_.recheck(t);
  ASSERT_TRUE(t.has(state::kChecking));
  // Neither removal waits for the disk: the torrents leave the list, and
  // their ids are reported, at once.
  manager_.remove(t, false, false);
  manager_.remove(u, false, true);
  EXPECT_TRUE(manager_.torrents().empty());
  EXPECT_EQ(manager_.find_handle(t_id), nullptr);
  EXPECT_EQ(manager_.take_removed_ids(), (std::vector<uint32_t>{t_id, u_id}));
  EXPECT_TRUE(manager_.take_removed_ids().empty());
  // The check's reads and the deletion finish in later ticks.
  ASSERT_TRUE(pump([&] {
    second();  // no trackers: removed torrents go once their disk work is done
    return manager_.removed_count() == 0;
  }));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/gone/g.bin"));
  // The data goes; its folder was there before the torrent (the test made
  // it), so it is the user's and stays.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/also/h.bin"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/also"));
}

class PieceHash : public TorrentFixture {
 protected:
  // A running torrent with no data; `piece` arrives with the given content.
  void deliver(Torrent& t, uint32_t piece, std::string_view data, std::vector<int32_t> contributors) {
    std::filesystem::path p = std::filesystem::path(dir_) / "dl" / "d.bin";
    std::filesystem::create_directories(p.parent_path());
    if (!std::filesystem::exists(p)) std::ofstream(p, std::ios::binary);
    std::filesystem::resize_file(p, t.metainfo().total_size);
    {
      std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(piece) * kPiece);
      f.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    // Four blocks a piece, so that one piece has several contributors.
    t.picker().set_block_size(kPiece / 4);
    ASSERT_EQ(receive_piece(t, piece, contributors), WriteOutcome::kHashPiece);
    manager_.hash_piece(t, piece);
    ASSERT_TRUE(pump([&] { return t.layout().outstanding_jobs.load() == 0; }));
  }
};

TEST_F(PieceHash, GoodPiecesCompleteTheTorrentOnce) {
  Torrent& t = add(make_data("dl", {{"d.bin", 2 * kPiece}}, kPiece, false));
  auto swarm = std::make_unique<CountingSwarm>();
  CountingSwarm* s = swarm.get();
  t.set_swarm(std::move(swarm));
  t.run_program = u"notify %N in %D %Q100%%";
  manager_.force_start(t);
  ASSERT_TRUE(t.has(state::kRunning));
  deliver(t, 0, std::string_view(content_).substr(0, kPiece), {0, 0});
  EXPECT_TRUE(t.has_piece(0));
  EXPECT_EQ(hooks_.finished, 0);
  deliver(t, 1, std::string_view(content_).substr(kPiece, kPiece), {0, 0});
  EXPECT_EQ(hooks_.finished, 1);
  EXPECT_EQ(s->haves, 2);
  EXPECT_TRUE(t.picker().partials().empty());
  EXPECT_EQ(t.bytes_held(), 2u * kPiece);
  EXPECT_EQ(t.status_text(), u"Seeding [F]");

  // The completion steps run on the next second, once.
  second();
  second();
  ASSERT_EQ(hooks_.programs.size(), 1u);
  EXPECT_EQ(hooks_.programs[0], u"notify dl in " + decode_utf8(dir_) + u"/dl 100%");
  EXPECT_EQ(hooks_.program_args[0], (std::vector<std::u16string>{u"notify", u"dl", u"in", decode_utf8(dir_) + u"/dl", u"100%"}));
  manager_.stop(t);
  manager_.force_start(t);
  second();
  EXPECT_EQ(hooks_.programs.size(), 1u);
}

TEST_F(PieceHash, FailedPiecesBlameAndBanOnTheSixth) {
  Torrent& t = add(make_data("dl", {{"d.bin", 8 * kPiece}}, kPiece, false));
  auto swarm = std::make_unique<CountingSwarm>();
  CountingSwarm* s = swarm.get();
  t.set_swarm(std::move(swarm));
  for (uint32_t k = 1; k <= 2; ++k) {
    ASSERT_EQ(t.peer_records.find_or_add({PeerAddress::from_v4(0x0A000000 + k), {}, 6881, std::nullopt}, 0),
              static_cast<int32_t>(k - 1));
  }
  manager_.force_start(t);
  const std::string junk(kPiece, 'x');
  for (uint32_t piece = 0; piece < 5; ++piece) deliver(t, piece, junk, {0, 0, 1, -1});
  // Two blocks of one piece from peer 0 count once.
  EXPECT_EQ(t.peer_records[0].hash_fails, 5);
  EXPECT_FALSE(t.peer_records[0].never_connect);
  EXPECT_TRUE(s->banned.empty());
  deliver(t, 5, junk, {0});
  EXPECT_TRUE(t.peer_records[0].never_connect);
  EXPECT_EQ(s->banned, std::vector<uint32_t>{0});
  EXPECT_FALSE(t.peer_records[1].never_connect);
  EXPECT_EQ(t.hash_failures, 6u);
  EXPECT_EQ(t.wasted_bytes, 6u * kPiece);
  EXPECT_EQ(t.bytes_held(), 0u);
  EXPECT_EQ(t.have_count(), 0u);
  EXPECT_TRUE(t.interesting().get(5));
  ASSERT_FALSE(hooks_.logs.empty());
  EXPECT_EQ(hooks_.logs.back(), u"*** dl: PIECE 5 FAILED HASH CHECK");
}

TEST_F(PieceHash, DiskFaultsStopTheTorrentAndKeepVerifiedPieces) {
  // Each fault is made real on the file system: a folder where the data file
  // belongs (the read fails), a file cut short (a short read) and no file.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    int code;
  } cases[] = {
      {"folder", [](const std::filesystem::path& p) { std::filesystem::remove(p); std::filesystem::create_directory(p); },
       kErrorAccessDenied},
      {"short", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, kPiece + 100); }, kErrorNotFound},
      {"missing", [](const std::filesystem::path& p) { std::filesystem::remove(p); }, kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Metainfo m = make_data(c.name, {{"d.bin", 3 * kPiece}}, kPiece);
    Torrent& t = add(std::move(m));
    manager_.force_start(t);
    ASSERT_TRUE(check_done(t));
    ASSERT_EQ(t.have_count(), 3u);
    t.picker().clear_present(2, true);  // as if piece 2 were being downloaded again
    const std::filesystem::path file = std::filesystem::path(dir_) / c.name / "d.bin";
    manager_.stop(t);
    ASSERT_TRUE(pump([&] { return t.layout().outstanding_jobs.load() == 0; }));  // files closed
    manager_.force_start(t);
    c.damage(file);
    ASSERT_EQ(receive_piece(t, 2, {0}), WriteOutcome::kHashPiece);
    manager_.hash_piece(t, 2);
    ASSERT_TRUE(pump([&] { return t.layout().outstanding_jobs.load() == 0; }));
    EXPECT_TRUE(t.has(state::kError));
    EXPECT_FALSE(t.has(state::kRunning));
    EXPECT_EQ(t.error_message, error_text(c.code));
    EXPECT_EQ(t.status_text(), u"Error: " + error_text(c.code));
    EXPECT_TRUE(t.has_piece(0));
    EXPECT_TRUE(t.has_piece(1));
  }
}

TEST_F(TorrentCheck, ReadErrorDuringCheckStopsItAndForgetsTheCheck) {
  Metainfo m = make_data("bad", {{"a.bin", 2 * kPiece}, {"b.bin", 2 * kPiece}}, kPiece);
  std::filesystem::remove(dir_ + "/bad/b.bin");
  std::filesystem::create_directory(dir_ + "/bad/b.bin");
  Torrent& t = add(std::move(m));
  manager_.force_start(t);
  ASSERT_TRUE(check_done(t));
  EXPECT_TRUE(t.has(state::kError));
  EXPECT_FALSE(t.has(state::kChecked));  // the next start checks again
  EXPECT_FALSE(t.has(state::kRunning));
  EXPECT_FALSE(manager_.check_running());
}

}  // namespace
}  // namespace cx
