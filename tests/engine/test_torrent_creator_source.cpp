// Creating a torrent, before any hashing: what the source holds, the piece
// length, the tracker tiers, the limits and the metainfo's keys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/create_metainfo.h"
#include "engine/create_source.h"
#include "foundation/bvalue.h"
#include "foundation/text_encoding.h"

namespace cx {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder from mkdtemp and removes it with all its contents afterwards.
class CreateSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the buffer must be writable.
    char tmpl[] = "/tmp/cx-create-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Creates the parent folders and writes size bytes of 'x'.
  void write(const std::string& rel, size_t size) {
    fs::path p = fs::path(dir_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
  }
  std::u16string path(const std::string& rel) { return decode_utf8(dir_ + "/" + rel); }

  // Lists the source's files as "relative path:length", in the order the reader produced them.
  static std::vector<std::string> names(const CreateSource& s) {
    std::vector<std::string> out;
    for (const auto& f : s.files) out.push_back(wide_to_utf8(f.relative_path()) + ":" + std::to_string(f.length));
    return out;
  }
  // Lists what the reader passed over as "path:reason".
  static std::vector<std::string> skipped(const CreateSource& s) {
    std::vector<std::string> out;
    for (const auto& k : s.skipped) out.push_back(wide_to_utf8(k.path) + ":" + skip_reason_text(k.reason));
    return out;
  }

  std::string dir_;
};

TEST_F(CreateSourceTest, FolderIsListedDepthFirstInNameOrderWithLinksFollowedOnce) {
  write("src/b.txt", 3);
  write("src/a/z.bin", 5);
  write("src/a/deeper/y.bin", 7);
  write("src/empty", 0);
  // Its first byte, 0xC3, sorts after every ASCII name, so this file comes last.
  write("src/\xC3\xBC\xF0\x9F\x8E\xB5.txt", 2);  // "ü🎵.txt": a pair in UTF-16
  write("outside/o.bin", 11);
  // A named pipe is neither a file nor a folder, so it is skipped as not a regular file.
  ASSERT_EQ(mkfifo((dir_ + "/src/pipe").c_str(), 0600), 0);
  // A link to a file is listed under the link's own name, with the length of its target.
  fs::create_symlink("b.txt", dir_ + "/src/c-link-to-b");
  fs::create_symlink("nowhere", dir_ + "/src/dangling");
  fs::create_symlink("..", dir_ + "/src/a/up");           // back to the source: a loop
  fs::create_symlink(dir_, dir_ + "/src/a/top");         // the folder above the source: a loop too
  fs::create_symlink("../outside", dir_ + "/src/out");   // elsewhere: followed

  CreateSource s;
  // With nullptr there is no many-files question; a problem that tests false means the source was
  // accepted.
  ASSERT_FALSE(read_source(path("src"), nullptr, s));
  EXPECT_TRUE(s.multi_file);
  EXPECT_EQ(s.name, u"src");
  EXPECT_EQ(s.root, path("src"));
  // Depth first in name order: a/deeper is entered before a/z.bin because 'd' sorts before 'z';
  // the folder reached through "out" is listed under the link's name.
  EXPECT_EQ(names(s), (std::vector<std::string>{"a/deeper/y.bin:7", "a/z.bin:5", "b.txt:3", "c-link-to-b:3",
                                                "empty:0", "out/o.bin:11", "\xC3\xBC\xF0\x9F\x8E\xB5.txt:2"}));
  EXPECT_EQ(skipped(s), (std::vector<std::string>{
                            "a/top:folder already included (link loop or second link)",
                            "a/up:folder already included (link loop or second link)",
                            "dangling:link to nothing",
                            "pipe:not a regular file",
                        }));
  // Skipped entries add nothing and the link to b.txt counts its 3 bytes again: 31 bytes in all.
  EXPECT_EQ(s.total_size, 7u + 5 + 3 + 3 + 11 + 2);
}

TEST_F(CreateSourceTest, LinkToAFolderAboveTheRealSourceIsALoop) {
  write("deep/src/f.bin", 4);
  write("deep/other.bin", 8);
  // The source is reached through a link named "named", and "up" inside it points at deep, the
  // folder that holds the real src.
  fs::create_symlink(dir_ + "/deep/src", dir_ + "/named");
  fs::create_symlink(dir_ + "/deep", dir_ + "/deep/src/up");
  CreateSource s;
  ASSERT_FALSE(read_source(path("named"), nullptr, s));
  // The name is the one typed, the link's, not the real folder's.
  EXPECT_EQ(s.name, u"named");
  // other.bin is not listed: "up" leads back above the real source, so it is refused as a loop
  // even though it was typed through a link.
  EXPECT_EQ(names(s), std::vector<std::string>{"f.bin:4"});
  EXPECT_EQ(skipped(s), std::vector<std::string>{"up:folder already included (link loop or second link)"});
}

TEST_F(CreateSourceTest, SourceIsNamedAsTyped) {
  write("data/file.bin", 10);
  write("one.iso", 20);
  fs::create_symlink(dir_ + "/data", dir_ + "/alias");
  struct Case {
    std::string typed;
    std::u16string name;
    bool multi;
  } cases[] = {
      {dir_ + "/one.iso", u"one.iso", false},
      {dir_ + "/data///", u"data", true},
      {dir_ + "/data/.", u"data", true},
      {dir_ + "/data/sub/..", u"data", true},
      {dir_ + "/alias", u"alias", true},  // a link keeps its own name
  };
  // sub exists before the loop runs, so "data/sub/.." passes through a real folder; being empty,
  // it adds no file to data.
  fs::create_directories(dir_ + "/data/sub");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    CreateSource s;
    ASSERT_FALSE(read_source(decode_utf8(c.typed), nullptr, s));
    EXPECT_EQ(s.name, c.name);
    EXPECT_EQ(s.multi_file, c.multi);
    EXPECT_EQ(s.files.size(), 1u);
  }

