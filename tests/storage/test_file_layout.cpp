/*
 * Checks FileLayout, which lays a torrent's files end to end in one byte range. Each file's offset
 * is the sum of the sizes before it, and fixed-length pieces cut that range, with a shorter last
 * piece. file_at maps a byte offset to the file that holds it, and file_path joins the save path
 * with a file's relative path. from_metainfo builds a layout from parsed metainfo and puts a
 * multi-file torrent in a folder of its own name.
 */
#include "storage/file_layout.h"

#include <gtest/gtest.h>

#include "engine/metainfo.h"
#include "storage_test_util.h"

namespace cx {
namespace {

TEST(FileLayout, OffsetsTotalAndPieceSizes) {
  // 40000 bytes in pieces of 16384: the last piece holds the 7232 left over.
  FileLayout l = test::make_layout(u"/s", {{"a", 10000}, {"b", 0}, {"c", 30000}});
  ASSERT_EQ(l.files().size(), 3u);
  EXPECT_EQ(l.files()[0].offset, 0u);
  EXPECT_EQ(l.files()[1].offset, 10000u);
  // The empty file b takes no bytes, so c starts at b's offset.
  EXPECT_EQ(l.files()[2].offset, 10000u);
  EXPECT_EQ(l.total_size(), 40000u);
  EXPECT_EQ(l.piece_count(), 3u);
  EXPECT_EQ(l.piece_size(0), 16384u);
  EXPECT_EQ(l.piece_size(2), 40000u - 2 * 16384u);
  // An index past the last piece gives size 0 instead of failing.
  EXPECT_EQ(l.piece_size(3), 0u);
  EXPECT_EQ(l.piece_offset(2), 32768u);
}

TEST(FileLayout, FileAtSkipsEmptyFiles) {
  FileLayout l = test::make_layout(u"/s", {{"empty0", 0}, {"a", 100}, {"e1", 0}, {"e2", 0}, {"b", 50}, {"tail", 0}});
  struct Case {
    uint64_t offset;
    size_t file;
  };
  // Offset 100 is where e1, e2 and b all start, and file_at picks b, index 4, because it is the
  // first file with bytes there. Offsets at or past the end, 150, give 6, the file count.
  const Case cases[] = {{0, 1}, {99, 1}, {100, 4}, {149, 4}, {150, 6}, {1000, 6}};
  for (const Case& c : cases) EXPECT_EQ(l.file_at(c.offset), c.file) << "offset " << c.offset;
}

TEST(FileLayout, FilePathJoinsSavePathAndCarriesTheSuffix) {
  FileLayout l = test::make_layout(u"/data/t", {{"sub/a.bin", 1}, {"/b.bin", 1}});
  EXPECT_EQ(l.file_path(0), u"/data/t/sub/a.bin");
  // A leading separator does not make the relative path absolute.
  EXPECT_EQ(l.file_path(1), u"/data/t//b.bin");
  // With has_suffix set, the path on disk gets ".!cx" appended.
  l.files()[0].has_suffix = true;
  EXPECT_EQ(l.file_path(0), u"/data/t/sub/a.bin.!cx");
}

TEST(FileLayout, FromMetainfoPlacesMultiFileTorrentsInTheirOwnFolder) {
  Metainfo multi;
  multi.name = u"Album";
  multi.piece_length = 16384;
  multi.piece_count = 1;
  multi.files = {{u"cd1/01.flac", 300}, {u"cover.jpg", 200}};
  FileLayout m = FileLayout::from_metainfo(multi, u"/dl");
  EXPECT_EQ(m.save_path(), u"/dl/Album");
  EXPECT_EQ(m.directory_name(), u"Album");
  EXPECT_TRUE(m.multi_file());
  EXPECT_EQ(m.file_path(0), u"/dl/Album/cd1/01.flac");
  EXPECT_EQ(m.files()[1].offset, 300u);
  EXPECT_EQ(m.total_size(), 500u);

  Metainfo single;
  single.name = u"movie.mkv";
  single.single_file = true;
  single.piece_length = 16384;
  single.piece_count = 1;
  single.files = {{u"movie.mkv", 1000}};
  FileLayout s = FileLayout::from_metainfo(single, u"/dl");
  // A single-file torrent goes straight into the given folder, with no folder of its own.
  EXPECT_EQ(s.save_path(), u"/dl");
  EXPECT_FALSE(s.multi_file());
  EXPECT_EQ(s.file_path(0), u"/dl/movie.mkv");

  EXPECT_NE(m.id(), s.id());
}

}  // namespace
}  // namespace cx
