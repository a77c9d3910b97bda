// A full disk while downloading and while moving, on a small tmpfs of the
// test's own: the error is the system's, and nothing verified is lost.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/sha1.h"
#include "foundation/text_encoding.h"
#include "platform/errors.h"
#include "storage/compact_io.h"
#include "storage/data_files.h"
#include "storage/disk_io.h"
#include "storage/file_handle_cache.h"
#include "storage_test_util.h"
#include "tmpfs_mount.h"

namespace cx {
namespace {

namespace fs = std::filesystem;
using test::pattern;
using test::TempDir;

constexpr uint32_t kPiece = 16384;
constexpr size_t kTmpfsBytes = 256 * 1024;

// 1 MiB of data in two files: four times what the tmpfs holds.
std::unique_ptr<FileLayout> big_torrent(const std::string& base) {
  std::vector<LayoutFile> files = test::files_of({{"a.bin", 600 * 1024}, {"b.bin", 424 * 1024}});
  return std::make_unique<FileLayout>(decode_utf8(base + "/t"), u"t", true, std::move(files), kPiece, 64);
}

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmpfs_.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
    content_ = pattern(1024 * 1024, 9);
  }
  std::string piece(const FileLayout& l, uint32_t p) const { return content_.substr(l.piece_offset(p), l.piece_size(p)); }
  // Writes pieces in the given order until one fails; returns its error and
  // the pieces written whole before it.
  int fill(FileLayout& l, const std::vector<uint32_t>& order, std::vector<uint32_t>& written) {
    for (uint32_t p : order) {
      std::string data = piece(l, p);
      const int e = compact_range(cache_, l, RangeMode::kWrite, l.piece_offset(p), data.size(), data.data(), nullptr);
      if (e != kErrorNone) return e;
      written.push_back(p);
    }
    return kErrorNone;
  }
  void expect_readable(FileLayout& l, const std::vector<uint32_t>& pieces) {
    for (uint32_t p : pieces) {
      std::string back(l.piece_size(p), 'x');
      ASSERT_EQ(compact_range(cache_, l, RangeMode::kRead, l.piece_offset(p), back.size(), back.data(), nullptr),
                kErrorNone)
          << "piece " << p;
      EXPECT_EQ(back, piece(l, p)) << "piece " << p;
    }
  }

  test::SmallTmpfs tmpfs_{kTmpfsBytes};
  FileHandleCache cache_;
  std::string content_;
};

TEST_F(FullDisk, ADownloadStopsWithTheSystemsTextAndKeepsWhatItWrote) {
  for (bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compact" : "normal");
    auto l = big_torrent(tmpfs_.path());
    if (compact) l->set_piece_map(PieceMap(64));
    // Reverse order: in compact mode the pieces must also move as they pack.
    std::vector<uint32_t> order;
    for (uint32_t p = 64; p-- > 0;) order.push_back(p);
    std::vector<uint32_t> written;
    const int e = fill(*l, order, written);
    EXPECT_EQ(e, kErrorDiskFull);
    EXPECT_EQ(error_text(e), u"No space left on device");  // the system's own text
    EXPECT_GE(written.size(), 4u);
    expect_readable(*l, written);
    cache_.close_all();
    fs::remove_all(tmpfs_.path() + "/t");
  }
}

TEST_F(FullDisk, AMoveOntoAFullDiskLeavesEverythingAtTheOldPlace) {
  TempDir dir;
  auto l = big_torrent(dir.str());
  test::put(dir.file("t/a.bin"), content_.substr(0, 600 * 1024));
  test::put(dir.file("t/b.bin"), content_.substr(600 * 1024));
  const int e = move_data(*l, decode_utf8(tmpfs_.path() + "/t"));
  EXPECT_EQ(e, kErrorDiskFull);
  EXPECT_EQ(l->save_path(), decode_utf8(dir.file("t")));
  EXPECT_EQ(test::slurp(dir.file("t/a.bin")), content_.substr(0, 600 * 1024));
  EXPECT_EQ(test::slurp(dir.file("t/b.bin")), content_.substr(600 * 1024));
  // No half copy left behind, and no record of a move that did not happen.
  EXPECT_FALSE(fs::exists(tmpfs_.path() + "/t/a.bin"));
  EXPECT_FALSE(fs::exists(tmpfs_.path() + "/t/a.bin.!cxcopy"));
  EXPECT_FALSE(fs::exists(dir.file("t.!cxmoving")));
}

TEST_F(FullDisk, PreallocationFailsAtOnceWhenTheDataCannotFit) {
  DiskIo disk(DiskSettings{.sleep_ms = 0});
  disk.start();
  auto l = big_torrent(tmpfs_.path());
  int result = -1;
  disk.queue_job(disk.create_job(DiskJobType::kPreallocate, *l, [&](DiskJob& j) { result = j.result; }));
  for (int i = 0; i < 400 && result == -1; ++i) {
    disk.run_completions();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(result, kErrorDiskFull);
  // With room, the same job reserves every wanted file at its full size.
  TempDir dir;
  auto fits = big_torrent(dir.str());
  result = -1;
  disk.queue_job(disk.create_job(DiskJobType::kPreallocate, *fits, [&](DiskJob& j) { result = j.result; }));
  for (int i = 0; i < 400 && result == -1; ++i) {
    disk.run_completions();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(result, kErrorNone);
  EXPECT_EQ(fs::file_size(dir.file("t/a.bin")), 600u * 1024);
}

}  // namespace
}  // namespace cx