  // A relative path is taken from the working folder.
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  CreateSource s;
  CreateProblem p = read_source(u"one.iso", nullptr, s);
  fs::current_path(before);
  ASSERT_FALSE(p);
  // The root is stored as a full path, even though the path was typed relative.
  EXPECT_EQ(s.root, path("one.iso"));
  ASSERT_EQ(s.files.size(), 1u);
  // A single file has one component, its own name.
  EXPECT_EQ(s.files[0].components, std::vector<std::u16string>{u"one.iso"});
  EXPECT_EQ(s.total_size, 20u);
}

TEST_F(CreateSourceTest, RefusedSources) {
  // Only zero-length files, in two levels of folders: kEmpty.
  write("zero/a", 0);
  write("zero/b/c", 0);
  // A backslash inside a name is refused as a bad name.
  write("slash/a\\b.txt", 1);
  write("badutf/ok.txt", 1);
  // A byte that is not valid UTF-8 in one name refuses the whole folder, whatever its other files.
  write("badutf/bad\xFF.txt", 1);
  write(" blank /f", 1);
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  struct Case {
    std::u16string typed;
    CreateError error;
  } cases[] = {
      {u"", CreateError::kNoSource},
      {u"/", CreateError::kSourceNotFound},
      {u"///", CreateError::kSourceNotFound},
      {path("missing"), CreateError::kSourceNotFound},
      {path("fifo"), CreateError::kNotRegularFile},
      {path("zero"), CreateError::kEmpty},
      {path("slash"), CreateError::kBadName},
      {path("badutf"), CreateError::kBadName},
      {path(" blank "), CreateError::kBadName},  // our reader trims a folder name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(wide_to_utf8(c.typed));
    CreateSource s;
    CreateProblem p = read_source(c.typed, nullptr, s);
    EXPECT_EQ(p.error, c.error);
    // Every refusal carries text to show.
    EXPECT_FALSE(p.message.empty());
  }
  CreateSource s;
  EXPECT_EQ(read_source(u"/", nullptr, s).message,
            u"The file or directory '/' cannot be found. Please enter a different filename. Note that the root "
            u"folder (/) cannot be shared.");
}

