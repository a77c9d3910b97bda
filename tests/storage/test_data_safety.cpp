// What keeps a torrent's data safe on disk when things go wrong: a move cut
// short by a kill is found and finished at the next start, Delete Data
// leaves the user's own folders, a damaged part-file header is repaired and
// reported.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/text_encoding.h"
#include "platform/errors.h"
#include "storage/data_files.h"
#include "storage/file_handle_cache.h"
#include "storage/part_file.h"
#include "storage/range_io.h"
#include "storage_test_util.h"

namespace cx {
namespace {

namespace fs = std::filesystem;
using test::pattern;
using test::put;
using test::slurp;
using test::TempDir;

bool exists(const std::string& p) { return fs::exists(fs::symlink_status(p)); }

struct Sizes {
  uint64_t a, b, c;
};

// Three files in `base`/t: a, sub/b (under its incomplete name), c; made by
// the torrent (its folders noted as its own).
std::unique_ptr<FileLayout> torrent_at(const std::string& base, Sizes s, bool write) {
  std::vector<LayoutFile> files = test::files_of({{"a.bin", s.a}, {"sub/b.bin", s.b}, {"c.bin", s.c}});
  files[1].has_suffix = true;
  auto l = std::make_unique<FileLayout>(decode_utf8(base + "/t"), u"t", true, std::move(files), 16384,
                                        static_cast<uint32_t>((s.a + s.b + s.c + 16383) / 16384));
  l->set_created_folders({u"", u"sub"});
  if (write) {
    put(base + "/t/a.bin", pattern(s.a, 1));
    put(base + "/t/sub/b.bin.!cx", pattern(s.b, 2));
    put(base + "/t/c.bin", pattern(s.c, 3));
  }
  return l;
}

void expect_whole_at(const std::string& base, Sizes s) {
  EXPECT_EQ(slurp(base + "/t/a.bin"), pattern(s.a, 1));
  EXPECT_EQ(slurp(base + "/t/sub/b.bin.!cx"), pattern(s.b, 2));
  EXPECT_EQ(slurp(base + "/t/c.bin"), pattern(s.c, 3));
  for (const char* f : {"/t/a.bin.!cxcopy", "/t/sub/b.bin.!cx.!cxcopy", "/t/c.bin.!cxcopy"}) {
    EXPECT_FALSE(exists(base + f)) << f;
  }
}

TEST(MoveRecord, AMoveStoppedAtAnyPointIsFoundAndFinishedAtTheNextStart) {
  const Sizes s{5000, 7000, 3000};
  struct Case {
    const char* name;
    // Leaves the data as a run killed at that point of a move from
    // `old`/t to `dest`/t would.
    void (*cut)(const std::string& old, const std::string& dest, Sizes s);
  };
  const Case cases[] = {
      {"before anything moved", [](const std::string&, const std::string&, Sizes) {}},
      {"after the folder's rename",
       [](const std::string& old, const std::string& dest, Sizes) {
         fs::create_directories(dest);
         fs::rename(old + "/t", dest + "/t");
       }},
      {"during a copy (its source still whole)",
       [](const std::string& old, const std::string& dest, Sizes s) {
         put(dest + "/t/a.bin", pattern(s.a, 1));
         fs::remove(old + "/t/a.bin");
         put(dest + "/t/sub/b.bin.!cx.!cxcopy", pattern(s.b, 2).substr(0, 1000));
       }},
      {"after a copy's source went, before its naming",
       [](const std::string& old, const std::string& dest, Sizes s) {
         put(dest + "/t/sub/b.bin.!cx.!cxcopy", pattern(s.b, 2));
         fs::remove(old + "/t/sub/b.bin.!cx");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string old = dir.file("old"), dest = dir.file("dest");
    auto first = torrent_at(old, s, true);
    // The record a move writes before it starts.
    put(encode_utf8(move_record_path(*first)), dest + "/t");
    c.cut(old, dest, s);

    // The next start: the layout as resume.dat describes it, at the old place.
    auto next = torrent_at(old, s, false);
    ASSERT_TRUE(recover_interrupted_move(*next));
    EXPECT_EQ(next->save_path(), decode_utf8(dest + "/t"));
    expect_whole_at(dest, s);
    EXPECT_FALSE(exists(old + "/t"));
    // The record stays until resume.dat names the new place.
    EXPECT_EQ(next->move_record(), decode_utf8(old + "/t.!cxmoving"));
    EXPECT_TRUE(exists(old + "/t.!cxmoving"));
  }
  TempDir dir;
  auto none = torrent_at(dir.file("x"), s, true);
  EXPECT_FALSE(recover_interrupted_move(*none));
}

TEST(MoveRecord, AFailedMoveTakesItsRecordAlongWhenEverythingIsBack) {
  TempDir dir;
  const Sizes s{5000, 7000, 3000};
  auto l = torrent_at(dir.str(), s, true);
  put(dir.file("dest/t/sub/b.bin.!cx"), "someone else's");
  EXPECT_EQ(move_data(*l, decode_utf8(dir.file("dest/t"))), kErrorFileExists);
  expect_whole_at(dir.str(), s);
  EXPECT_FALSE(exists(dir.file("t.!cxmoving")));
  EXPECT_TRUE(l->move_record().empty());
}

// A folder on another file system than `dir`, when the machine has one.
std::string other_file_system(const TempDir& dir) {
  struct stat a {}, b {};
  if (::stat(dir.str().c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return "";
  char tmpl[] = "/dev/shm/cx-kill-XXXXXX";
  return mkdtemp(tmpl) ? tmpl : "";
}

TEST(MoveRecord, AChildKilledMidCopyLeavesDataTheNextStartFinds) {
  const Sizes s{6 << 20, 9 << 20, 5 << 20};
  const uint64_t total = s.a + s.b + s.c;
  for (double fraction : {0.1, 0.45, 0.8}) {
    SCOPED_TRACE(fraction);
    TempDir dir;
    const std::string other = other_file_system(dir);
    if (other.empty()) GTEST_SKIP() << "no second file system to copy across";
    torrent_at(dir.str(), s, true);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child moves the data and is killed once `fraction` of it is
      // copied: no clean-up of any kind runs.
      auto l = torrent_at(dir.str(), s, false);
      std::thread killer([&] {
        while (l->move_done_bytes.load() < static_cast<uint64_t>(fraction * static_cast<double>(total))) {
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        ::kill(::getpid(), SIGKILL);
      });
      killer.detach();
      move_data(*l, decode_utf8(other + "/t"));
      ::pause();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Killed once `fraction` was copied. The signal can land late on a
    // loaded machine (the last files may be done and the old folder gone by
    // then); either way the next start must find all of the data.

    auto next = torrent_at(dir.str(), s, false);
    ASSERT_TRUE(recover_interrupted_move(*next));
    EXPECT_EQ(next->save_path(), decode_utf8(other + "/t"));
    expect_whole_at(other, s);
    EXPECT_FALSE(exists(dir.file("t")));
    fs::remove_all(other);
  }
}

TEST(DeleteData, OnlyFoldersTheTorrentMadeAreRemoved) {
  struct Case {
    const char* name;
    std::vector<std::string> there_before;  // folders of the user's, relative to the temp dir
    std::vector<std::string> left;          // folders still there after Delete Data
  };
  const Case cases[] = {
      {"all made by the download", {}, {}},
      {"the user's empty folder as the save folder", {"t"}, {"t"}},
      {"the user's subfolder inside", {"t", "t/sub"}, {"t", "t/sub"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string& f : c.there_before) fs::create_directories(dir.file(f));
    auto l = torrent_at(dir.str(), {100, 200, 300}, false);
    l->set_created_folders({});
    l->files()[1].has_suffix = false;
    // The download writes every file, making the folders it needs.
    {
      FileHandleCache cache;
      std::string data = pattern(600);
      ASSERT_EQ(range_operation(cache, *l, RangeMode::kWrite, 0, 600, data.data(), nullptr), kErrorNone);
    }
    delete_data(*l);
    EXPECT_FALSE(exists(dir.file("t/a.bin")));
    EXPECT_FALSE(exists(dir.file("t/sub/b.bin")));
    for (const char* f : {"t", "t/sub"}) {
      const bool kept = std::find(c.left.begin(), c.left.end(), f) != c.left.end();
      EXPECT_EQ(exists(dir.file(f)), kept) << f;
    }
  }
}

TEST(PartFile, ADamagedHeaderIsRepairedAndReportedAsInvalidData) {
  TempDir dir;
  constexpr uint64_t kUnit = kPartFileUnit;
  // b is skipped and lies in units 1 and 2: its bytes go to the part file.
  FileLayout l = test::make_layout(dir.wide() + u"/t", {{"a", kUnit}, {"b", 2 * kUnit}, {"c", kUnit}});
  l.files()[1].priority = kPrioritySkip;
  std::string data = pattern(2 * kUnit, 4);
  {
    FileHandleCache cache;
    ASSERT_EQ(range_operation(cache, l, RangeMode::kWrite, kUnit, 2 * kUnit, data.data(), nullptr), kErrorNone);
  }
  const std::string part = encode_utf8(part_file_path(l));
  ASSERT_FALSE(exists(dir.file("t/b")));
  // Unit 1 keeps its slot; unit 2's entry points past the end, unit 3's
  // repeats unit 1's slot.
  auto entry = [&](uint64_t unit) {
    std::ifstream in(part, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(unit * 4));
    uint32_t v = 0;
    in.read(reinterpret_cast<char*>(&v), 4);
    return v;
  };
  auto set_entry = [&](uint64_t unit, uint32_t v) {
    std::fstream f(part, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(unit * 4));
    f.write(reinterpret_cast<const char*>(&v), 4);
  };
  const uint32_t kept = entry(1);
  ASSERT_NE(kept, 0u);
  set_entry(2, 99);
  set_entry(3, kept);

  for (bool writing : {false, true}) {
    SCOPED_TRACE(writing);
    FileHandleCache cache;
    std::string back(kUnit, 'x');
    const RangeMode mode = writing ? RangeMode::kWrite : RangeMode::kRead;
    EXPECT_EQ(range_operation(cache, l, mode, kUnit, kUnit, back.data(), nullptr), kErrorInvalidData);
    EXPECT_EQ(entry(1), kept);
    EXPECT_EQ(entry(2), 0u);
    EXPECT_EQ(entry(3), 0u);
    set_entry(2, 99);  // damaged again for the next round
  }
  set_entry(2, 0);
  // Repaired: the unit that kept its slot reads back; the others are gone.
  FileHandleCache cache;
  std::string back(kUnit, 'x');
  ASSERT_EQ(range_operation(cache, l, RangeMode::kRead, kUnit, kUnit, back.data(), nullptr), kErrorNone);
  EXPECT_EQ(back, data.substr(0, kUnit));
  EXPECT_EQ(range_operation(cache, l, RangeMode::kRead, 2 * kUnit, kUnit, back.data(), nullptr), kErrorNotFound);
}

}  // namespace
}  // namespace cx
