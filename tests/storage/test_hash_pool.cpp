/*
 * Tests the hash pool, which reads piece ranges from a layout's files and computes their SHA-1,
 * both through DiskIo and directly. Each job carries its piece index in extra[0], and completions
 * come back through DiskIo::run_completions or a CompletionStack. The tests check that every piece
 * completes once with the right digest and that no descriptor stays open afterwards. They also
 * check that stopping finishes the run in progress but aborts queued jobs with
 * kErrorOperationAborted. HeldSignal parks the pool's single worker inside its completion signal,
 * so jobs submitted meanwhile are surely still queued when the stop begins.
 */
#include "storage/hash_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/sha1.h"
#include "platform/errors.h"
#include "storage/disk_io.h"
#include "storage_test_util.h"

namespace cx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// How many descriptors of this process point at `path`.
int open_descriptors(const std::string& path) {
  int n = 0;
  std::error_code ec;
  // Each entry of /proc/self/fd is a symlink to what that descriptor refers to. If the directory
  // cannot be read, ec is set and the count stays 0. A descriptor that fails read_symlink is not
  // counted.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(entry.path(), link_ec) == path) ++n;
  }
  return n;
}

template <class Done>
bool drain_until(DiskIo& io, Done done) {
  // 20000 rounds of at least 1 ms give roughly 20 seconds before giving up. done is tested right
  // after run_completions, so callbacks delivered in that round count.
  for (int i = 0; i < 20000; ++i) {
    io.run_completions();
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(HashPoolTest, EveryPieceCompletesOnceWithItsDigestAndNoHandleLeftOpen) {
  struct Case {
    int threads;
    uint32_t piece_length;
  };
  // Small pieces make runs of several jobs; big ones a run each. The files
  // are of odd sizes so that pieces straddle them.
  const Case cases[] = {{1, 16384}, {2, 16384}, {2, 1 << 20}, {4, 65536}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, pieces of " << c.piece_length);
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // The files total 4000010 bytes. With 16384-byte pieces that makes 245 pieces, the last one
    // 2314 bytes, and piece 61 holds the end of a, all of b and the start of c. With 1 << 20 it
    // makes 4 pieces.
    const std::vector<std::pair<std::string, uint64_t>> files = {{"a", 1000003}, {"b", 7}, {"sub/c", 3 * 1000 * 1000}};
    std::string data;
    for (size_t i = 0; i < files.size(); ++i) {
      std::string part = test::pattern(files[i].second, static_cast<unsigned>(i + 5));
      test::put(dir.file(files[i].first), part);
      data += part;
    }
    FileLayout l = test::make_layout(dir.wide(), files, c.piece_length);

    DiskSettings s;
    s.sleep_ms = 0;
    s.hash_threads = c.threads;
    DiskIo io(s);
    ASSERT_EQ(io.hash_threads(), static_cast<size_t>(c.threads));
    io.start();
    std::vector<uint32_t> order;
    std::map<uint32_t, Sha1Digest> digests;
    for (uint32_t piece = 0; piece < l.piece_count(); ++piece) {
      // Odd pieces go as kHash and even ones as kCheck, so both job types pass through the same
      // pool.
      const auto type = piece % 2 ? DiskJobType::kHash : DiskJobType::kCheck;
      auto job = io.create_job(type, l, [&](DiskJob& j) {
        EXPECT_EQ(j.result, kErrorNone);
        // The piece is taken from extra[0] because, with several threads, completions need not
        // arrive in queue order.
        order.push_back(static_cast<uint32_t>(j.extra[0]));
        digests[static_cast<uint32_t>(j.extra[0])] = j.sha1.final();
      });
      job->offset = l.piece_offset(piece);
      job->length = l.piece_size(piece);
      job->extra[0] = piece;
      io.queue_job(std::move(job));
    }
    ASSERT_TRUE(drain_until(io, [&] { return order.size() >= l.piece_count(); }));
    EXPECT_EQ(order.size(), l.piece_count());
    // The layout's outstanding_jobs count is back to 0 once every job has completed.
    EXPECT_EQ(l.outstanding_jobs.load(), 0);
    // Whoever got the last completion may close or delete the files at once.
    for (const auto& f : files) EXPECT_EQ(open_descriptors(dir.file(f.first)), 0) << f.first;
    ASSERT_EQ(digests.size(), l.piece_count());
    for (uint32_t piece = 0; piece < l.piece_count(); ++piece) {
      const std::string_view expected(data.data() + l.piece_offset(piece), l.piece_size(piece));
      EXPECT_EQ(digests[piece], sha1(expected)) << "piece " << piece;
    }
    // Only a single thread promises queue order. With more threads, only the set of pieces and
    // their digests is checked.
    if (c.threads == 1) {
      for (uint32_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i) << "one thread keeps the queue order";
    }
  }
}

// Holds the only worker after it pushed its first run, so that everything
// submitted meanwhile is still queued when stop() comes.
class HeldSignal {
 public:
  // Runs on the worker as the pool's completion signal. It marks entered, wakes wait_entered, then
  // blocks until release(). The predicate also covers a release() that came first.
  void operator()() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return released_; });
  }
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    // Returns false after 10 seconds, so a worker that never arrives fails the assertion instead
    // of hanging the test.
    return cv_.wait_for(lock, 10s, [this] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool released_ = false;
};