TEST_F(CreateSourceTest, ManyFilesQuestionComesOnceBeforeTheFileAfterTheThousandth) {
  // Names f10000 to f11000 all have five digits, so name order is also numeric order.
  for (int i = 0; i < 1001; ++i) write("many/f" + std::to_string(10000 + i), 1);
  for (bool answer : {false, true}) {
    int asked = 0;
    size_t files_when_asked = 0;
    CreateSource s;
    CreateProblem p = read_source(
        path("many"),
        [&] {
          ++asked;
          files_when_asked = s.files.size();
          return answer;
        },
        s);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(files_when_asked, 1000u);
    // A no stops the reading with kStopped; a yes lets it go on to all 1001 files.
    EXPECT_EQ(p.error, answer ? CreateError::kOk : CreateError::kStopped);
    if (answer) {
      EXPECT_EQ(s.files.size(), 1001u);
    }
  }
  // Removing f11000 leaves exactly 1000 files, which is not enough to ask.
  fs::remove(dir_ + "/many/f11000");
  int asked = 0;
  CreateSource s;
  // The comma expression counts the call and still answers yes.
  EXPECT_FALSE(read_source(path("many"), [&] { return ++asked, true; }, s));
  EXPECT_EQ(asked, 0);
}

TEST(CreatePieceLength, ChoiceAndDefaultRule) {
  // The default (choice 0) picks the smallest power of two from 32 KiB up to a 4 MiB cap that is
  // strictly above a 1024th of the total; 32 MiB - 1 stays at 32768, while at exactly 32 MiB a
  // 1024th is 32768 itself, so the length doubles. Choice n otherwise gives 16384 << n, so 1, 3
  // and 8 give 32 KiB, 128 KiB and 4 MiB.
  constexpr uint64_t kMiB = 1024 * 1024;
  struct Case {
    int choice;
    uint64_t total;
    uint32_t expected;
  } cases[] = {
      {0, 100 * kMiB, 131072},  // 800 pieces
      {0, 10 * 1024 * kMiB, 4 * 1024 * 1024},
      {0, 20 * 1024, 32768},
      {0, 1, 32768},
      {0, 32 * kMiB - 1, 32768},
      {0, 32 * kMiB, 65536},  // not above a 1024th: doubles
      {0, uint64_t{1} << 39, 4 * 1024 * 1024},
      {1, 1 << 30, 32768},
      {3, 1, 131072},
      {8, 1, 4 * 1024 * 1024},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_piece_length(c.choice, c.total), c.expected) << c.choice << " " << c.total;
  }
  // The inverse mapping gives -1 for lengths no choice produces, both the 16 KiB below choice 1
  // and 96 KiB, which is not a power of two.
  EXPECT_EQ(piece_choice_for_length(32768), 1);
  EXPECT_EQ(piece_choice_for_length(4 * 1024 * 1024), 8);
  EXPECT_EQ(piece_choice_for_length(16384), -1);
  EXPECT_EQ(piece_choice_for_length(3 * 32768), -1);
}

