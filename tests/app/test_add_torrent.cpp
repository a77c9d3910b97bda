// Names of stored .torrent copies and of URL download files.
#include "app/add_torrent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/text_encoding.h"
#include "platform/files.h"

namespace cx {
namespace {

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/cx-add-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::u16string wide() const { return decode_utf8(path_); }
  void touch(const std::string& name) const { std::ofstream(path_ + "/" + name) << "x"; }

 private:
  std::string path_;
};

TEST(StoredCopyName, CountsUpPastTakenNames) {
  TempDir dir;
  const std::u16string d = dir.wide();
  EXPECT_EQ(stored_copy_name(d, u"/elsewhere/Show.torrent"), d + u"/Show.torrent");
  dir.touch("Show.torrent");
  EXPECT_EQ(stored_copy_name(d, u"/elsewhere/Show.torrent"), d + u"/Show.1.torrent");
  dir.touch("Show.1.torrent");
  EXPECT_EQ(stored_copy_name(d, u"/elsewhere/Show.torrent"), d + u"/Show.2.torrent");
  // The suffix is recognised without regard to case.
  dir.touch("Up.TORRENT");
  EXPECT_EQ(stored_copy_name(d, u"/elsewhere/Up.TORRENT"), d + u"/Up.1.torrent");
  // A name without the suffix keeps all of it as the base.
  dir.touch("notes");
  EXPECT_EQ(stored_copy_name(d, u"/elsewhere/notes"), d + u"/notes.1.torrent");
  // A file already in the folder is used where it is.
  EXPECT_EQ(stored_copy_name(d, d + u"/Show.torrent"), d + u"/Show.torrent");
}

std::string repeat_utf8(const std::string& ch, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += ch;
  return out;
}

TEST(UrlTempName, FromTheLastSegment) {
  TempDir dir;
  const std::u16string d = dir.wide();
  const std::pair<std::string, std::u16string> cases[] = {
      {"http://host/a/file.torrent?x=1", u"file.torrentx=1"},
      {"http://host/get/", u"~cxt"},
      {"no slash at all", u"~cxt"},
      {"http://host/..", u"~cxt"},
      {"http://host/a*b:c\\d", u"abcd"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(url_temp_name(d, url), d + u"/" + name) << url;
  // Long last segments are cut to fit a file name (255 bytes), also when
  // their characters take several bytes, and the file can be made.
  for (const std::string& segment : {std::string(300, 'n'), repeat_utf8("\xE2\x82\xAC", 120)}) {
    const std::u16string name = url_temp_name(d, "http://h/" + segment);
    EXPECT_LE(wide_to_utf8(name).size() - wide_to_utf8(d).size() - 1, 240u);
    EXPECT_TRUE(write_whole_file(name, "x")) << segment.size();
  }
  dir.touch("~cxt");
  EXPECT_EQ(url_temp_name(d, "http://host/"), d + u"/~cxt.0");
  dir.touch("~cxt.0");
  EXPECT_EQ(url_temp_name(d, "http://host/"), d + u"/~cxt.1");
}

}  // namespace
}  // namespace cx
