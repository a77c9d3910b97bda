/*
 * Exercises the storage functions that judge and manage a torrent's files on disk through a
 * FileLayout. Piece presence is given by a PositionTest built from sets of piece indexes, and the
 * file functions derive coverage, completeness and names from it. Files are created with the test
 * helpers and checked by reading them back. Several calls change the layout they are given
 * (has_suffix, complete, save path, move counters), so later checks in a test depend on earlier
 * calls.
 */
#include "storage/data_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "foundation/text_encoding.h"
#include "platform/errors.h"
#include "platform/file_moves.h"
#include "storage_test_util.h"

namespace cx {
namespace {

using test::make_layout;
using test::pattern;
using test::put;
using test::slurp;
using test::TempDir;
namespace fs = std::filesystem;

// The piece boundaries listed for three_files are multiples of this, so the expected byte counts
// below are written in terms of it.
constexpr uint32_t kPiece = 16384;

// present answers from the first set; own_piece is false only for pieces in misplaced, so the
// default empty set puts every piece in its own position. Both sets are captured by value so the
// lambdas outlive the arguments.
PositionTest pieces_present(std::set<uint32_t> present, std::set<uint32_t> misplaced = {}) {
  PositionTest t;
  t.present = [present](uint32_t p) { return present.count(p) != 0; };
  t.own_piece = [misplaced](uint32_t p) { return misplaced.count(p) == 0; };
  return t;
}

// symlink_status does not follow links, so a dangling link still counts as existing.
bool exists(const std::string& p) { return fs::exists(fs::symlink_status(p)); }

// Three files over four pieces: a [0, 16384), b [16384, 40960), c [40960, 57344).
// Piece 2 [32768, 49152) is shared by b and c.
FileLayout three_files(const TempDir& dir) {
  // The sizes 16384 + 24576 + 16384 sum to 57344, which is 3.5 pieces, so the last piece [49152,
  // 57344) is only 8192 bytes long.
  return make_layout(dir.wide() + u"/t", {{"a.bin", kPiece}, {"sub/b.bin", kPiece + kPiece / 2}, {"c.bin", kPiece}});
}

TEST(DataFiles, CoverageAndCompletenessFollowThePiecesThatOverlapAFile) {
  TempDir dir;
  FileLayout layout = three_files(dir);
  struct Case {
    std::set<uint32_t> present;
    std::set<uint32_t> misplaced;
    uint64_t needed[3];
    bool complete[3];
  };
  // needed is how far into the file the present overlapping pieces reach: piece 2 alone ends at
  // 49152, which is 24576 into b (its whole length) and 8192 into c. complete requires every
  // overlapping piece to be present and in its own position.
  const Case cases[] = {
      {{}, {}, {0, 0, 0}, {false, false, false}},
      {{0}, {}, {kPiece, 0, 0}, {true, false, false}},
      {{1}, {}, {0, kPiece, 0}, {false, false, false}},
      // The shared piece covers the tail of b and the head of c.
      {{2}, {}, {0, kPiece + kPiece / 2, kPiece / 2}, {false, false, false}},
      {{1, 2}, {}, {0, kPiece + kPiece / 2, kPiece / 2}, {false, true, false}},
      {{0, 1, 2, 3}, {}, {kPiece, kPiece + kPiece / 2, kPiece}, {true, true, true}},
      // In compact mode a piece away from its own position is not in place.
      {{0, 1, 2, 3}, {1}, {kPiece, kPiece + kPiece / 2, kPiece}, {true, false, true}},
  };
  for (const Case& c : cases) {
    const PositionTest t = pieces_present(c.present, c.misplaced);
    for (size_t i = 0; i < 3; ++i) {
      const FileCoverage cov = file_coverage(layout, i, t);
      // &c - cases yields the case's index for the failure message.
      EXPECT_EQ(cov.needed, c.needed[i]) << "file " << i << " of case " << (&c - cases);
      EXPECT_EQ(cov.complete, c.complete[i]) << "file " << i << " of case " << (&c - cases);
    }
  }
}

TEST(DataFiles, PresenceTestFindsEitherNameAndRenamesToTheWantedOne) {
  struct Case {
    const char* name;
    bool append;
    std::set<uint32_t> present;
    // What lies on disk for b: "", "plain", "suffix"; its size.
    const char* b_on_disk;
    uint64_t b_size;
    bool passes;
    const char* b_after;  // the name b has afterwards
  };
  // A file passes when it exists under either name and is at least as long as the present data
  // needs. A passing file is then renamed to the suffixed name if it is incomplete and
  // append_incomplete is on, and to the plain name otherwise. A failing file keeps whatever name
  // it had.
  const Case cases[] = {
      {"incomplete plain file takes the suffix", true, {1}, "plain", kPiece + kPiece / 2, true, "suffix"},
      {"complete suffixed file loses it", true, {1, 2}, "suffix", kPiece + kPiece / 2, true, "plain"},
      {"suffix off: suffixed file loses it", false, {1}, "suffix", kPiece + kPiece / 2, true, "plain"},
      {"longer than needed passes", true, {1}, "suffix", 2 * kPiece, true, "suffix"},
      {"shorter than needed fails and keeps its name", true, {1, 2}, "suffix", kPiece, false, "suffix"},
      {"missing file with data fails", true, {1}, "", 0, false, ""},
      {"missing file without data passes", true, {0}, "", 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FileLayout layout = three_files(dir);
    layout.append_incomplete = c.append;
    const std::string b = dir.file("t/sub/b.bin");
    if (std::string(c.b_on_disk) == "plain") put(b, std::string(c.b_size, 'b'));
    if (std::string(c.b_on_disk) == "suffix") put(b + ".!cx", std::string(c.b_size, 'b'));
    // a and c hold whatever the present pieces need, plainly named.
    put(dir.file("t/a.bin"), std::string(kPiece, 'a'));
    put(dir.file("t/c.bin"), std::string(kPiece, 'c'));

    EXPECT_EQ(data_presence_test(layout, pieces_present(c.present)), c.passes);
    const std::string after = c.b_after;
    EXPECT_EQ(exists(b), after == "plain");
    EXPECT_EQ(exists(b + ".!cx"), after == "suffix");
    // has_suffix is checked only when b exists afterwards, to confirm the layout records the name
    // b ended up with.
    if (!after.empty()) EXPECT_EQ(layout.files()[1].has_suffix, after == "suffix");
  }
}

TEST(DataFiles, RenamesNeverReplaceAFileThatIsThere) {
  TempDir dir;
  FileLayout layout = three_files(dir);
  layout.append_incomplete = true;
  put(dir.file("t/a.bin.!cx"), pattern(kPiece, 1));
  put(dir.file("t/a.bin"), "the user's own file");
  // A complete file under its suffix wants the plain name a.bin, which the put above has already
  // taken, so the rename must be refused and both files left as they were.
  layout.files()[0].has_suffix = true;
  layout.files()[0].complete = true;
  EXPECT_EQ(rename_to_wanted_suffix(layout, 0), kErrorFileExists);
  EXPECT_EQ(slurp(dir.file("t/a.bin")), "the user's own file");
  EXPECT_EQ(slurp(dir.file("t/a.bin.!cx")), pattern(kPiece, 1));
  EXPECT_TRUE(layout.files()[0].has_suffix);
}

TEST(DataFiles, CompletionStepMarksOnlyFilesThePieceCompletes) {
  TempDir dir;
  FileLayout layout = three_files(dir);
  // Piece 1 lies wholly inside b, but b also overlaps piece 2, so it stays incomplete; piece 3
  // likewise leaves c waiting for the shared piece 2.
  EXPECT_EQ(file_completion_step(layout, pieces_present({1}), 1), std::vector<size_t>{});
  EXPECT_EQ(file_completion_step(layout, pieces_present({1, 3}), 3), std::vector<size_t>{});
  // The shared piece completes b and c at once.
  EXPECT_EQ(file_completion_step(layout, pieces_present({1, 2, 3}), 2), (std::vector<size_t>{1, 2}));
  // Already complete: not again.
  EXPECT_EQ(file_completion_step(layout, pieces_present({0, 1, 2, 3}), 2), std::vector<size_t>{});
  // The calls share layout, so their order matters: b and c were reported by the earlier call for
  // piece 2, which is why its repeat returned nothing, while a has not been reported yet, so piece
  // 0 still completes it.
  EXPECT_EQ(file_completion_step(layout, pieces_present({0, 1, 2, 3}), 0), std::vector<size_t>{0});
}

TEST(DataFiles, SaveLocationAdoptsAFolderOnlyWhenItIsTheTorrentsOwn) {
  struct Case {
    const char* name;
    const char* folder;    // relative to the temp dir
    const char* on_disk;   // a file put there, "" none
    uint64_t size;
    const char* expected;  // relative save path
  };
  // The folder is kept if its last component is the torrent's name in any case, ignoring a
  // trailing separator. It is also kept if it holds one of the torrent's files at exactly its
  // size, under either name. Otherwise a subfolder named t is added.
  const Case cases[] = {
      {"a plain parent gets a subfolder", "dl", "", 0, "dl/t"},
      {"the torrent's own folder is kept", "dl/t", "", 0, "dl/t"},
      {"its name in another case is kept", "dl/T", "", 0, "dl/T"},
      {"a trailing separator does not hide the name", "dl/t/", "", 0, "dl/t"},
      {"a folder holding one of its files at its size is adopted", "Album", "Album/sub/b.bin", kPiece + kPiece / 2,
       "Album"},
      {"under its incomplete name too", "Album", "Album/c.bin.!cx", kPiece, "Album"},
      {"a file of another size is not the torrent's", "Album", "Album/sub/b.bin", 100, "Album/t"},
      {"nor are several of other sizes", "Album", "Album/a.bin", 1, "Album/t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FileLayout layout = three_files(dir);
    if (*c.on_disk) put(dir.file(c.on_disk), std::string(c.size, 'x'));
    // The several case fills the album with a, b and c at 1 byte each, none at its torrent size,
    // so three candidate files still do not make the folder the torrent's.
    if (std::string(c.name).find("several") != std::string::npos) {
      put(dir.file("Album/sub/b.bin"), "x");
      put(dir.file("Album/c.bin"), "x");
    }
    EXPECT_EQ(choose_save_path(layout, decode_utf8(dir.file(c.folder))), decode_utf8(dir.file(c.expected)));
  }
  TempDir dir;
  FileLayout single = make_layout(dir.wide() + u"/x", {{"t", 5}});
  // A single-file layout whose file is named t, given a folder also called t, gets that folder
  // back unchanged.
  EXPECT_EQ(choose_save_path(single, dir.wide() + u"/t"), dir.wide() + u"/t");
}

TEST(DataFiles, DeleteDataRemovesFoldersThatOnlyAThumbnailCacheKeeps) {
  TempDir dir;
  FileLayout layout = make_layout(dir.wide() + u"/t", {{"x/a.bin", 10}, {"y/b.bin", 10}, {"c.bin", 10}});
  put(dir.file("t/x/a.bin"), "a");
  put(dir.file("t/y/b.bin.!cx"), "b");
  put(dir.file("t/x/Thumbs.db"), "thumbnails");
  put(dir.file("t/y/notes.txt"), "the user's");
  put(dir.file("t/c.bin"), "c");
  // The empty name stands for the save folder itself. Delete Data may remove only these folders,
  // and only when nothing but a thumbnail cache is left in them.
  layout.set_created_folders({u"", u"x", u"y"});  // as a download makes them
  delete_data(layout);
  // x held only a.bin and Thumbs.db, so it goes; y keeps notes.txt, so y and therefore t remain.
  EXPECT_FALSE(exists(dir.file("t/x")));
  EXPECT_FALSE(exists(dir.file("t/y/b.bin.!cx")));
  EXPECT_EQ(slurp(dir.file("t/y/notes.txt")), "the user's");
  EXPECT_FALSE(exists(dir.file("t/c.bin")));
  EXPECT_TRUE(exists(dir.file("t")));  // holds y, which holds a foreign file
}

// A multi-file torrent's data in `dir`/t, with b under its incomplete name,
// in folders the torrent made.
void put_torrent_data(const TempDir& dir, FileLayout& layout) {
  // Recording the folders as the torrent's own lets a move remove the old ones once they are
  // empty.
  layout.set_created_folders({u"", u"sub"});
  put(dir.file("t/a.bin"), pattern(kPiece, 1));
  put(dir.file("t/sub/b.bin.!cx"), pattern(kPiece + kPiece / 2, 2));
  // has_suffix tells the move to look for b as sub/b.bin.!cx rather than sub/b.bin.
  layout.files()[1].has_suffix = true;
  // c never written (skipped, say).
}

void expect_data_at(const std::string& base) {
  EXPECT_EQ(slurp(base + "/a.bin"), pattern(kPiece, 1));
  EXPECT_EQ(slurp(base + "/sub/b.bin.!cx"), pattern(kPiece + kPiece / 2, 2));
  EXPECT_FALSE(exists(base + "/c.bin"));
}

TEST(DataFiles, MoveWithinAFileSystemRenamesTheFolderAndCreatesParents) {
  TempDir dir;
  FileLayout layout = three_files(dir);
  put_torrent_data(dir, layout);
  const std::u16string dest = decode_utf8(dir.file("done/deep/t"));
  ASSERT_EQ(move_data(layout, dest), kErrorNone);
  EXPECT_EQ(layout.save_path(), dest);
  expect_data_at(dir.file("done/deep/t"));
  EXPECT_FALSE(exists(dir.file("t")));
  // The progress counters end equal, the moving flag is cleared, and this one completed move
  // leaves move_generation at 1.
  EXPECT_EQ(layout.move_done_bytes.load(), layout.move_total_bytes.load());
  EXPECT_FALSE(layout.moving.load());
  EXPECT_EQ(layout.move_generation.load(), 1u);
}

TEST(DataFiles, MoveIntoAnExistingFolderMergesWithoutReplacing) {
  TempDir dir;
  FileLayout layout = three_files(dir);
  put_torrent_data(dir, layout);
  put(dir.file("dest/other.txt"), "already here");
  ASSERT_EQ(move_data(layout, decode_utf8(dir.file("dest"))), kErrorNone);
  expect_data_at(dir.file("dest"));
  EXPECT_EQ(slurp(dir.file("dest/other.txt")), "already here");
  EXPECT_FALSE(exists(dir.file("t")));  // the emptied old folders went
}

TEST(DataFiles, AMoveThatMeetsATakenNameIsUndoneAndReported) {
  TempDir dir;
  FileLayout layout = three_files(dir);
  put_torrent_data(dir, layout);
  // a moves first; b's name is taken at the destination.
  put(dir.file("dest/sub/b.bin.!cx"), "someone else's");
  const std::u16string old = layout.save_path();
  // a, which had already moved, is moved back, and save_path keeps the old value.
  EXPECT_EQ(move_data(layout, decode_utf8(dir.file("dest"))), kErrorFileExists);
  EXPECT_EQ(layout.save_path(), old);
  expect_data_at(dir.file("t"));
  EXPECT_EQ(slurp(dir.file("dest/sub/b.bin.!cx")), "someone else's");
  EXPECT_FALSE(exists(dir.file("dest/a.bin")));
}

TEST(DataFiles, MoveOfASingleFileAndOfNothingYet) {
  TempDir dir;
  FileLayout single = make_layout(dir.wide(), {{"one.iso", 1000}});
  put(dir.file("one.iso"), pattern(1000, 3));
  ASSERT_EQ(move_data(single, decode_utf8(dir.file("done"))), kErrorNone);
  EXPECT_EQ(slurp(dir.file("done/one.iso")), pattern(1000, 3));
  EXPECT_FALSE(exists(dir.file("one.iso")));

  FileLayout fresh = three_files(dir);  // nothing on disk
  // Nothing exists to move, so only the save path changes and no destination folder is created.
  ASSERT_EQ(move_data(fresh, decode_utf8(dir.file("elsewhere/t"))), kErrorNone);
  EXPECT_EQ(fresh.save_path(), decode_utf8(dir.file("elsewhere/t")));
  EXPECT_FALSE(exists(dir.file("elsewhere")));
  // Into its own subfolder cannot be done.
  FileLayout inside = three_files(dir);
  put_torrent_data(dir, inside);
  // The destination lies inside the torrent's own folder, so the move is refused before anything
  // is touched.
  EXPECT_EQ(move_data(inside, decode_utf8(dir.file("t/sub/t"))), kErrorInvalidParameter);
  expect_data_at(dir.file("t"));
}

// A folder on another file system than the temp dir, when the machine has one.
std::string other_file_system(const TempDir& dir) {
  struct stat a {}, b {};
  // Either stat failing, or both paths sharing a device number, returns an empty path, which makes
  // the caller skip. mkdtemp fills in the XXXXXX in place.
  if (::stat(dir.str().c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return "";
  char tmpl[] = "/dev/shm/cx-move-XXXXXX";
  return mkdtemp(tmpl) ? tmpl : "";
}

TEST(DataFiles, MoveAcrossFileSystemsCopiesThenDeletes) {
  TempDir dir;
  const std::string other = other_file_system(dir);
  if (other.empty()) GTEST_SKIP() << "no second file system";
  FileLayout layout = three_files(dir);
  put_torrent_data(dir, layout);
  const std::u16string dest = decode_utf8(other + "/t");
  const int e = move_data(layout, dest);
  EXPECT_EQ(e, kErrorNone) << error_text(e).size();
  EXPECT_EQ(layout.save_path(), dest);
  expect_data_at(other + "/t");
  EXPECT_FALSE(exists(dir.file("t")));
  // Only copied bytes count: a 16384 plus b 24576 gives 40960, and c was never written.
  EXPECT_EQ(layout.move_done_bytes.load(), uint64_t{kPiece + kPiece + kPiece / 2});

  // Back again, with a name taken at the far side: nothing is lost.
  put(dir.file("t/sub/b.bin.!cx"), "taken");
  // On the way back b's name is taken at the destination, so the move fails and everything stays
  // at the far side, with a not left behind in dir/t.
  EXPECT_EQ(move_data(layout, decode_utf8(dir.file("t"))), kErrorFileExists);
  expect_data_at(other + "/t");
  EXPECT_EQ(slurp(dir.file("t/sub/b.bin.!cx")), "taken");
  EXPECT_FALSE(exists(dir.file("t/a.bin")));
  // The folder under /dev/shm lies outside TempDir, so it is removed by hand.
  fs::remove_all(other);
}

}  // namespace
}  // namespace cx
