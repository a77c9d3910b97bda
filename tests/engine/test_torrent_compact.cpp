// Compact allocation through the engine: pieces stored as they arrive and
// hashed where the piece map put them, the map kept in resume.dat, and a
// restart in the middle (clean or killed) that keeps every verified piece.
#include <filesystem>

#include "engine/resume_data.h"
#include "engine/torrent_manager.h"
#include "platform/errors.h"
#include "data_fixture.h"

namespace cx {
namespace {

using testing_support::FileSpec;
using testing_support::receive_piece;
namespace fs = std::filesystem;

constexpr uint32_t kPiece = 16384;
constexpr uint32_t kPieces = 12;

class TorrentCompact : public testing_support::DataFixture {
 protected:
  void SetUp() override {
    DataFixture::SetUp();
    defaults_.compact_allocation = true;
    defaults_.append_incomplete = true;
    manager_.apply_defaults(defaults_);
    // Three files, the last piece short.
    meta_ = make_data("c", {{"a.bin", 4 * kPiece + 100}, {"sub/b.bin", 5 * kPiece}, {"c.bin", 2 * kPiece + 900}},
                      kPiece, false);
    ASSERT_EQ(meta_.piece_count, kPieces);
  }
  Torrent& fresh() {
    auto t = std::make_unique<Torrent>(meta_, decode_utf8(dir_), defaults_, clock_.unix_seconds());
    t->torrent_file_path = decode_utf8(dir_ + "/c.torrent");
    return manager_.add(std::move(t), false);
  }
  // Stops and removes the torrent (data kept), as the end of a run.
  void end_run(Torrent& t) {
    manager_.stop(t);
    manager_.remove(t, false, false);
    ASSERT_TRUE(pump([&] {
      second();
      return manager_.removed_count() == 0;
    }));
  }
  std::string on_disk() const {
    std::string all;
    for (const char* f : {"/c/a.bin", "/c/sub/b.bin", "/c/c.bin"}) {
      std::ifstream in(dir_ + f, std::ios::binary);
      all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }

  TorrentDefaults defaults_;
  Metainfo meta_;
};

TEST_F(TorrentCompact, ReverseArrivalIsHashedWhereverItLiesAndEndsInPlace) {
  Torrent& t = fresh();
  manager_.force_start(t);
  ASSERT_TRUE(t.layout().compact());
  for (uint32_t p = kPieces; p-- > 0;) deliver(t, p);
  EXPECT_TRUE(t.complete());
  EXPECT_EQ(hooks_.finished, 1);
  for (uint32_t p = 0; p < kPieces; ++p) EXPECT_EQ(t.layout().piece_in_slot(p), p);
  ASSERT_TRUE(idle(t));
  manager_.stop(t);
  ASSERT_TRUE(idle(t));
  EXPECT_TRUE(on_disk() == content_);
  // Complete files lost the incomplete suffix.
  EXPECT_TRUE(fs::exists(dir_ + "/c/sub/b.bin"));
  EXPECT_FALSE(fs::exists(dir_ + "/c/sub/b.bin.!cx"));
  EXPECT_GT(t.layout().relocated_bytes.load(), 0u);
}

TEST_F(TorrentCompact, ARestartInTheMiddleKeepsEveryVerifiedPiece) {
  // Clean: the piece map comes back from resume.dat and nothing is checked.
  // Killed: resume.dat was written before the last pieces moved things
  // about (valid 0, a stale map); the check at the start finds them all.
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "clean");
    Torrent& t = fresh();
    manager_.force_start(t);
    const std::vector<uint32_t> first = {9, 2, 11, 5, 0};
    BValue entry;
    // Received data makes the data on disk newer than the last check, as
    // the connections mark it.
    t.run_flags &= static_cast<uint8_t>(~run::kNothingReceivedSinceValid);
    for (uint32_t p : first) {
      deliver(t, p);
      if (killed && p == 11) entry = resume_entry(t, false, clock_.unix_seconds());
    }
    if (!killed) entry = resume_entry(t, true, clock_.unix_seconds());
    ASSERT_TRUE(entry.get_string("physmap"));
    EXPECT_EQ(entry.get_string("physmap")->size(), 2u * kPieces);
    ASSERT_TRUE(idle(t));
    end_run(t);

    auto next = std::make_unique<Torrent>(meta_, std::u16string(), defaults_, clock_.unix_seconds());
    next->torrent_file_path = decode_utf8(dir_ + "/c.torrent");
    apply_resume_entry(*next, entry, ResumeDefaults{}, clock_.unix_seconds());
    Torrent& u = manager_.add(std::move(next), false);
    EXPECT_TRUE(u.layout().compact());
    EXPECT_EQ(u.has(state::kChecked), !killed);
    manager_.force_start(u);
    ASSERT_TRUE(check_done(u));
    ASSERT_TRUE(u.has(state::kRunning)) << encode_utf8(u.error_message);
    for (uint32_t p : first) {
      EXPECT_TRUE(u.has_piece(p)) << "piece " << p << " slot " << u.layout().piece_in_slot(p);
    }
    EXPECT_EQ(u.have_count(), first.size());
    for (uint32_t p = 0; p < kPieces; ++p) {
      if (!u.has_piece(p)) deliver(u, p);
    }
    ASSERT_TRUE(u.complete());
    ASSERT_TRUE(idle(u));
    end_run(u);
    EXPECT_TRUE(on_disk() == content_);
    fs::remove_all(dir_ + "/c");
  }
}

TEST_F(TorrentCompact, AHashOfAPieceNeverWrittenIsNotFound) {
  Torrent& t = fresh();
  manager_.force_start(t);
  // Every block counted as received, none written: no slot holds piece 4.
  ASSERT_EQ(receive_piece(t, 4, {}), WriteOutcome::kHashPiece);
  manager_.hash_piece(t, 4);
  ASSERT_TRUE(idle(t));
  EXPECT_FALSE(t.has_piece(4));
  ASSERT_FALSE(hooks_.logs.empty());
  EXPECT_EQ(hooks_.logs.front(), u"Error: COMPACT_NOT_FOUND. P=4,T=2");
  EXPECT_EQ(t.error_message, error_text(kErrorNotFound));
}

TEST_F(TorrentCompact, ADamagedSavedMapMeansACheckBeforeTheDataIsUsed) {
  Torrent& t = fresh();
  manager_.force_start(t);
  deliver(t, 3);
  BValue entry = resume_entry(t, true, clock_.unix_seconds());
  ASSERT_TRUE(idle(t));
  end_run(t);
  std::string map(*entry.get_string("physmap"));
  map[2] = map[0];  // slot 1 names slot 0's piece again
  map[3] = map[1];
  entry.insert("physmap").set_string(map);
  auto next = std::make_unique<Torrent>(meta_, std::u16string(), defaults_, clock_.unix_seconds());
  apply_resume_entry(*next, entry, ResumeDefaults{}, clock_.unix_seconds());
  EXPECT_FALSE(next->has(state::kChecked));
  EXPECT_FALSE(next->layout().compact());
}

}  // namespace
}  // namespace cx
