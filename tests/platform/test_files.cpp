/*
 * Checks the file helpers inside a fresh folder under /tmp for each test. It covers whole-file
 * reads and writes with a size bound, and refusal of folders and FIFOs. It also covers
 * safe_save_file keeping the previous copy as .old, owner-only modes for state and torrent files,
 * and load_bencoded_file falling back from the main file to .new and then .old. FilesTest maps
 * plain names to UTF-16 paths inside that folder, and read() turns a failed read into "<missing>"
 * so the comparisons show it.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include "foundation/text_encoding.h"
#include "platform/file_writes.h"

namespace cx {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cx-files-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
  }
  // Removes whatever each test left in its folder.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::u16string path(const char* name) const { return decode_utf8(dir_ + "/" + name); }
  std::string read(const char* name) const { return read_whole_file(path(name)).value_or("<missing>"); }

  std::string dir_;
};

TEST_F(FilesTest, WholeFileRoundTripWithUnicodeName) {
  // A name with non-ASCII characters, which is checked below to land on disk as the same UTF-8
  // bytes.
  const std::u16string p = path("caf\xc3\xa9 \xf0\x9f\x8e\xb5.dat");
  // The zero byte in the middle shows that contents are handled by length, not as C strings.
  ASSERT_TRUE(write_whole_file(p, std::string("a\0b", 3)));
  EXPECT_EQ(read_whole_file(p), std::string("a\0b", 3));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/caf\xc3\xa9 \xf0\x9f\x8e\xb5.dat"));
  // A bound of 2 is below the 3-byte file, so the read fails instead of returning part of the
  // file.
  EXPECT_FALSE(read_whole_file(p, 2));  // over the size bound
  EXPECT_FALSE(read_whole_file(path("missing")));
  EXPECT_FALSE(read_whole_file(decode_utf8(dir_)));  // a folder is not a file
  // A FIFO under a state file's name must not block the reader.
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  EXPECT_FALSE(read_whole_file(path("fifo")));
}

TEST_F(FilesTest, SafeSaveRotatesBackups) {
  ASSERT_TRUE(safe_save_file(path("s.dat"), "one"));
  EXPECT_EQ(read("s.dat"), "one");
  // On the first save there is no earlier file, so no .old copy exists, and the .new file does not
  // remain.
  EXPECT_FALSE(file_exists(path("s.dat.old")));
  EXPECT_FALSE(file_exists(path("s.dat.new")));
  ASSERT_TRUE(safe_save_file(path("s.dat"), "two"));
  EXPECT_EQ(read("s.dat"), "two");
  // The second save keeps the previous contents as .old.
  EXPECT_EQ(read("s.dat.old"), "one");
}

// State files and stored torrents hold passwords and passkeys: their
// user's alone at the usual umask, also where an older file (or a ".new"
// left by a killed run) had a wider mode.
TEST_F(FilesTest, StateFilesAreTheUsersAloneWhateverWasThere) {
  // Under umask 022 new files would be 0644, so any 0600 result must come from the helpers, not
  // from the mask.
  const mode_t saved_mask = ::umask(022);
  for (const char* name : {"s.dat", "s.dat.new", "s.dat.old", "copy.torrent"}) {
    ASSERT_TRUE(write_whole_file(path(name), "wide"));
    // Each existing file is widened to 0644, so the save and the private write must narrow it
    // again.
    ASSERT_EQ(::chmod((dir_ + "/" + name).c_str(), 0644), 0);
  }
  ASSERT_TRUE(safe_save_file(path("s.dat"), "one"));
  ASSERT_TRUE(write_private_file(path("copy.torrent"), "d4:infodee"));
  ASSERT_TRUE(write_private_file(path("fresh.torrent"), "d4:infodee"));
  // A plain write keeps the umask's 0644 and serves as the control case.
  ASSERT_TRUE(write_whole_file(path("plain.txt"), "x"));
  ::umask(saved_mask);
  struct Case {
    const char* name;
    unsigned mode;
  } cases[] = {{"s.dat", 0600}, {"s.dat.old", 0600}, {"copy.torrent", 0600}, {"fresh.torrent", 0600}, {"plain.txt", 0644}};
  for (const Case& c : cases) {
    struct stat st;
    ASSERT_EQ(::stat((dir_ + "/" + c.name).c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.name;
  }
  EXPECT_EQ(read("copy.torrent"), "d4:infodee");
}

TEST_F(FilesTest, LoadFallsBackThroughNewAndOld) {
  BValue v;
  // With no main, .new or .old file, the result is kNothing.
  EXPECT_EQ(load_bencoded_file(path("r.dat"), v), LoadResult::kNothing);

  ASSERT_TRUE(write_whole_file(path("r.dat"), "i1e"));
  ASSERT_TRUE(write_whole_file(path("r.dat.new"), "i2e"));
  ASSERT_TRUE(write_whole_file(path("r.dat.old"), "i3e"));
  // An intact main file wins even when .new and .old also exist.
  EXPECT_EQ(load_bencoded_file(path("r.dat"), v), LoadResult::kLoaded);
  EXPECT_EQ(v.as_integer(), 1);

  // A damaged main file (here: one extra byte) loses to the ".new" one.
  ASSERT_TRUE(write_whole_file(path("r.dat"), "i1ex"));
  EXPECT_EQ(load_bencoded_file(path("r.dat"), v), LoadResult::kRecovered);
  EXPECT_EQ(v.as_integer(), 2);

  std::filesystem::remove(dir_ + "/r.dat.new");
  // Without a .new file the .old one is used, and the result is still reported as recovered.
  EXPECT_EQ(load_bencoded_file(path("r.dat"), v), LoadResult::kRecovered);
  EXPECT_EQ(v.as_integer(), 3);

  ASSERT_TRUE(write_whole_file(path("r.dat.old"), "garbage"));
  // When every candidate is missing or damaged, the result is kNothing, the same as having no file
  // at all.
  EXPECT_EQ(load_bencoded_file(path("r.dat"), v), LoadResult::kNothing);
}

TEST_F(FilesTest, UnreadableFileIsReportedAsInUse) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads files regardless of mode";
  ASSERT_TRUE(write_whole_file(path("locked.dat"), "i1e"));
  // A file with no permissions is reported as kUnreadable, distinct from kNothing.
  std::filesystem::permissions(dir_ + "/locked.dat", std::filesystem::perms::none);
  BValue v;
  EXPECT_EQ(load_bencoded_file(path("locked.dat"), v), LoadResult::kUnreadable);
}

TEST_F(FilesTest, CreateParentDirs) {
  EXPECT_TRUE(create_parent_dirs(path("a/b/c/file")));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/a/b/c"));
  EXPECT_TRUE(create_parent_dirs(path("a/b/c/file")));  // already there
  ASSERT_TRUE(write_whole_file(path("plain"), "x"));
  // A file standing where a folder is needed makes the call fail.
  EXPECT_FALSE(create_parent_dirs(path("plain/sub/file")));
}

}  // namespace
}  // namespace cx
