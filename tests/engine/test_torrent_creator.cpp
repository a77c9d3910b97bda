// Creating a torrent through the disk thread: hashing, its failures and
// cancels, and seeding the result at once.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

#include "engine/create_metainfo.h"
#include "engine/torrent_creator.h"
#include "engine/torrent_fixture.h"
#include "foundation/paths.h"
#include "platform/errors.h"

namespace cx {
namespace {

namespace fs = std::filesystem;
using testing_support::TorrentFixture;

// Piece choice 1 selects 32 KiB pieces whatever the total size (the piece-length test in the
// source tests maps choice 1 to 32768), and k32K is that length, used to cut the expected digests.
constexpr int kChoice32K = 1;
constexpr uint32_t k32K = 32768;

// Hashing tests against the fixture's real disk thread, with files under dir_ and the fixture's
// pump() driving completions.
class TorrentCreatorTest : public TorrentFixture {
 protected:
  // Random files under dir_/root; returns their concatenation.
  std::string write_files(const std::string& root, const std::vector<std::pair<std::string, size_t>>& files) {
    // The seed depends only on how many files are listed, so the same list writes the same bytes
    // on every run; four files, for example, seed 31 * 4 + 7 = 131.
    Mt19937 rng;
    rng.init_genrand(static_cast<uint32_t>(files.size() * 31 + 7));
    std::string all;
    for (const auto& [rel, size] : files) {
      std::string data(size, '\0');
      for (char& c : data) c = static_cast<char>(rng.next());
      fs::path p = fs::path(dir_) / root / rel;
      fs::create_directories(p.parent_path());
      // Binary mode keeps the random bytes unchanged, and the stream creates the file even when
      // size is 0, which is how "b/empty" comes to exist.
      std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
      // The concatenation follows the order of the list, not the creator's name order; the two
      // agree in the first test only because the file that moves, b/empty, adds no bytes.
      all += data;
    }
    return all;
  }

  // Hashes every piece_length slice; substr clamps the last one, so 140001 bytes at 32768 give
  // five digests, the last over 8929 bytes, and empty input gives an empty string.
  static std::string digests_of(std::string_view all, uint32_t piece_length) {
    std::string out;
    for (size_t at = 0; at < all.size(); at += piece_length) {
      Sha1Digest d = sha1(all.substr(at, piece_length));
      out.append(reinterpret_cast<const char*>(d.data()), d.size());
    }
    return out;
  }

  // Plans a creation of dir_/source with the given piece choice and tracker text; a refusal fails
  // the test with the planner's message.
  CreatePlan plan(const std::string& source, int choice = kChoice32K, std::u16string trackers = {}) {
    CreateOptions o;
    o.piece_choice = choice;
    o.trackers = std::move(trackers);
    CreatePlan p;
    CreateProblem problem = plan_creation(decode_utf8(dir_ + "/" + source), o, nullptr, p);
    EXPECT_FALSE(problem) << wide_to_utf8(problem.message);
    return p;
  }

