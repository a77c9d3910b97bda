// A torrent's files on disk through the engine: the incomplete suffix as
// pieces arrive, skipped files, priorities changed at run time, and moving
// the data on request and on completion. Real files, a real disk thread.
#include <filesystem>

#include "engine/queue_manager.h"
#include "engine/resume_data.h"
#include "engine/torrent_manager.h"
#include "platform/errors.h"
#include "data_fixture.h"

namespace cx {
namespace {

using testing_support::FileSpec;
namespace fs = std::filesystem;

constexpr uint32_t kPiece = 16384;

bool exists(const std::string& p) { return fs::exists(fs::symlink_status(p)); }

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TorrentData : public testing_support::DataFixture {
 protected:
  Torrent& add_with(Metainfo m, const TorrentDefaults& d) {
    auto t = std::make_unique<Torrent>(std::move(m), decode_utf8(dir_), d, clock_.unix_seconds());
    return manager_.add(std::move(t), false);
  }
  std::string at(const std::string& relative) const { return dir_ + "/" + relative; }
  // Which name the file has: "plain", "suffix", "both" or "none".
  std::string name_state(const std::string& relative) const {
    const bool plain = exists(at(relative)), suffix = exists(at(relative + ".!cx"));
    return plain && suffix ? "both" : plain ? "plain" : suffix ? "suffix" : "none";
  }
  std::string part(uint64_t offset, uint64_t length) const { return content_.substr(offset, length); }
};

// a [0, 16384) piece 0; b [16384, 40960) pieces 1-2; c [40960, 57344) pieces 2-3.
const std::vector<FileSpec> kThree = {{"a.bin", kPiece}, {"b.bin", kPiece + kPiece / 2}, {"c.bin", kPiece}};

TEST_F(TorrentData, FilesCarryTheSuffixUntilTheirLastPiecePasses) {
  TorrentDefaults d;
  d.append_incomplete = true;
  Torrent& t = add_with(make_data("s", kThree, kPiece, false), d);
  manager_.force_start(t);
  ASSERT_TRUE(t.has(state::kRunning));

  struct Step {
    uint32_t piece;
    const char* a;
    const char* b;
    const char* c;
  };
  const Step steps[] = {
      {1, "none", "suffix", "none"},
      {3, "none", "suffix", "suffix"},
      {0, "plain", "suffix", "suffix"},
      // The shared piece completes both b and c.
      {2, "plain", "plain", "plain"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.piece);
    deliver(t, s.piece);
    EXPECT_EQ(name_state("s/a.bin"), s.a);
    EXPECT_EQ(name_state("s/b.bin"), s.b);
    EXPECT_EQ(name_state("s/c.bin"), s.c);
  }
  EXPECT_EQ(slurp(at("s/b.bin")), part(kPiece, kPiece + kPiece / 2));
  EXPECT_TRUE(t.complete());
}

TEST_F(TorrentData, TurningTheSuffixOffRenamesAStoppedTorrentsFilesAtOnce) {
  TorrentDefaults d;
  d.append_incomplete = true;
  Torrent& t = add_with(make_data("s", kThree, kPiece, false), d);
  manager_.force_start(t);
  deliver(t, 1);
  manager_.stop(t);
  ASSERT_TRUE(idle(t));
  ASSERT_EQ(name_state("s/b.bin"), "suffix");

  d.append_incomplete = false;
  manager_.apply_defaults(d);
  EXPECT_EQ(name_state("s/b.bin"), "plain");  // before any disk job ran
  ASSERT_TRUE(idle(t));
  // And it starts again from the plain name, with its data.
  manager_.force_start(t);
  EXPECT_TRUE(t.has(state::kRunning)) << encode_utf8(t.error_message);
  deliver(t, 2);
  EXPECT_EQ(slurp(at("s/b.bin")), part(kPiece, kPiece + kPiece / 2));
  EXPECT_EQ(name_state("s/c.bin"), "plain");
}

TEST_F(TorrentData, TheDataPresenceTestSeesSuffixedFilesAndTheirLength) {
  TorrentDefaults d;
  d.append_incomplete = true;
  Torrent& t = add_with(make_data("s", kThree, kPiece, false), d);
  manager_.force_start(t);
  deliver(t, 1);
  deliver(t, 2);  // b complete, c incomplete (suffixed)
  manager_.stop(t);
  ASSERT_TRUE(idle(t));
  ASSERT_EQ(name_state("s/c.bin"), "suffix");

  manager_.force_start(t);
  EXPECT_TRUE(t.has(state::kRunning)) << encode_utf8(t.error_message);
  manager_.stop(t);
  ASSERT_TRUE(idle(t));
  // Another program cuts the incomplete file short of the shared piece.
  fs::resize_file(at("s/c.bin.!cx"), kPiece / 4);
  manager_.force_start(t);
  EXPECT_FALSE(t.has(state::kRunning));
  EXPECT_EQ(t.error_message, u"Files missing from job. Please recheck.");
}

TEST_F(TorrentData, ASkippedMiddleFileIsNeverCreatedAndComesOutWhenWanted) {
  Torrent& t = add_with(make_data("p", kThree, kPiece, false), TorrentDefaults{});
  manager_.set_file_priorities(t, {kPriorityNormal, kPrioritySkip, kPriorityNormal});
  ASSERT_TRUE(idle(t));
  manager_.force_start(t);
  ASSERT_TRUE(t.has(state::kRunning));
  // Piece 2 is shared by the skipped b and the wanted c.
  deliver(t, 0);
  deliver(t, 2);
  deliver(t, 3);
  EXPECT_TRUE(t.complete());
  EXPECT_FALSE(exists(at("p/b.bin")));
  EXPECT_FALSE(exists(at("p/b.bin.!cx")));
  EXPECT_EQ(slurp(at("p/c.bin")), part(2 * kPiece + kPiece / 2, kPiece));
  const std::string part_file = at("p/~CorvexiaPartFile_E000.dat");  // 57344 bytes
  ASSERT_TRUE(exists(part_file));
  EXPECT_TRUE(t.layout().files()[1].in_part_file);

  // A stop and a start find the part file's bytes where they were.
  manager_.stop(t);
  ASSERT_TRUE(idle(t));
  manager_.force_start(t);
  ASSERT_TRUE(t.has(state::kRunning)) << encode_utf8(t.error_message);

  // Wanted again: its bytes move out, the rest arrives, the part file goes.
  manager_.set_file_priorities(t, {kPriorityNormal, kPriorityNormal, kPriorityNormal});
  ASSERT_TRUE(idle(t));
  EXPECT_FALSE(exists(part_file));
  EXPECT_FALSE(t.layout().files()[1].in_part_file);
  EXPECT_FALSE(t.complete());
  deliver(t, 1);
  EXPECT_TRUE(t.complete());
  EXPECT_EQ(slurp(at("p/b.bin")), part(kPiece, kPiece + kPiece / 2));
}

TEST_F(TorrentData, PreallocationSizesWantedFilesAtStartAndLeavesSkippedOnesAlone) {
  TorrentDefaults d;
  d.prealloc_space = true;
  d.append_incomplete = true;
  manager_.apply_defaults(d);
  Torrent& t = add_with(make_data("pre", kThree, kPiece, false), d);
  manager_.set_file_priorities(t, {kPriorityNormal, kPrioritySkip, kPriorityNormal});
  manager_.force_start(t);
  ASSERT_TRUE(idle(t));
  EXPECT_EQ(fs::file_size(at("pre/a.bin.!cx")), kPiece);
  EXPECT_EQ(fs::file_size(at("pre/c.bin.!cx")), kPiece);
  EXPECT_EQ(name_state("pre/b.bin"), "none");
  EXPECT_TRUE(t.has(state::kRunning));
}

TEST_F(TorrentData, MoveDataKeepsTheTorrentRunningAndReportsOnTheNetworkThread) {
  Torrent& t = add_with(make_data("m", kThree, kPiece, false), TorrentDefaults{});
  manager_.force_start(t);
  deliver(t, 0);
  deliver(t, 1);
  int result = -1;
  ASSERT_TRUE(manager_.set_location(t, decode_utf8(at("new/place")), [&](int e) { result = e; }));
  EXPECT_FALSE(manager_.move_data(t, decode_utf8(at("elsewhere")))) << "one move at a time";
  ASSERT_TRUE(pump([&] { return result != -1; }));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(t.layout().save_path(), decode_utf8(at("new/place/m")));
  EXPECT_FALSE(exists(at("m")));
  // The move's record stays beside the old place until resume.dat names
  // the new one; whoever writes resume.dat then deletes it.
  EXPECT_TRUE(exists(at("m.!cxmoving")));
  EXPECT_EQ(manager_.take_move_records(), (std::vector<std::u16string>{decode_utf8(at("m.!cxmoving"))}));
  EXPECT_TRUE(t.has(state::kRunning));
  // The download carries on in the new place.
  deliver(t, 2);
  deliver(t, 3);
  EXPECT_EQ(slurp(at("new/place/m/a.bin")), part(0, kPiece));
  EXPECT_EQ(slurp(at("new/place/m/c.bin")), part(2 * kPiece + kPiece / 2, kPiece));

  // A name taken at the destination: nothing moves, the error is told.
  fs::create_directories(at("taken/m"));
  std::ofstream(at("taken/m/b.bin")) << "mine";
  result = -1;
  ASSERT_TRUE(manager_.set_location(t, decode_utf8(at("taken")), [&](int e) { result = e; }));
  ASSERT_TRUE(pump([&] { return result != -1; }));
  EXPECT_EQ(result, kErrorFileExists);
  EXPECT_EQ(t.layout().save_path(), decode_utf8(at("new/place/m")));
  EXPECT_EQ(slurp(at("taken/m/b.bin")), "mine");
  EXPECT_FALSE(exists(at("taken/m/a.bin")));
  EXPECT_EQ(slurp(at("new/place/m/a.bin")), part(0, kPiece));
  ASSERT_FALSE(hooks_.logs.empty());
  EXPECT_EQ(hooks_.logs.back(), u"m: Unable to move: " + error_text(kErrorFileExists));
  // ... and shown on the torrent, which stops.
  EXPECT_TRUE(t.has(state::kError));
  EXPECT_FALSE(t.has(state::kRunning));
  EXPECT_EQ(t.error_message, error_text(kErrorFileExists));

  // Not while a check reads the files.
  manager_.stop(t);
  manager_.recheck(t);
  // (the check begins once the stop's close job is back)
  ASSERT_TRUE(t.has(state::kChecking) || t.recheck_pending);
  EXPECT_FALSE(manager_.set_location(t, decode_utf8(at("later"))));
  ASSERT_TRUE(check_done(t));
  EXPECT_EQ(t.have_count(), 4u);
}

TEST_F(TorrentData, CompletionMovesDataAndTorrentFileThenRunsTheProgram) {
  struct Case {
    const char* name;
    bool move_if_defdir;
    const char* active;  // relative; the torrent is saved directly under dir_
    const char* label;
    const char* expected;  // relative save path afterwards
  };
  const Case cases[] = {
      {"plain move", false, "", "", "done/c0"},
      {"with the label as a subfolder", false, "", "Music", "done/Music/c1"},
      {"a label cannot climb out", false, "", "..", "done/c2"},
      {"only from the active folder: it is", true, "", "", "done/c3"},
      {"only from the active folder: it is not", true, "elsewhere", "", "c4"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "c" + std::to_string(n++);
    TorrentDefaults d;
    d.dir_completed_download_flag = true;
    d.dir_completed_download = decode_utf8(at("done"));
    d.move_if_defdir = c.move_if_defdir;
    d.dir_active_download = decode_utf8(*c.active ? at(c.active) : dir_);
    d.dir_add_label = true;
    d.dir_completed_torrents_flag = true;
    d.dir_completed_torrents = decode_utf8(at("torrents"));
    manager_.apply_defaults(d);
    Torrent& t = add_with(make_data(name, {{"x.bin", kPiece}, {"y.bin", kPiece}}, kPiece, false), d);
    if (*c.label) t.label = decode_utf8(c.label);
    t.run_program = u"done %D";
    std::ofstream(at(name + "-source.torrent")) << "d4:infod...";
    t.torrent_file_path = decode_utf8(at(name + "-source.torrent"));
    manager_.force_start(t);
    const size_t programs = hooks_.programs.size();
    deliver(t, 0);
    deliver(t, 1);
    second();
    ASSERT_TRUE(idle(t));
    EXPECT_EQ(t.layout().save_path(), decode_utf8(at(c.expected)));
    EXPECT_EQ(slurp(at(std::string(c.expected) + "/y.bin")), part(kPiece, kPiece));
    ASSERT_EQ(hooks_.programs.size(), programs + 1);
    EXPECT_EQ(hooks_.programs.back(), u"done " + decode_utf8(at(c.expected)));
    EXPECT_EQ(t.torrent_file_path, decode_utf8(at("torrents/" + name + ".torrent")));
    EXPECT_EQ(slurp(at("torrents/" + name + ".torrent")), "d4:infod...");
    second();
    ASSERT_TRUE(idle(t));
    EXPECT_EQ(hooks_.programs.size(), programs + 1) << "once";
  }
}

TEST_F(TorrentData, CompletionActionsRunWhateverTheQueueDoesNext) {
  struct Case {
    const char* name;
    bool parked_by_queue;  // else stopped at once by the user
  };
  TorrentDefaults d;
  d.dir_completed_download_flag = true;
  d.dir_completed_download = decode_utf8(at("done"));
  d.dir_active_download = decode_utf8(dir_);
  manager_.apply_defaults(d);
  for (const Case& c : {Case{"parked", true}, Case{"stopped", false}}) {
    SCOPED_TRACE(c.name);
    // One place: the new seed loses it to the download waiting behind it.
    QueueManager queue(manager_, QueueConfig{.max_active_torrent = 1, .max_active_downloads = 1});
    Torrent& t = add_with(make_data(c.name, {{"x.bin", kPiece}, {"y.bin", kPiece}}, kPiece, false), d);
    const std::string content = content_;
    Torrent& waiting = add_with(make_data(std::string(c.name) + "-w", {{"w.bin", kPiece}}, kPiece, false), d);
    content_ = content;
    t.run_program = u"done %D";
    manager_.start_managed(t);
    manager_.start_managed(waiting);
    queue.renumber();
    queue.step(clock_.unix_seconds());
    ASSERT_TRUE(t.has(state::kRunning));
    ASSERT_FALSE(waiting.has(state::kRunning));

    const size_t programs = hooks_.programs.size();
    deliver(t, 0);
    deliver(t, 1);
    // Before the torrent's next second comes:
    if (c.parked_by_queue) {
      queue.renumber();
      queue.step(clock_.unix_seconds());
      ASSERT_FALSE(t.has(state::kRunning));
      ASSERT_TRUE(t.has(state::kManaged));
      ASSERT_TRUE(waiting.has(state::kRunning));
    } else {
      manager_.stop(t);
    }
    for (int i = 0; i < 3; ++i) second();
    ASSERT_TRUE(idle(t));
    const std::string moved = "done/" + std::string(c.name);
    EXPECT_EQ(t.layout().save_path(), decode_utf8(at(moved)));
    EXPECT_TRUE(slurp(at(moved + "/y.bin")) == part(kPiece, kPiece));
    ASSERT_EQ(hooks_.programs.size(), programs + 1);
    EXPECT_EQ(hooks_.programs.back(), u"done " + decode_utf8(at(moved)));
    manager_.remove(waiting, false, false);
    manager_.remove(t, false, false);
  }
}

TEST_F(TorrentData, AFolderHoldingTheTorrentsDataIsAdoptedNotNested) {
  Metainfo m = make_data("Album", {{"cd1/01.flac", kPiece}, {"cover.jpg", kPiece / 2}}, kPiece);
  fs::rename(at("Album"), at("Renamed"));
  fs::create_directories(at("Foreign"));
  std::ofstream(at("Foreign/cover.jpg")) << "the user's own picture, of another size";
  struct Case {
    const char* folder;
    const char* expected;
  };
  const Case cases[] = {
      {"", "Album"},                // the parent: its own subfolder
      {"Album", "Album"},           // named like it: kept, never Album/Album
      {"Renamed", "Renamed"},       // holds its files at their sizes
      {"Foreign", "Foreign/Album"}, // a file of the same name but another size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    Torrent t(m, decode_utf8(*c.folder ? at(c.folder) : dir_), TorrentDefaults{}, 0);
    EXPECT_EQ(t.layout().save_path(), decode_utf8(at(c.expected)));
  }
  // The adopted data checks complete: nothing to download again.
  Torrent& t = add_with(m, TorrentDefaults{});
  EXPECT_EQ(t.layout().save_path(), decode_utf8(at("Album")));
  auto owned = std::make_unique<Torrent>(m, decode_utf8(at("Renamed")), TorrentDefaults{}, 0);
  manager_.remove(t, false, false);
  Torrent& adopted = manager_.add(std::move(owned), false);
  manager_.recheck(adopted);
  ASSERT_TRUE(check_done(adopted));
  EXPECT_TRUE(adopted.complete());
  EXPECT_EQ(slurp(at("Foreign/cover.jpg")), "the user's own picture, of another size");
}

}  // namespace
}  // namespace cx

namespace cx {
namespace {

TEST_F(TorrentData, AMoveCutShortByAKillIsFinishedWhenResumeDataIsRead) {
  Torrent& t = add_with(make_data("k", kThree, kPiece, true), TorrentDefaults{});
  manager_.recheck(t);
  ASSERT_TRUE(check_done(t));
  ASSERT_TRUE(t.complete());
  const BValue entry = resume_entry(t, true, clock_.unix_seconds());
  const Metainfo meta = t.metainfo();
  manager_.remove(t, false, false);
  ASSERT_TRUE(pump([&] {
    second();
    return manager_.removed_count() == 0;
  }));
  // The run that moved the data to moved/k was killed after the folder's
  // rename and before resume.dat was written again: it still names k.
  std::ofstream(at("k.!cxmoving")) << at("moved/k");
  fs::create_directories(at("moved"));
  fs::rename(at("k"), at("moved/k"));

  auto next = std::make_unique<Torrent>(meta, std::u16string(), TorrentDefaults{}, clock_.unix_seconds());
  apply_resume_entry(*next, entry, ResumeDefaults{}, clock_.unix_seconds());
  EXPECT_EQ(next->layout().save_path(), decode_utf8(at("moved/k")));
  Torrent& u = manager_.add(std::move(next), false);
  manager_.force_start(u);
  EXPECT_TRUE(u.has(state::kRunning)) << encode_utf8(u.error_message);
  EXPECT_TRUE(u.complete());
  // Deleted by whoever writes resume.dat next, which names moved/k.
  EXPECT_EQ(manager_.take_move_records(), (std::vector<std::u16string>{decode_utf8(at("k.!cxmoving"))}));
}

}  // namespace
}  // namespace cx
