/*
 * Tests range_operation, which maps a byte range of a torrent's files, laid end to end in a
 * FileLayout, onto those files and reads, writes or hashes it through a FileHandleCache. Each test
 * builds a layout in a temporary folder with test::make_layout and runs range_operation, directly
 * or through the fixture's write and read helpers. It then checks the bytes and sizes on disk, the
 * returned error code and the cache's open and size counters. The fixture keeps one cache for the
 * whole test, so handles opened by one call are seen by the next; tests that need a fresh or
 * smaller cache make their own.
 */
#include "storage/range_io.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/sha1.h"
#include "platform/errors.h"
#include "storage/file_handle_cache.h"
#include "storage_test_util.h"

namespace cx {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

class RangeIoTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works in a folder that
  // was never made.
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  // Taking the string by value lets callers pass literals; the length is data.size() and no hash
  // context is given.
  int write(const FileLayout& l, uint64_t offset, std::string data) {
    return range_operation(cache_, l, RangeMode::kWrite, offset, data.size(), data.data(), nullptr);
  }
  // Reads exactly out.size() bytes, so callers size and fill the buffer first, and any byte left
  // unwritten still shows its fill character.
  int read(const FileLayout& l, uint64_t offset, std::string& out) {
    return range_operation(cache_, l, RangeMode::kRead, offset, out.size(), out.data(), nullptr);
  }

  TempDir dir_;
  FileHandleCache cache_;
};

// Offset 900 with 300 bytes over a (1000) and b (1000): bytes 0..99 of data land at a[900..1000)
// and bytes 100..299 at b[0..200).
TEST_F(RangeIoTest, RangeAcrossTwoFilesSplitsAtTheBoundary) {
  FileLayout l = test::make_layout(dir_.wide(), {{"a", 1000}, {"b", 1000}});
  const std::string data = test::pattern(300);
  ASSERT_EQ(write(l, 900, data), kErrorNone);

  const std::string a = test::slurp(dir_.file("a"));
  const std::string b = test::slurp(dir_.file("b"));
  ASSERT_EQ(a.size(), 1000u);
  ASSERT_EQ(b.size(), 1000u);
  EXPECT_EQ(a.substr(900), data.substr(0, 100));
  EXPECT_EQ(b.substr(0, 200), data.substr(100));
  // Both files were given their full 1000 bytes, and the part of a never written reads as zeros.
  EXPECT_EQ(a.substr(0, 900), std::string(900, '\0'));

  std::string back(300, 'x');
  ASSERT_EQ(read(l, 900, back), kErrorNone);
  EXPECT_EQ(back, data);
}

// Writing 100 bytes at 50 covers a[50..100) and c[0..50); the zero-length file at offset 100 is
// passed over, so neither it nor its folder is created.
TEST_F(RangeIoTest, EmptyFileInTheMiddleIsNeverOpened) {
  FileLayout l = test::make_layout(dir_.wide(), {{"a", 100}, {"sub/empty", 0}, {"c", 100}});
  const std::string data = test::pattern(100);
  ASSERT_EQ(write(l, 50, data), kErrorNone);
  std::string back(100, 'x');
  ASSERT_EQ(read(l, 50, back), kErrorNone);
  EXPECT_EQ(back, data);
  EXPECT_FALSE(fs::exists(dir_.file("sub")));
  // Only a and c are opened, once each; the read reuses the handles the write opened.
  EXPECT_EQ(cache_.open_count(), 2u);
}

// f/a does not exist at all, while b exists but holds only 10 of its 1000 bytes; the two lacks
// give different codes.
TEST_F(RangeIoTest, MissingDataAndBadRanges) {
  FileLayout l = test::make_layout(dir_.wide(), {{"f/a", 1000}, {"b", 1000}});
  test::put(dir_.file("b"), std::string(10, 'b'));  // shorter than its 1000 bytes
  struct Case {
    const char* what;
    uint64_t offset;
    uint64_t length;
    int expected;
  };
  // The total is 2000 bytes, so 1990 + 11 = 2001 runs past the end. In the last case, 100 +
  // (UINT64_MAX - 50) wraps to 49 and must be refused, not read as a small range.
  const Case cases[] = {
      {"missing file", 0, 100, kErrorFileNotFound},
      {"short file", 1000, 100, kErrorNotFound},
      {"past the end", 1990, 11, kErrorInvalidParameter},
      {"offset past the end", 2001, 0, kErrorInvalidParameter},
      {"length wraps", 100, UINT64_MAX - 50, kErrorInvalidParameter},
  };
  for (const Case& c : cases) {
    // Only the wrapping case is longer than 4096, and it gets an empty buffer, which the call must
    // reject before it uses it.
    std::string buf(c.length > 4096 ? 0 : c.length, 'x');
    EXPECT_EQ(range_operation(cache_, l, RangeMode::kRead, c.offset, c.length, buf.data(), nullptr), c.expected)
        << c.what;
    // Hash mode must give the same code as read mode for every case.
    Sha1 sha;
    EXPECT_EQ(range_operation(cache_, l, RangeMode::kHash, c.offset, c.length, nullptr, &sha), c.expected) << c.what;
  }
  // Nothing of this created or changed a file.
  EXPECT_FALSE(fs::exists(dir_.file("f")));
  // Neither mode may extend or create a file.
  EXPECT_EQ(fs::file_size(dir_.file("b")), 10u);
}

