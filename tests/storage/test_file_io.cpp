/*
 * Exercises FileHandle. Failed opens come back as program error numbers and leave the handle
 * closed. Positioned reads and writes work past 4 GiB, and set_size grows and cuts a file. A write
 * to /dev/full reports disk full, a handle that was never opened refuses work, and
 * raise_open_file_limit lifts the soft descriptor limit. Each test works in its own TempDir.
 */
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include "platform/errors.h"
#include "storage_test_util.h"

namespace cx {
namespace {

using test::TempDir;

TEST(FileIo, OpenErrorsAreProgramNumbers) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  test::put(dir.file("plain"), "x");
  struct Case {
    const char* name;
    FileAccess access;
    int expected;
  };
  const Case cases[] = {
      {"missing", FileAccess::kRead, kErrorFileNotFound},
      {"missing", FileAccess::kReadWrite, kErrorFileNotFound},
      {"no/such/folder/f", FileAccess::kReadWriteCreate, kErrorFileNotFound},
      {"plain/below", FileAccess::kRead, kErrorPathNotFound},  // a file used as a folder
      {"", FileAccess::kReadWrite, kErrorAccessDenied},         // the folder itself
  };
  for (const Case& c : cases) {
    FileHandle h;
    EXPECT_EQ(h.open(decode_utf8(dir.file(c.name)), c.access), c.expected) << c.name;
    EXPECT_FALSE(h.is_open()) << c.name;
  }
}

TEST(FileIo, PositionedIoWithOffsetsBeyondFourGigabytes) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  FileHandle h;
  ASSERT_EQ(h.open(decode_utf8(dir.file("big")), FileAccess::kReadWriteCreate), kErrorNone);
  // 5 << 30 is 5368709120, so far is 5368709127, above 2^32 = 4294967296. A 32-bit offset would
  // wrap it to 1073741831.
  const uint64_t far = (uint64_t{5} << 30) + 7;  // a hole in front on any sane file system
  const std::string data = test::pattern(1000);
  ASSERT_EQ(h.write_exact(data.data(), data.size(), far), kErrorNone);
  uint64_t size = 0;
  ASSERT_EQ(h.size(size), kErrorNone);
  // The size counts the hole in front, so it is far + 1000.
  EXPECT_EQ(size, far + data.size());

  std::string back(data.size(), '\0');
  ASSERT_EQ(h.read_exact(back.data(), back.size(), far), kErrorNone);
  EXPECT_EQ(back, data);

  // Past the end: the bytes that are there, then a short read.
  size_t done = 0;
  // The file ends at far + 1000, so reading 1000 bytes from far + 600 hits the end 400 bytes in.
  // read_at still reports success and returns the count in done.
  ASSERT_EQ(h.read_at(back.data(), back.size(), far + 600, done), kErrorNone);
  EXPECT_EQ(done, 400u);
  // read_exact treats that same short read as a failure and returns kErrorNotFound.
  EXPECT_EQ(h.read_exact(back.data(), back.size(), far + 600), kErrorNotFound);
}

TEST(FileIo, SetSizeExtendsAndCuts) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  FileHandle h;
  ASSERT_EQ(h.open(decode_utf8(dir.file("f")), FileAccess::kReadWriteCreate), kErrorNone);
  ASSERT_EQ(h.write_exact("abcdef", 6, 0), kErrorNone);
  uint64_t size = 0;
  ASSERT_EQ(h.set_size(100), kErrorNone);
  ASSERT_EQ(h.size(size), kErrorNone);
  EXPECT_EQ(size, 100u);
  ASSERT_EQ(h.set_size(3), kErrorNone);
  ASSERT_EQ(h.close(), kErrorNone);
  // Growing to 100 and then cutting to 3 leaves only the first three bytes written.
  EXPECT_EQ(test::slurp(dir.file("f")), "abc");
}

TEST(FileIo, FullDeviceGivesDiskFull) {
  FileHandle h;
  if (h.open(u"/dev/full", FileAccess::kReadWrite) != kErrorNone) GTEST_SKIP() << "no /dev/full";
  // /dev/full accepts the open but fails every write with ENOSPC, which maps to kErrorDiskFull.
  EXPECT_EQ(h.write_exact("abc", 3, 0), kErrorDiskFull);
}

TEST(FileIo, ClosedHandleRefusesWork) {
  FileHandle h;
  char b[4];
  uint64_t size;
  EXPECT_EQ(h.read_exact(b, sizeof b, 0), kErrorInvalidHandle);
  EXPECT_EQ(h.write_exact(b, sizeof b, 0), kErrorInvalidHandle);
  EXPECT_EQ(h.size(size), kErrorInvalidHandle);
  // Closing a handle that was never opened is not an error.
  EXPECT_EQ(h.close(), kErrorNone);
}

TEST(FileIo, OpenFileLimitIsRaisedToTheHardLimit) {
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  const uint64_t now = raise_open_file_limit();
  struct rlimit after;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_GE(after.rlim_cur, before.rlim_cur);
  EXPECT_EQ(now, after.rlim_cur);
  // When the hard limit is finite, the soft limit must be raised exactly to it. When the hard
  // limit is infinite, the soft limit only has to not drop.
  if (before.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
  }
}

}  // namespace
}  // namespace cx