TEST(HashPoolTest, StopLetsTheRunInProgressFinishAndAbortsWhatIsQueued) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string data = test::pattern(20 * 16384);
  test::put(dir.file("f"), data);
  FileLayout l = test::make_layout(dir.wide(), {{"f", data.size()}});

  CompletionStack done;
  // With one worker, holding it in the signal stops all hashing.
  HashPool pool(done, 1);
  HeldSignal held;
  pool.set_completion_signal([&] { held(); });
  auto job_for = [&](uint32_t piece) {
    auto job = std::make_unique<DiskJob>();
    job->type = DiskJobType::kCheck;
    job->layout = &l;
    job->offset = l.piece_offset(piece);
    job->length = l.piece_size(piece);
    job->extra[0] = piece;
    return job;
  };
  pool.submit(job_for(0));
  // Piece 0 is queued before start, so the worker takes it and then blocks in the signal. Pieces 1
  // to 19 are submitted only after that and stay queued.
  pool.start();
  ASSERT_TRUE(held.wait_entered());
  for (uint32_t piece = 1; piece < 20; ++piece) pool.submit(job_for(piece));

  // stop() waits for the held worker, which only release() lets go, so stop must run on its own
  // thread or the test would deadlock.
  std::thread stopper([&] { pool.stop(); });
  // A submission that completes at once, aborted, shows the stop has begun;
  // the held worker cannot take anything before it is released.
  std::vector<std::unique_ptr<DiskJob>> finished;
  bool stopping = false;
  for (int i = 0; i < 10000 && !stopping; ++i) {
    // The probes reuse index 19, so they and the real piece 19 are counted together and kept apart
    // from pieces 1 to 18.
    pool.submit(job_for(19));
    for (auto& j : done.take_all()) {
      stopping |= j->extra[0] == 19 && j->result == kErrorOperationAborted;
      finished.push_back(std::move(j));
    }
    if (!stopping) std::this_thread::sleep_for(1ms);
  }
  // Release comes only after the stop is seen to have begun, so the queued pieces must be aborted
  // rather than hashed.
  held.release();
  stopper.join();
  ASSERT_TRUE(stopping);
  for (auto& j : done.take_all()) finished.push_back(std::move(j));

  std::map<uint32_t, int> results;
  size_t probes = 0;
  for (const auto& j : finished) {
    if (j->extra[0] == 19) {
      ++probes;  // the probes and the real piece 19 all count here
      EXPECT_EQ(j->result, kErrorOperationAborted);
      continue;
    }
    // emplace fails on a second entry for a piece, which catches a job completed twice.
    EXPECT_TRUE(results.emplace(static_cast<uint32_t>(j->extra[0]), j->result).second) << "twice: " << j->extra[0];
    if (j->extra[0] == 0) {
      EXPECT_EQ(j->result, kErrorNone);
      EXPECT_EQ(j->sha1.final(), sha1(std::string_view(data).substr(0, 16384)));
    }
  }
  // Pieces 0 to 18 appear once each: 0 hashed, 1 to 18 aborted.
  EXPECT_EQ(results.size(), 19u);
  for (uint32_t piece = 1; piece < 19; ++piece) EXPECT_EQ(results[piece], kErrorOperationAborted) << piece;
  // At least two entries carry index 19: the real queued piece 19 and the probe that showed the
  // stop had begun.
  EXPECT_GE(probes, 2u);

  // After the stop nothing is queued any more.
  pool.submit(job_for(3));
  // After stop has returned, submit completes the job as aborted at once, so take_all finds it
  // without waiting.
  auto late = done.take_all();
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0]->result, kErrorOperationAborted);
}

TEST(HashPoolTest, DiskStopBeforeStartAbortsQueuedHashes) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  test::put(dir.file("f"), test::pattern(16384));
  FileLayout l = test::make_layout(dir.wide(), {{"f", 16384}});
  // io is never started, so stop() finds all three hash jobs still queued and aborts them.
  DiskIo io(DiskSettings{});
  std::vector<int> results;
  for (int i = 0; i < 3; ++i) {
    auto job = io.create_job(DiskJobType::kHash, l, [&](DiskJob& j) { results.push_back(j.result); });
    job->length = 16384;
    io.queue_job(std::move(job));
  }
  io.stop();
  // run_completions returns how many callbacks it ran, one per queued job.
  EXPECT_EQ(io.run_completions(), 3u);
  EXPECT_EQ(results, std::vector<int>(3, kErrorOperationAborted));
  EXPECT_EQ(l.outstanding_jobs.load(), 0);
}

}  // namespace
}  // namespace cx