  // Issues the first reads and then lets pump() run completions until the creator reports done;
  // the result is pump()'s verdict on that condition.
  bool hash(TorrentCreator& c) {
    c.start();
    return pump([&] { return c.done(); });
  }
};

TEST_F(TorrentCreatorTest, DigestsCoverEveryPieceAcrossFileBoundaries) {
  const std::string all =
      write_files("set", {{"a.bin", 40000}, {"b/empty", 0}, {"b/c.bin", 100000}, {"d.bin", 1}});
  // A blank line in the tracker text starts a new tier, so t1 and t2 share the first tier and t3
  // sits alone in the second.
  TorrentCreator c(disk_, plan("set", kChoice32K, u"http://t1/a\nhttp://t2/a\n\nhttp://t3/a"));
  ASSERT_TRUE(hash(c));
  ASSERT_EQ(c.status(), 0);
  EXPECT_EQ(c.progress_percent(), 100u);
  // Every byte is counted, and the zero-length file adds nothing: 40000 + 100000 + 1 = 140001.
  EXPECT_EQ(c.bytes_hashed(), all.size());
  EXPECT_EQ(c.digests(), digests_of(all, k32K));

  // Read back as any torrent would be.
  Metainfo m;
  // The creation time is passed in, not read from a clock, so the date in the metainfo can be
  // compared exactly.
  ASSERT_EQ(read_metainfo(c.metainfo(1700000000), m), MetainfoError::kOk);
  EXPECT_EQ(m.name, u"set");
  EXPECT_FALSE(m.single_file);
  EXPECT_EQ(m.piece_length, k32K);
  // 140001 bytes at 32768 per piece round up to five pieces.
  EXPECT_EQ(m.piece_count, 5u);
  EXPECT_EQ(m.piece_hashes, digests_of(all, k32K));
  std::vector<std::pair<std::u16string, uint64_t>> files;
  for (const auto& f : m.files) files.emplace_back(f.path, f.length);
  // The files come back in name order, so b/c.bin precedes b/empty even though b/empty was written
  // first.
  EXPECT_EQ(files, (std::vector<std::pair<std::u16string, uint64_t>>{
                       {u"a.bin", 40000}, {u"b/c.bin", 100000}, {u"b/empty", 0}, {u"d.bin", 1}}));
  EXPECT_EQ(m.trackers, (TrackerTiers{{u"http://t1/a", u"http://t2/a"}, {u"http://t3/a"}}));
  EXPECT_EQ(m.creation_date, 1700000000u);
}

TEST_F(TorrentCreatorTest, AtMostSixtyFourReadsAreOutstanding) {
  // 200 pieces of 32 KiB minus 5 bytes: 200 pieces whose last one is 5 bytes short.
  const std::string all = write_files("big", {{"f.bin", 200 * k32K - 5}});
  TorrentCreator c(disk_, plan("big/f.bin"));
  c.start();
  // Completions only run in the tick, so the first window is exactly full.
  EXPECT_EQ(c.issued(), 64u);
  EXPECT_EQ(c.outstanding(), 64);
  EXPECT_EQ(c.progress_percent(), 0u);
  int most = 0;
  uint32_t last_progress = 0;
  bool progress_went_back = false;
  ASSERT_TRUE(pump([&] {
    most = std::max(most, c.outstanding());
    // Records whether progress ever fell below its previous sample while completions arrived.
    progress_went_back |= c.progress_percent() < last_progress;
    last_progress = c.progress_percent();
    return c.done();
  }));
  EXPECT_LE(most, 64);
  EXPECT_FALSE(progress_went_back);
  EXPECT_EQ(c.status(), 0);
  // One read per piece: 200 reads for 200 pieces.
  EXPECT_EQ(c.issued(), 200u);
  EXPECT_EQ(c.digests(), digests_of(all, k32K));
}

TEST_F(TorrentCreatorTest, ReadErrorStopsTheCreation) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> damage;
    int status;
  } cases[] = {
      {"shortened", [](const std::string& p) { fs::resize_file(p, 100 * k32K); }, kErrorNotFound},
      {"removed", [](const std::string& p) { fs::remove(p); }, kErrorFileNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_files("gone", {{"f.bin", 200 * k32K}});
    TorrentCreator creator(disk_, plan("gone/f.bin"));
    // The damage comes after planning and before hashing starts, so only the reads notice it.
    c.damage(dir_ + "/gone/f.bin");
    ASSERT_TRUE(hash(creator));
    EXPECT_EQ(creator.status(), c.status);
    EXPECT_LT(creator.issued(), 200u);  // nothing more was asked for after the error
    // hash_problem() is static and gives the same text whichever read error stopped the creation.
    EXPECT_EQ(TorrentCreator::hash_problem().message, u"There was an error computing the hash.");
  }
}

TEST_F(TorrentCreatorTest, CancelAndCloseStopIssuingAndSettle) {
  write_files("stop", {{"f.bin", 200 * k32K}});
  for (int how : {TorrentCreator::kCancelled, TorrentCreator::kClosed}) {
    TorrentCreator c(disk_, plan("stop/f.bin"));
    c.start();
    // Both are called right after start(), while the first 64 reads are still in flight.
    how == TorrentCreator::kCancelled ? c.cancel() : c.close();
    EXPECT_FALSE(c.done());  // the jobs in flight still have to come back
    ASSERT_TRUE(pump([&] { return c.done(); }));
    EXPECT_EQ(c.status(), how);
    // Still 64 issued: neither cancel() nor close() lets another read go out, and the reads in
    // flight only settle.
    EXPECT_EQ(c.issued(), 64u);
    EXPECT_EQ(c.outstanding(), 0);
  }
}

TEST_F(TorrentCreatorTest, DestroyedWhileHashingTakesItsJobsBack) {
  write_files("drop", {{"f.bin", 200 * k32K}});
  auto c = std::make_unique<TorrentCreator>(disk_, plan("drop/f.bin"));
  c->start();
  // The creator is destroyed while its first reads are still out.
  c.reset();
  // Nothing of it is left for a later tick to call back into.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The sleep gives the disk thread time to finish those reads; a count of 0 shows that no
  // completion was queued to call back into the freed creator.
  EXPECT_EQ(disk_.run_completions(), 0u);
}

TEST_F(TorrentCreatorTest, NewTorrentSeedsAtOnceFromItsSource) {
  write_files("multi", {{"x/1.bin", 50000}, {"2.bin", 30000}});
  // An empty root puts single.iso directly under dir_.
  write_files("", {{"single.iso", 70000}});
  struct Case {
    std::string source;
    std::u16string save_path;
  } cases[] = {
      {"multi", decode_utf8(dir_ + "/multi")},
      {"single.iso", decode_utf8(dir_)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.source);
    // Choice 0 applies the default rule for the piece length.
    TorrentCreator c(disk_, plan(k.source, 0, u"http://t/a"));
    ASSERT_TRUE(hash(c));
    ASSERT_EQ(c.status(), 0);
    const std::string bytes = c.metainfo(clock_.unix_seconds());
    const std::u16string torrent_path = decode_utf8(dir_ + "/" + k.source + ".torrent");
    // write_torrent_file returns a problem that tests false on success.
    ASSERT_FALSE(write_torrent_file(torrent_path, bytes));

    CreateProblem problem;
    Torrent* t = start_seeding(manager_, c.plan(), bytes, torrent_path, TorrentDefaults{}, clock_.unix_seconds(),
                               &problem);
    ASSERT_NE(t, nullptr) << wide_to_utf8(problem.message);
    EXPECT_TRUE(t->complete());
    EXPECT_TRUE(t->has(state::kRunning));
    EXPECT_FALSE(t->has(state::kChecking));
    EXPECT_EQ(t->status_text(), u"Seeding [F]");
    EXPECT_EQ(t->layout().save_path(), k.save_path);
    EXPECT_EQ(t->torrent_file_path, torrent_path);

    // The data it claims is really where it looks for it.
    manager_.stop(*t);
    manager_.recheck(*t);
    ASSERT_TRUE(check_done(*t));
    EXPECT_EQ(t->have_count(), t->piece_count());

    // A second start of the same plan is refused and nothing is added; the time of 0 plays no part
    // in that refusal.
    EXPECT_EQ(start_seeding(manager_, c.plan(), bytes, torrent_path, TorrentDefaults{}, 0, &problem), nullptr);
    EXPECT_EQ(problem.error, CreateError::kAlreadyAdded);
  }
  // One torrent per case, none from the refused second starts.
  EXPECT_EQ(manager_.torrents().size(), 2u);
}

TEST_F(TorrentCreatorTest, UnwritableTorrentFileIsReported) {
  const std::u16string target = decode_utf8(dir_ + "/no/such/folder/x.torrent");
  CreateProblem p = write_torrent_file(target, "d4:infodee");
  EXPECT_EQ(p.error, CreateError::kSaveFailed);
  EXPECT_EQ(p.message, u"Unable to save to '" + target + u"'.");
}

// A full disk (here the file-size limit, which fails the write the same way)
// or a kill in the middle of the write must not leave a truncated .torrent
// under the chosen name: a rerun would refuse it as already there.
TEST_F(TorrentCreatorTest, AFailedWriteLeavesNothingUnderTheName) {
  // 64 KiB is well above the 4096-byte file-size limit set below.
  const std::u16string target = decode_utf8(dir_ + "/big.torrent");
  const std::string bytes(64 * 1024, 'x');
  {
    // Lowers the soft file-size limit and ignores SIGXFSZ for the duration of the scope; SIGXFSZ
    // would otherwise end the process, so ignoring it makes the oversized write fail instead. The
    // handler member is initialised, and the signal ignored, before the constructor body lowers
    // the limit.
    struct FileSizeLimit {
      rlimit saved{};
      void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
      FileSizeLimit() {
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        // Only the soft limit changes, so the destructor can raise it back to the saved value.
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
      }
      ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, handler);
      }
    } limit;
    // The limit is restored when this scope ends, before the checks below write again.
    EXPECT_EQ(write_torrent_file(target, bytes).error, CreateError::kSaveFailed);
  }
  EXPECT_FALSE(fs::exists(dir_ + "/big.torrent"));
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename());
  // No temporary file is left behind either; the message, and with it left.front(), is only
  // evaluated when the check fails, so left is never empty there.
  EXPECT_TRUE(left.empty()) << left.front();

  // The rerun writes it; without leave to replace, a file that is there stays.
  ASSERT_FALSE(write_torrent_file(target, bytes, /*replace=*/false));
  EXPECT_EQ(fs::file_size(dir_ + "/big.torrent"), bytes.size());
  // A file already there is kept with replace false: the write fails and the size stays 65536.
  EXPECT_EQ(write_torrent_file(target, "d4:infodee", /*replace=*/false).error, CreateError::kSaveFailed);
  EXPECT_EQ(fs::file_size(dir_ + "/big.torrent"), bytes.size());
  ASSERT_FALSE(write_torrent_file(target, "d4:infodee"));
  // Replacing is the default, and "d4:infodee" is 10 bytes.
  EXPECT_EQ(fs::file_size(dir_ + "/big.torrent"), 10u);
}

}  // namespace
}  // namespace cx