// A four-byte write at 4000 must create both folders and give the file its full 5000 bytes, with
// zeros before the written tail.
TEST_F(RangeIoTest, WriteCreatesFoldersAndSizesTheFile) {
  FileLayout l = test::make_layout(dir_.wide(), {{"deep/er/a", 5000}});
  ASSERT_EQ(write(l, 4000, "tail"), kErrorNone);
  ASSERT_EQ(fs::file_size(dir_.file("deep/er/a")), 5000u);
  std::string back(5000, 'x');
  ASSERT_EQ(read(l, 0, back), kErrorNone);
  EXPECT_TRUE(back.substr(0, 4000) == std::string(4000, '\0'));
  EXPECT_EQ(back.substr(4000, 4), "tail");
}

// A missing-length file (0), a shorter one (300) and a longer one (5000) all end at 1000 bytes.
// Each pass uses a fresh cache, so each write opens the file again.
TEST_F(RangeIoTest, OpeningForWritingGivesTheFileItsTorrentLength) {
  for (size_t existing : {size_t{0}, size_t{300}, size_t{5000}}) {
    FileHandleCache cache;
    FileLayout l = test::make_layout(dir_.wide(), {{"f", 1000}});
    test::put(dir_.file("f"), std::string(existing, 'e'));
    std::string one = "1";
    ASSERT_EQ(range_operation(cache, l, RangeMode::kWrite, 0, 1, one.data(), nullptr), kErrorNone);
    EXPECT_EQ(fs::file_size(dir_.file("f")), 1000u) << existing;
  }
}

// The first read opens a read-only handle; the write cannot use it and opens a writable one. That
// handle takes the read-only one's place and serves the last read.
TEST_F(RangeIoTest, ReadHandleIsReopenedForWriting) {
  FileLayout l = test::make_layout(dir_.wide(), {{"a", 100}});
  test::put(dir_.file("a"), std::string(100, 'a'));
  std::string back(10, '\0');
  ASSERT_EQ(read(l, 0, back), kErrorNone);
  ASSERT_EQ(write(l, 0, "WRITE"), kErrorNone);
  ASSERT_EQ(read(l, 0, back), kErrorNone);
  EXPECT_EQ(back, "WRITEaaaaa");
  EXPECT_EQ(cache_.open_count(), 2u);  // one read-only open, one writable; then reused
  EXPECT_EQ(cache_.size(), 1u);
}

TEST_F(RangeIoTest, HashStreamsAcrossFilesIntoTheContext) {
  // More than the 64 KiB chunk in one file, and several files.
  FileLayout l = test::make_layout(dir_.wide(), {{"a", 70000}, {"b", 1}, {"c", 0}, {"d", 150000}});
  // The sizes add up to 220001. The hashed range 1000..201000 starts in a, crosses b and the empty
  // c, and ends 130999 bytes into d.
  const std::string data = test::pattern(220001, 7);
  ASSERT_EQ(write(l, 0, data), kErrorNone);
  Sha1 sha;
  ASSERT_EQ(range_operation(cache_, l, RangeMode::kHash, 1000, 200000, nullptr, &sha), kErrorNone);
  EXPECT_EQ(sha.final(), sha1(std::string_view(data).substr(1000, 200000)));
}

// The save path is dir/inner, and ../escaped would resolve to dir/escaped, outside it.
TEST_F(RangeIoTest, PathsThatClimbOutOfTheSavePathAreRefused) {
  FileLayout l = test::make_layout(decode_utf8(dir_.file("inner")), {{"../escaped", 10}});
  EXPECT_EQ(write(l, 0, "x"), kErrorInvalidName);
  EXPECT_FALSE(fs::exists(dir_.file("escaped")));
}

// With room for two handles, writing 1a, 1b and 1c in turn leaves only the last two in the cache.
TEST_F(RangeIoTest, CacheKeepsAtMostItsCapacityAndClosesByLayout) {
  FileHandleCache cache(2);
  FileLayout one = test::make_layout(dir_.wide(), {{"1a", 10}, {"1b", 10}, {"1c", 10}});
  FileLayout two = test::make_layout(dir_.wide(), {{"2a", 10}});
  std::string data = test::pattern(30);
  ASSERT_EQ(range_operation(cache, one, RangeMode::kWrite, 0, 30, data.data(), nullptr), kErrorNone);
  EXPECT_EQ(cache.size(), 2u);
  // The least recently used (1a) went; reading it opens it again.
  std::string back(30, '\0');
  ASSERT_EQ(range_operation(cache, one, RangeMode::kRead, 0, 30, back.data(), nullptr), kErrorNone);
  EXPECT_EQ(back, data);
  EXPECT_EQ(cache.size(), 2u);

  ASSERT_EQ(range_operation(cache, two, RangeMode::kWrite, 0, 10, data.data(), nullptr), kErrorNone);
  // close_layout drops only the handles of the layout with that id; 2a stays.
  EXPECT_EQ(cache.close_layout(one.id()), kErrorNone);
  EXPECT_EQ(cache.size(), 1u);
  // close_file takes a layout id and a file index; index 0 of two is 2a.
  EXPECT_EQ(cache.close_file(two.id(), 0), kErrorNone);
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace cx
