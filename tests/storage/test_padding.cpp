// Padding entries of a torrent are zeros inside its pieces: never a file on
// disk, never read from one, and zeros wherever a piece needs them.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/sha1.h"
#include "foundation/text_encoding.h"
#include "platform/errors.h"
#include "storage/data_files.h"
#include "storage/file_handle_cache.h"
#include "storage/range_io.h"
#include "storage_test_util.h"

namespace cx {
namespace {

namespace fs = std::filesystem;
using test::pattern;
using test::slurp;
using test::TempDir;

// a.bin (1000 bytes), padding to the piece end, b.bin (500), padding to the
// next piece end (a whole piece of it), c.bin (10).
std::unique_ptr<FileLayout> padded_layout(const TempDir& dir) {
  std::vector<LayoutFile> files =
      test::files_of({{"a.bin", 1000}, {".pad/15384", 15384}, {"b.bin", 500}, {".pad/32268", 32268}, {"c.bin", 10}});
  files[1].pad = true;
  files[3].pad = true;
  return std::make_unique<FileLayout>(decode_utf8(dir.file("t")), u"t", true, std::move(files), 16384, 4);
}

TEST(Padding, NeverOnDiskAndZerosWhereverAPieceNeedsIt) {
  TempDir dir;
  auto l = padded_layout(dir);
  const uint64_t total = l->total_size();
  // A peer's bytes for the padding are whatever it sent; they are not kept.
  std::string sent = pattern(total, 4);
  std::string expected = sent;
  for (const LayoutFile& f : l->files()) {
    if (f.pad) expected.replace(f.offset, f.length, f.length, '\0');
  }
  FileHandleCache cache;
  ASSERT_EQ(range_operation(cache, *l, RangeMode::kWrite, 0, total, sent.data(), nullptr), kErrorNone);
  EXPECT_FALSE(fs::exists(dir.file("t/.pad")));
  EXPECT_EQ(slurp(dir.file("t/a.bin")), expected.substr(0, 1000));
  EXPECT_EQ(slurp(dir.file("t/b.bin")), expected.substr(16384, 500));

  for (const RangeMode mode : {RangeMode::kRead, RangeMode::kReadSparse}) {
    std::string back(total, 'x');
    ASSERT_EQ(range_operation(cache, *l, mode, 0, total, back.data(), nullptr), kErrorNone);
    EXPECT_EQ(back, expected);
  }
  for (uint32_t piece = 0; piece < l->piece_count(); ++piece) {
    Sha1 on_disk, wanted;
    const uint64_t at = l->piece_offset(piece);
    ASSERT_EQ(range_operation(cache, *l, RangeMode::kHash, at, l->piece_size(piece), nullptr, &on_disk), kErrorNone);
    wanted.update(expected.data() + at, l->piece_size(piece));
    EXPECT_EQ(on_disk.final(), wanted.final()) << piece;
  }

  // Present without a file of its own, and nothing of it to delete.
  const PositionTest all{[](uint32_t) { return true; }, [](uint32_t) { return true; }};
  EXPECT_TRUE(data_presence_test(*l, all));
  EXPECT_TRUE(l->files()[1].complete);
  l->set_created_folders({u""});
  delete_data(*l);
  EXPECT_FALSE(fs::exists(dir.file("t")));
}

}  // namespace
}  // namespace cx
