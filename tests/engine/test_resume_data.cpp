// resume.dat entries: what is written, and a torrent restored from it.
#include "engine/resume_data.h"

#include "torrent_fixture.h"

namespace cx {
namespace {

using testing_support::receive_piece;
using testing_support::TorrentFixture;

// Piece length for every torrent here; with the 4096-byte block size set below, a piece holds four
// blocks.
constexpr uint32_t kPiece = 16384;

class ResumeTest : public TorrentFixture {
 protected:
  // A fresh torrent of the same metainfo, as a restart would load it.
  std::unique_ptr<Torrent> reloaded(const Torrent& t) {
    // The save path differs from the original's, so any path the restored torrent reports must
    // have come from the entry; the last argument passes zero as the time.
    return std::make_unique<Torrent>(t.metainfo(), u"/elsewhere", TorrentDefaults{}, 0);
  }
};

TEST_F(ResumeTest, EntryRoundTripsPiecesBlocksTrackersPeersAndSettings) {
  // Two files of three pieces and one piece give four pieces: 0 to 2 in a.bin and 3 in b.bin.
  Torrent& t = add(make_data("rt", {{"a.bin", 3 * kPiece}, {"b.bin", kPiece}}, kPiece, false));
  t.picker().set_block_size(4096);
  t.picker().mark_present(0, true);
  // Piece 2 has all four blocks counted as received but is not verified, so it should come back as
  // a partial piece rather than a present one.
  ASSERT_EQ(receive_piece(t, 2, {}), WriteOutcome::kHashPiece);  // every block written, not yet hashed
  t.trackers = {{u"http://one/a"}, {u"http://two/a", u"http://three/a"}};
  // One peer record, so the "peers" string below holds exactly one six-byte entry.
  ASSERT_GE(t.peer_records.find_or_add({PeerAddress::from_v4(0x0A010203), {}, 6881, std::nullopt}, 1000), 0);
  t.uploaded = 77;
  t.downloaded = 88;
  t.queue_order = 3;
  t.label = u"l\u00e4bel";
  t.upload_limit = 4096;
  t.layout().files()[1].priority = 0;
  t.state_flags |= state::kManaged;
  // Clearing this flag is what makes the entry carry valid 0 below.
  t.run_flags &= static_cast<uint8_t>(~run::kNothingReceivedSinceValid);  // blocks arrived

  const BValue e = resume_entry(t, false, 1000);
  EXPECT_EQ(*e.get_string("peers"), std::string("\x03\x02\x01\x0A\xE1\x1A", 6));
  // One byte is enough for a bitfield of four pieces; only piece 0 is present.
  EXPECT_EQ(*e.get_string("have"), std::string(1, '\x01'));
  const BList* tiers = e.get_list("trackers");
  ASSERT_TRUE(tiers);
  ASSERT_EQ(tiers->size(), 2u);
  EXPECT_TRUE((*tiers)[0].is_string());
  ASSERT_TRUE((*tiers)[1].is_list());
  EXPECT_EQ((*tiers)[1].as_list().size(), 2u);
  // 2 stands for a managed start (kManaged is set above); the forced test further down expects 1.
  EXPECT_EQ(e.get_int64("started", -1), 2);
  EXPECT_EQ(e.get_int64("valid", -1), 0);  // data arrived since it was last known valid
  // Through the encoder and back, as the file would carry it.
  const std::optional<BValue> parsed = bdecode_whole(bencode(e));
  ASSERT_TRUE(parsed);

  auto fresh = reloaded(t);
  // The apply time 5000 differs from the save time 1000, which shows in the peer's last_seen at
  // the end.
  EXPECT_EQ(apply_resume_entry(*fresh, *parsed, ResumeDefaults{}, 5000), ResumeStart::kManaged);
  EXPECT_EQ(fresh->layout().save_path(), t.layout().save_path());
  EXPECT_TRUE(fresh->has_piece(0));
  EXPECT_FALSE(fresh->has_piece(2));
  const PiecePicker::Partial* p = fresh->picker().find_partial(2);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->unwritten, 1u);  // restored with one block to fetch again
  // 16384 for piece 0 plus 3 × 4096 for the written blocks of partial piece 2 gives 28672.
  EXPECT_EQ(fresh->bytes_held(), kPiece + 3u * 4096u);
  EXPECT_EQ(fresh->trackers, t.trackers);
  EXPECT_EQ(fresh->uploaded, 77u);
  EXPECT_EQ(fresh->downloaded, 88u);
  EXPECT_EQ(fresh->queue_order, 3);
  EXPECT_EQ(fresh->label, t.label);
  EXPECT_EQ(fresh->upload_limit, 4096u);
  EXPECT_EQ(fresh->layout().files()[1].priority, 0);
  // Priority 0 on b.bin skips its single piece, piece 3.
  EXPECT_EQ(fresh->skipped_pieces(), 1u);  // b.bin is skipped again
  const int32_t peer = fresh->peer_records.find(PeerAddress::from_v4(0x0A010203));
  ASSERT_GE(peer, 0);
  EXPECT_EQ(fresh->peer_records[static_cast<size_t>(peer)].port, 6881);
  // The restored peer is aged from the apply time, not the 1000 it was added at.
  EXPECT_EQ(fresh->peer_records[static_cast<size_t>(peer)].last_seen, 5000 - kResumePeerAge);
}

TEST_F(ResumeTest, OnlyACleanExitSkipsTheCheck) {
  Torrent& t = add(make_data("valid", {{"a.bin", 2 * kPiece}}, kPiece));
  manager_.force_start(t);
  ASSERT_TRUE(check_done(t));
  t.run_flags &= static_cast<uint8_t>(~run::kNothingReceivedSinceValid);  // data arrived since
  // Data has arrived since the last check, so only the entry written with final true lets the
  // reload keep kChecked; the pieces come back either way.
  for (bool final : {false, true}) {
    const BValue e = resume_entry(t, final, 0);
    EXPECT_EQ(e.get_int64("started", -1), 1);  // forced
    auto fresh = reloaded(t);
    EXPECT_EQ(apply_resume_entry(*fresh, e, ResumeDefaults{}, 0), ResumeStart::kForced);
    EXPECT_EQ(fresh->has(state::kChecked), final) << final;
    EXPECT_EQ(fresh->have_count(), 2u);
  }
}

TEST_F(ResumeTest, ARenamedSingleFileAndEntriesThatDoNotFit) {
  Metainfo m = make_data("single", {{"one.iso", kPiece}}, kPiece, false);
  m.single_file = true;
  m.name = u"one.iso";
  m.files[0].path = u"one.iso";
  Torrent& t = add(std::move(m));
  BValue e = resume_entry(t, false, 0);
  // The stored path is UTF-8 bytes; the reload reads it back as the UTF-16 é.
  e.insert("path").set_string("/data/renamed \xC3\xA9.iso");
  // A one-piece torrent needs a one-byte bitfield, so two bytes are rejected and no pieces are
  // restored.
  e.insert("have").set_string(std::string("\x01\x00", 2));  // wrong length: ignored
  e.insert("peers").set_string("12345");     // not a multiple of six: ignored
  auto fresh = reloaded(t);
  apply_resume_entry(*fresh, e, ResumeDefaults{}, 0);
  EXPECT_EQ(fresh->layout().file_path(0), u"/data/renamed \u00e9.iso");
  EXPECT_EQ(fresh->display_name(), u"renamed \u00e9.iso");
  EXPECT_EQ(fresh->have_count(), 0u);
  EXPECT_EQ(fresh->peer_records.live_count(), 0u);

  // Another torrent's entry changes nothing but the goal defaults.
  e.insert("info").set_string(std::string(20, 'x'));
  auto other = reloaded(t);
  EXPECT_EQ(apply_resume_entry(*other, e, ResumeDefaults{60, 2000}, 0), ResumeStart::kStopped);
  EXPECT_EQ(other->layout().save_path(), u"/elsewhere");
  EXPECT_EQ(other->wanted_ratio, 2000u);
}

TEST_F(ResumeTest, AnIncompleteSingleFileIsSavedUnderItsPlainName) {
  Metainfo m = make_data("single", {{"part.iso", kPiece}}, kPiece, false);
  m.single_file = true;
  m.name = u"part.iso";
  m.files[0].path = u"part.iso";
  Torrent& t = add(std::move(m));
  // The file is on disk under its suffix, yet the display name and the unsuffixed path stay plain.
  t.layout().files()[0].has_suffix = true;  // on disk as part.iso.!cx
  const BValue e = resume_entry(t, false, 0);
  auto fresh = reloaded(t);
  apply_resume_entry(*fresh, e, ResumeDefaults{}, 0);
  EXPECT_EQ(fresh->display_name(), u"part.iso");
  EXPECT_EQ(fresh->layout().file_path(0, false), t.layout().file_path(0, false));
}

TEST_F(ResumeTest, APathWithANulLeavesTheDefaults) {
  Metainfo single = make_data("one", {{"one.iso", kPiece}}, kPiece, false);
  single.single_file = true;
  single.name = u"one.iso";
  single.files[0].path = u"one.iso";
  Torrent& s = add(std::move(single));
  Torrent& m = add(make_data("many", {{"a.bin", kPiece}, {"b.bin", kPiece}}, kPiece, false));
  struct Case {
    Torrent* t;
    // The explicit lengths keep the NUL and what follows it; a plain literal would end the string
    // at the NUL.
    std::string path;
  } cases[] = {
      {&s, std::string("/data/one.iso\0.txt", 17)},  // the file would be opened as /data/one.iso
      {&s, std::string("/da\0ta/one.iso", 15)},
      {&m, std::string("/data\0/x", 9)},  // the folder would be /data
  };
  // A rejected path throws out the whole entry: start state, uploaded and paths all stay as in a
  // reload with no entry.
  for (const Case& c : cases) {
    BValue e = resume_entry(*c.t, false, 0);
    e.insert("path").set_string(c.path);
    e.insert("uploaded").set_integer(5);
    e.insert("started").set_integer(1);
    auto fresh = reloaded(*c.t);
    const auto untouched = reloaded(*c.t);
    // The size identifies which case failed.
    EXPECT_EQ(apply_resume_entry(*fresh, e, ResumeDefaults{}, 0), ResumeStart::kStopped) << c.path.size();
    EXPECT_EQ(fresh->layout().save_path(), untouched->layout().save_path());
    EXPECT_EQ(fresh->layout().file_path(0), untouched->layout().file_path(0));
    EXPECT_EQ(fresh->uploaded, 0u);
  }
}

TEST_F(ResumeTest, ASingleFileAtTheRootKeepsItsPathOverRoundTrips) {
  Metainfo single = make_data("root", {{"r.iso", kPiece}}, kPiece, false);
  single.single_file = true;
  single.name = u"r.iso";
  single.files[0].path = u"r.iso";
  Torrent& s = add(std::move(single));
  // A single file at the root, stored with one or two leading separators, reads back as /r.iso and
  // stays so after a save and a second load.
  for (const char* stored : {"/r.iso", "//r.iso"}) {
    BValue e = resume_entry(s, false, 0);
    e.insert("path").set_string(stored);
    auto first = reloaded(s);
    apply_resume_entry(*first, e, ResumeDefaults{}, 0);
    EXPECT_EQ(first->layout().file_path(0), u"/r.iso") << stored;
    auto second = reloaded(s);
    apply_resume_entry(*second, resume_entry(*first, false, 0), ResumeDefaults{}, 0);
    EXPECT_EQ(second->layout().file_path(0), u"/r.iso") << stored;
  }
}

TEST_F(ResumeTest, DoubledSeparatorsReadBackUnchangedAfterASave) {
  Metainfo single = make_data("dbl", {{"d.iso", kPiece}}, kPiece, false);
  single.single_file = true;
  single.name = u"d.iso";
  single.files[0].path = u"d.iso";
  Torrent& s = add(std::move(single));
  Torrent& m = add(make_data("dblm", {{"a.bin", kPiece}, {"b.bin", kPiece}}, kPiece, false));
  struct Case {
    Torrent* t;
    const char* stored;
    // For the multi-file torrent the stored path is its folder, so the first file is a.bin inside
    // it, with doubled and trailing separators dropped.
    const char16_t* file;  // where the first file is looked for
  } cases[] = {
      {&s, "/sa14:up:///e", u"/sa14:up:/e"},
      {&s, "/data//films//d.iso", u"/data/films/d.iso"},
      {&m, "/data//many", u"/data/many/a.bin"},
      {&m, "//data///many//", u"/data/many/a.bin"},
  };
  for (const Case& c : cases) {
    BValue e = resume_entry(*c.t, false, 0);
    e.insert("path").set_string(c.stored);
    auto first = reloaded(*c.t);
    apply_resume_entry(*first, e, ResumeDefaults{}, 0);
    EXPECT_EQ(first->layout().file_path(0, false), c.file) << c.stored;
    const BValue saved = resume_entry(*first, false, 0);
    auto second = reloaded(*c.t);
    apply_resume_entry(*second, saved, ResumeDefaults{}, 0);
    // The entry written from the reloaded torrent equals the one it was loaded from, so the
    // collapsed path stays the same on every later save.
    EXPECT_EQ(resume_entry(*second, false, 0), saved) << c.stored;
    EXPECT_EQ(second->layout().file_path(0, false), c.file) << c.stored;
  }
}

}  // namespace
}  // namespace cx