TEST(CreateTrackers, TiersFromTheTrackerBox) {
  using Tiers = TrackerTiers;
  struct Case {
    std::u16string text;
    std::u16string announce;
    Tiers tiers;
  } cases[] = {
      {u"", u"", {}},
      {u"\n \n", u"", {}},
      {u"http://a/", u"http://a/", {}},
      {u"http://a/\n\n", u"http://a/", {}},
      {u"http://a/\nhttp://b/", u"http://a/", {{u"http://a/", u"http://b/"}}},
      {u"http://a/\n\nhttp://b/", u"http://a/", {{u"http://a/"}, {u"http://b/"}}},
      {u"http://a/\r\n\r\nhttp://b/\r\n", u"http://a/", {{u"http://a/"}, {u"http://b/"}}},
      {u"\n\n  http://a/ \n\n\n\thttp://b/\nhttp://c/\r", u"http://a/",
       {{u"http://a/"}, {u"http://b/", u"http://c/"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(wide_to_utf8(c.text));
    TrackerList t = parse_tracker_text(c.text);
    EXPECT_EQ(t.announce, c.announce);
    EXPECT_EQ(t.tiers, c.tiers);
  }
  // The prefix test ignores case and matches plain http only, so https and udp are refused.
  EXPECT_TRUE(tracker_text_starts_with_http(u"HTTP://tracker/announce"));
  EXPECT_FALSE(tracker_text_starts_with_http(u"udp://tracker:80"));
  EXPECT_FALSE(tracker_text_starts_with_http(u"https://tracker/announce"));
  EXPECT_FALSE(tracker_text_starts_with_http(u""));
}

class CreatePlanTest : public CreateSourceTest {
 protected:
  // resize_file extends the empty file without writing data, so even the 1 TiB file takes little
  // real space on filesystems with sparse files.
  void sparse(const std::string& rel, uint64_t size) {
    fs::path p = fs::path(dir_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).flush();
    fs::resize_file(p, size);
  }
};

TEST_F(CreatePlanTest, LimitsOfTheReaderAreRefusedBeforeHashing) {
  // 65535 pieces of 32 KiB is the largest size a fixed choice of 1 accepts.
  constexpr uint64_t kMaxAt32K = uint64_t{65535} * 32768;
  sparse("hundred.bin", 100 * 1024 * 1024);
  sparse("fits.bin", kMaxAt32K);
  sparse("over.bin", kMaxAt32K + 1);
  sparse("huge.bin", uint64_t{1} << 40);
  sparse("huge_minus_one.bin", (uint64_t{1} << 40) - 1);
  struct Case {
    std::string file;
    int choice;
    CreateError error;
    uint32_t pieces;
  } cases[] = {
      {"hundred.bin", 0, CreateError::kOk, 800},
      {"fits.bin", 1, CreateError::kOk, 65535},
      {"over.bin", 1, CreateError::kTooManyPieces, 0},
      {"over.bin", 0, CreateError::kOk, 1024},  // the default grows the pieces instead
      {"huge_minus_one.bin", 0, CreateError::kTooManyPieces, 0},  // 4 MiB pieces at most
      {"huge.bin", 0, CreateError::kTooLarge, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CreatePlan plan;
    CreateOptions o;
    o.piece_choice = c.choice;
    CreateProblem p = plan_creation(path(c.file), o, nullptr, plan);
    EXPECT_EQ(p.error, c.error) << wide_to_utf8(p.message);
    // The piece count is only meaningful when planning succeeded.
    if (!p) {
      EXPECT_EQ(plan.piece_count, c.pieces);
    }
  }
}

TEST_F(CreatePlanTest, MetainfoLargerThanTheReaderTakesIsRefused) {
  // Long paths in a deep folder make each file entry about 3.8 kB: 9000 of
  // them pass the 32 MiB a .torrent may have.
  std::string deep = "many";
  // Fourteen components of 250 characters each make the deep path.
  for (int i = 0; i < 14; ++i) deep += "/" + std::string(250, static_cast<char>('a' + i));
  fs::create_directories(dir_ + "/" + deep);
  const std::string stem(240, 'f');
  for (int i = 0; i < 9000; ++i) {
    // Only the first file holds a byte, which is enough to keep the source from being refused as
    // empty.
    std::ofstream(dir_ + "/" + deep + "/" + stem + std::to_string(10000 + i)) << (i == 0 ? "x" : "");
  }
  CreatePlan plan;
  CreateProblem p = plan_creation(path("many"), CreateOptions{}, nullptr, plan);
  EXPECT_EQ(p.error, CreateError::kMetainfoTooLarge);

  // Half as many fit.
  for (int i = 4500; i < 9000; ++i) fs::remove(dir_ + "/" + deep + "/" + stem + std::to_string(10000 + i));
  EXPECT_FALSE(plan_creation(path("many"), CreateOptions{}, nullptr, plan));
}

TEST_F(CreatePlanTest, RefusedOptions) {
  write("f.bin", 10);
  struct Case {
    std::u16string trackers;
    int choice;
    CreateError error;
  } cases[] = {
      {u"http://a/announce", 0, CreateError::kOk},
      {u"http://a/announce\n\nhttp://b /announce", 0, CreateError::kBadTrackerUrl},
      {u"http://a/\x7F", 0, CreateError::kBadTrackerUrl},
      {u"", 9, CreateError::kBadPieceSize},
      {u"", -1, CreateError::kBadPieceSize},
  };
  for (const auto& c : cases) {
    CreatePlan plan;
    CreateOptions o;
    o.trackers = c.trackers;
    o.piece_choice = c.choice;
    EXPECT_EQ(plan_creation(path("f.bin"), o, nullptr, plan).error, c.error) << wide_to_utf8(c.trackers);
  }
}

// The keys of the written file, as other programs will read them.
class CreateMetainfoTest : public CreatePlanTest {
 protected:
  BValue build(const std::string& source, CreateOptions o) {
    CreatePlan plan;
    EXPECT_FALSE(plan_creation(path(source), std::move(o), nullptr, plan));
    // Filler digests, 20 bytes per piece, and a fixed creation time, so only the planned keys are
    // under test.
    std::string digests(size_t{plan.piece_count} * 20, '\x5A');
    auto v = bdecode_whole(build_metainfo(plan, digests, 1700000000));
    EXPECT_TRUE(v);
    // When decoding fails the check above fails too, and an empty value comes back.
    return v ? *v : BValue();
  }
  static std::vector<std::string> keys(const BValue& d) {
    std::vector<std::string> out;
    // Keys in the order the decoded dictionary holds them.
    for (const auto& e : d.as_dict()) out.push_back(e.key);
    return out;
  }
};

TEST_F(CreateMetainfoTest, OptionalKeysOnlyWhenSet) {
  write("one.bin", 40000);
  BValue bare = build("one.bin", CreateOptions{});
  // No tracker, comment or private flag: none of their keys appear.
  EXPECT_EQ(keys(bare), (std::vector<std::string>{"created by", "creation date", "encoding", "info"}));
  const BValue& info = *bare.find("info");
  EXPECT_EQ(keys(info), (std::vector<std::string>{"length", "name", "piece length", "pieces"}));
  EXPECT_EQ(*bare.get_string("created by"), "Corvexia/" + std::string(kVersion));
  EXPECT_EQ(*bare.get_string("encoding"), "utf-8");
  EXPECT_EQ(bare.get_int64("creation date", 0), 1700000000);
  EXPECT_EQ(info.get_int64("length", 0), 40000);
  EXPECT_EQ(info.get_int64("piece length", 0), 32768);
  // 40000 bytes make two pieces at 32768, so 40 bytes of digests.
  EXPECT_EQ(info.get_string("pieces")->size(), 40u);

  CreateOptions o;
  o.trackers = u"http://a/\nhttp://b/\n\nhttp://c/";
  o.comment = u"caf\u00e9";
  o.is_private = true;
  BValue full = build("one.bin", o);
  EXPECT_EQ(keys(full), (std::vector<std::string>{"announce", "announce-list", "comment", "created by",
                                                  "creation date", "encoding", "info"}));
  EXPECT_EQ(full.find("info")->get_int64("private", 0), 1);
  EXPECT_EQ(*full.get_string("comment"), "caf\xC3\xA9");
  EXPECT_EQ(*full.get_string("announce"), "http://a/");
  // Two tiers in the announce list; the first URL is also the announce.
  EXPECT_EQ(bencode(*full.find("announce-list")), "ll9:http://a/9:http://b/el9:http://c/ee");

  // One tracker gives an announce and no announce list.
  o.trackers = u"http://only/";
  EXPECT_EQ(keys(build("one.bin", o)), (std::vector<std::string>{"announce", "comment", "created by",
                                                                 "creation date", "encoding", "info"}));
}

TEST_F(CreateMetainfoTest, NamesAreStandardUtf8) {
  // U+1F3B5 is a surrogate pair inside the program; other programs need
  // its one four-byte sequence, not two three-byte ones.
  write("\xF0\x9F\x8E\xB5 \xC3\xBC/sub/\xF0\x9F\x8E\xB5.bin", 5);
  write("\xF0\x9F\x8E\xB5 \xC3\xBC/empty", 0);
  BValue v = build("\xF0\x9F\x8E\xB5 \xC3\xBC", CreateOptions{});
  const BValue& info = *v.find("info");
  EXPECT_EQ(*info.get_string("name"), "\xF0\x9F\x8E\xB5 \xC3\xBC");
  // Files are sorted by path, so empty comes before sub, and each path is a list of its
  // components.
  EXPECT_EQ(bencode(*info.find("files")),
            "l"
            "d6:lengthi0e4:pathl5:emptyee"
            "d6:lengthi5e4:pathl3:sub8:\xF0\x9F\x8E\xB5.binee"
            "e");
}

}  // namespace
}  // namespace cx
