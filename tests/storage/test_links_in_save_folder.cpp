// A symbolic link inside the save folder, named like a torrent's folder,
// one of its subfolders or its single file, must not carry the torrent's
// writes, checks or deletes out of the save folder; the save folder itself
// may be a link.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "config/error_texts.h"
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
using test::put;
using test::slurp;
using test::TempDir;

// save/ is the save folder and out/ lies beside it, holding files the size
// of the torrent's; `link` leads to `target` (relative to the temp dir, or
// the link's own text when it starts with a dot).
struct LinkCase {
  const char* what;
  bool multi_file;
  const char* link;
  const char* target;
};

constexpr LinkCase kLinkCases[] = {
    {"the torrent's folder", true, "save/t", "out"},
    {"a subfolder of the torrent", true, "save/t/sub", "out"},
    {"the single file", false, "save/file.bin", "out/victim"},
    {"a relative link that climbs out", true, "save/t", "../out"},
};

std::unique_ptr<FileLayout> layout_in(const TempDir& dir, bool multi_file) {
  if (!multi_file) {
    return std::make_unique<FileLayout>(decode_utf8(dir.file("save")), u"file.bin", false,
                                        test::files_of({{"file.bin", 300}}), 16384, 1);
  }
  return std::make_unique<FileLayout>(decode_utf8(dir.file("save/t")), u"t", true,
                                      test::files_of({{"a.bin", 100}, {"sub/b.bin", 200}}), 16384, 1);
}

// What is in out/, file by file, to see that nothing there changed.
std::map<std::string, std::string> contents(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    out[e.path().lexically_relative(folder).string()] = e.is_regular_file() ? slurp(e.path().string()) : "<folder>";
  }
  return out;
}

TEST(LinksInSaveFolder, WritesStopAtALinkLeadingOutAndTouchNothingBehindIt) {
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directories(fs::path(dir.file(c.link)).parent_path());
    put(dir.file("out/victim"), pattern(300, 7));
    put(dir.file("out/a.bin"), pattern(100, 8));
    put(dir.file("out/sub/b.bin"), pattern(200, 9));
    fs::create_symlink(c.target[0] == '.' ? std::string(c.target) : dir.file(c.target), dir.file(c.link));
    const auto before = contents(dir.file("out"));

    auto l = layout_in(dir, c.multi_file);
    std::string data = pattern(300);
    {
      FileHandleCache cache;
      EXPECT_EQ(range_operation(cache, *l, RangeMode::kWrite, 0, 300, data.data(), nullptr), kErrorStoppedOnLink);
    }
    EXPECT_EQ(contents(dir.file("out")), before);
    EXPECT_EQ(shown_error_text(kErrorStoppedOnLink), u"A link leads out of the save folder");

    // Data behind the link is not the torrent's: not found by the check,
    // not removed by Delete Data.
    const PositionTest all{[](uint32_t) { return true; }, [](uint32_t) { return true; }};
    EXPECT_FALSE(data_presence_test(*l, all));
    l->set_created_folders({u"", u"sub"});
    delete_data(*l);
    EXPECT_EQ(contents(dir.file("out")), before);
  }
}

TEST(LinksInSaveFolder, TheSaveFolderItselfMayBeALink) {
  TempDir dir;
  fs::create_directories(dir.file("real"));
  fs::create_symlink(dir.file("real"), dir.file("save"));
  auto l = layout_in(dir, true);
  std::string data = pattern(300);
  {
    FileHandleCache cache;
    ASSERT_EQ(range_operation(cache, *l, RangeMode::kWrite, 0, 300, data.data(), nullptr), kErrorNone);
  }
  EXPECT_EQ(slurp(dir.file("real/t/a.bin")), data.substr(0, 100));
  EXPECT_EQ(slurp(dir.file("real/t/sub/b.bin")), data.substr(100));
  const PositionTest all{[](uint32_t) { return true; }, [](uint32_t) { return true; }};
  EXPECT_TRUE(data_presence_test(*l, all));
  delete_data(*l);
  EXPECT_FALSE(fs::exists(dir.file("real/t")));
  EXPECT_TRUE(fs::exists(dir.file("real")));
}

}  // namespace
}  // namespace cx
