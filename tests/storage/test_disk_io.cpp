#include "storage/disk_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/errors.h"
#include "storage_test_util.h"

namespace cx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;
constexpr uint64_t kBlock = 16 * kKiB;

DiskSettings quick_settings() {
  DiskSettings s;
  s.sleep_ms = 0;  // no pause between batches: tests wait for results, not time
  return s;
}

// Runs completions until `done` holds. Bounded, so that a stuck disk thread
// fails the test instead of hanging it.
template <class Done>
bool drain_until(DiskIo& io, Done done) {
  for (int i = 0; i < 10000; ++i) {
    io.run_completions();
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

template <class Condition>
bool wait_for(Condition c) {
  for (int i = 0; i < 10000 && !c(); ++i) std::this_thread::sleep_for(1ms);
  return c();
}

class DiskIoTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  // Queues a write whose result lands in `results_`.
  void queue_write(DiskIo& io, FileLayout& l, uint64_t offset, std::string data) {
    auto job = io.create_job(DiskJobType::kWrite, l, [this](DiskJob& j) { results_.push_back(j.result); });
    job->offset = offset;
    job->length = static_cast<int64_t>(data.size());
    job->buffer = std::move(data);
    io.queue_job(std::move(job));
  }
  bool wait_results(DiskIo& io, size_t n) {
    return drain_until(io, [&] { return results_.size() >= n; });
  }

  TempDir dir_;
  std::vector<int> results_;
};

TEST_F(DiskIoTest, AutomaticWriteQueueLimitFollowsTheDownloadRate) {
  struct Case {
    int kib;
    uint32_t rate;
    size_t limit;
  };
  const Case cases[] = {
      {-1, 0, 1 * kMiB},
      {-1, 50 * 1024, 1 * kMiB},
      {-1, 1024 * 1024, 10 * kMiB},
      {-1, 5 * 1024 * 1024, 20 * kMiB},
      {256, 5 * 1024 * 1024, 256 * kKiB},
  };
  for (const Case& c : cases) {
    DiskSettings s;
    s.write_queue_kib = c.kib;
    DiskIo io(s);
    io.set_download_rate(c.rate);
    EXPECT_EQ(io.write_queue_limit(), c.limit) << c.kib << " KiB at " << c.rate << " B/s";
  }
}

TEST_F(DiskIoTest, WritesWaitBelowTheLimitAndGoAtIt) {
  DiskSettings s = quick_settings();
  s.write_queue_kib = 32;
  DiskIo io(s);
  io.start();
  FileLayout l = test::make_layout(dir_.wide(), {{"f", 4 * kBlock}});
  queue_write(io, l, 0, test::pattern(kBlock));
  EXPECT_EQ(io.queued_write_bytes(), kBlock);
  EXPECT_EQ(io.run_completions(), 0u);
  queue_write(io, l, kBlock, test::pattern(kBlock));
  ASSERT_TRUE(wait_results(io, 2));
  EXPECT_EQ(results_, (std::vector<int>{0, 0}));
  EXPECT_EQ(io.queued_write_bytes(), 0u);
}

TEST_F(DiskIoTest, WritesAtTheLimitDoNotWaitOutThePauseBetweenBatches) {
  DiskSettings s = quick_settings();
  s.sleep_ms = 60000;  // a pause no test run waits out
  s.write_queue_kib = 32;
  DiskIo io(s);
  io.start();
  FileLayout l = test::make_layout(dir_.wide(), {{"f", 4 * kBlock}});
  // A read makes a batch; the pause after it begins.
  auto read = io.create_job(DiskJobType::kRead, l, [this](DiskJob& j) { results_.push_back(j.result); });
  read->length = kBlock;
  io.queue_job(std::move(read));
  ASSERT_TRUE(wait_results(io, 1));
  EXPECT_EQ(results_[0], kErrorFileNotFound);
  queue_write(io, l, 0, test::pattern(kBlock));
  queue_write(io, l, kBlock, test::pattern(kBlock));
  ASSERT_TRUE(wait_results(io, 3));
  EXPECT_EQ(results_, (std::vector<int>{kErrorFileNotFound, kErrorNone, kErrorNone}));
}

TEST_F(DiskIoTest, SingleWriteGoesOutAfterTheFiveSecondTimer) {
  DiskSettings s = quick_settings();
  s.write_queue_kib = 1 << 20;
  DiskIo io(s);
  io.start();
  FileLayout l = test::make_layout(dir_.wide(), {{"f", kBlock}});
  const std::string data = test::pattern(kBlock);
  queue_write(io, l, 0, data);
  for (int second = 1; second <= 5; ++second) {
    io.second_step(false);
    // The thread takes writes only together with clearing the queued bytes.
    EXPECT_EQ(io.queued_write_bytes(), kBlock) << "second " << second;
  }
  EXPECT_EQ(io.run_completions(), 0u);
  EXPECT_FALSE(fs::exists(dir_.file("f")));

  io.second_step(false);
  ASSERT_TRUE(wait_results(io, 1));
  EXPECT_EQ(results_[0], kErrorNone);
  EXPECT_TRUE(test::slurp(dir_.file("f")) == data);
}

TEST_F(DiskIoTest, SteadyWritesGoOutAfterTheThirtySecondTimer) {
  DiskSettings s = quick_settings();
  s.write_queue_kib = 1 << 20;
  DiskIo io(s);
  io.start();
  FileLayout l = test::make_layout(dir_.wide(), {{"f", 64 * kBlock}});
  queue_write(io, l, 0, test::pattern(kBlock));
  // A write every second keeps the five-second timer from ever running out.
  for (int second = 1; second <= 30; ++second) {
    queue_write(io, l, second * kBlock, test::pattern(kBlock));
    io.second_step(false);
  }
  EXPECT_EQ(io.queued_write_bytes(), 31 * kBlock);
  EXPECT_EQ(io.run_completions(), 0u);

  queue_write(io, l, 31 * kBlock, test::pattern(kBlock));
  io.second_step(false);
  ASSERT_TRUE(wait_results(io, 32));
  EXPECT_EQ(results_, std::vector<int>(32, kErrorNone));
}

TEST_F(DiskIoTest, ContiguousWritesAreCoalescedWhenEnabled) {
  struct Case {
    bool coalesce;
    std::vector<uint64_t> offsets;  // in queue order
    uint64_t range_writes;
  };
  const Case cases[] = {
      {false, {2 * kBlock, 0, kBlock}, 3},
      {true, {2 * kBlock, 0, kBlock}, 1},
      {true, {0, kBlock, 3 * kBlock}, 2},  // a gap ends the run
  };
  for (const Case& c : cases) {
    DiskSettings s = quick_settings();
    s.write_queue_kib = 1 << 20;
    s.coalesce_writes = c.coalesce;
    DiskIo io(s);
    io.start();
    TempDir dir;
    FileLayout l = test::make_layout(dir.wide(), {{"a", kBlock + 100}, {"b", 4 * kBlock}});
    results_.clear();
    std::string expected(5 * kBlock + 100, '\0');
    for (uint64_t offset : c.offsets) {
      std::string block = test::pattern(kBlock, static_cast<unsigned>(offset + 1));
      expected.replace(offset, kBlock, block);
      queue_write(io, l, offset, std::move(block));
    }
    io.second_step(true);
    ASSERT_TRUE(wait_results(io, c.offsets.size()));
    EXPECT_EQ(results_, std::vector<int>(c.offsets.size(), kErrorNone));
    EXPECT_EQ(io.stats().range_writes, c.range_writes) << "coalesce " << c.coalesce;
    EXPECT_TRUE(test::slurp(dir.file("a")) + test::slurp(dir.file("b")) == expected) << "coalesce " << c.coalesce;
  }
}

TEST_F(DiskIoTest, HashJobDigestsWhatWasWritten) {
  DiskIo io(quick_settings());
  io.start();
  FileLayout l = test::make_layout(dir_.wide(), {{"a", 10000}, {"b", 30000}});
  const std::string data = test::pattern(40000, 3);
  queue_write(io, l, 0, data);
  io.second_step(true);
  ASSERT_TRUE(wait_results(io, 1));
  ASSERT_EQ(results_[0], kErrorNone);

  std::optional<Sha1Digest> digest;
  auto job = io.create_job(DiskJobType::kHash, l, [&](DiskJob& j) {
    EXPECT_EQ(j.result, kErrorNone);
    digest = j.sha1.final();
  });
  job->offset = l.piece_offset(1);
  job->length = l.piece_size(1);
  io.queue_job(std::move(job));
  ASSERT_TRUE(drain_until(io, [&] { return digest.has_value(); }));
  EXPECT_EQ(*digest, sha1(std::string_view(data).substr(16384, 16384)));
}

TEST_F(DiskIoTest, DataJobsOnMissingOrShortData) {
  FileLayout l = test::make_layout(dir_.wide(), {{"gone", kBlock}, {"short", kBlock}});
  test::put(dir_.file("short"), std::string(100, 's'));
  struct Case {
    DiskJobType type;
    uint64_t offset;
    int expected;
  };
  const Case cases[] = {
      {DiskJobType::kRead, 0, kErrorFileNotFound},
      {DiskJobType::kCheck, 0, kErrorFileNotFound},
      {DiskJobType::kHash, 0, kErrorFileNotFound},
      {DiskJobType::kRead, kBlock, kErrorNotFound},
      {DiskJobType::kCheck, kBlock, kErrorNotFound},
  };
  DiskIo io(quick_settings());
  io.start();
  for (const Case& c : cases) {
    auto job = io.create_job(c.type, l, [this](DiskJob& j) { results_.push_back(j.result); });
    job->offset = c.offset;
    job->length = kBlock;
    io.queue_job(std::move(job));
  }
  ASSERT_TRUE(wait_results(io, std::size(cases)));
  // One batch sorts them by offset; compare as sets of outcomes per offset.
  std::vector<int> expected;
  for (const Case& c : cases) expected.push_back(c.expected);
  std::sort(expected.begin(), expected.end());
  std::sort(results_.begin(), results_.end());
  EXPECT_EQ(results_, expected);
  EXPECT_FALSE(fs::exists(dir_.file("gone")));
}

TEST_F(DiskIoTest, ReadKeepsTheHeaderRoomInFront) {
  DiskIo io(quick_settings());
  io.start();
  FileLayout l = test::make_layout(dir_.wide(), {{"f", 1000}});
  const std::string data = test::pattern(1000);
  test::put(dir_.file("f"), data);
  std::string got;
  auto job = io.create_job(DiskJobType::kRead, l, [&](DiskJob& j) {
    EXPECT_EQ(j.result, kErrorNone);
    got = j.buffer;
  });
  job->offset = 200;
  job->length = 300;
  job->header_room = 13;
  job->buffer = "HEADER-BYTES!";
  io.queue_job(std::move(job));
  ASSERT_TRUE(drain_until(io, [&] { return !got.empty(); }));
  EXPECT_EQ(got, "HEADER-BYTES!" + data.substr(200, 300));
}

TEST_F(DiskIoTest, MalformedJobsFailWithoutTouchingFiles) {
  DiskIo io(quick_settings());
  io.start();
  FileLayout l = test::make_layout(dir_.wide(), {{"f", 1000}});
  auto make = [&](DiskJobType type, uint64_t offset, int64_t length) {
    auto job = io.create_job(type, l, [this](DiskJob& j) { results_.push_back(j.result); });
    job->offset = offset;
    job->length = length;
    return job;
  };
  auto short_buffer = make(DiskJobType::kWrite, 0, 100);
  short_buffer->buffer = "only a few bytes";
  io.queue_job(std::move(short_buffer));
  io.queue_job(make(DiskJobType::kRead, 900, 101));      // past the end
  io.queue_job(make(DiskJobType::kRead, 0, -5));         // negative length
  io.queue_job(make(DiskJobType::kClose, 0, 1));         // no file 1
  io.second_step(true);
  ASSERT_TRUE(wait_results(io, 4));
  EXPECT_EQ(results_, std::vector<int>(4, kErrorInvalidParameter));
  EXPECT_FALSE(fs::exists(dir_.file("f")));
}

TEST_F(DiskIoTest, OutstandingJobsCoverCreationToTheEndOfTheCallback) {
  DiskIo io(quick_settings());
  io.start();
  FileLayout l = test::make_layout(dir_.wide(), {{"f", 100}});
  int seen_in_callback = -1;
  auto job = io.create_job(DiskJobType::kRead, l, [&](DiskJob&) { seen_in_callback = l.outstanding_jobs.load(); });
  job->length = 10;
  EXPECT_EQ(l.outstanding_jobs.load(), 1);
  io.request_close(l, -2);
  EXPECT_EQ(l.outstanding_jobs.load(), 2);
  io.queue_job(std::move(job));
  ASSERT_TRUE(drain_until(io, [&] { return l.outstanding_jobs.load() == 0; }));
  EXPECT_GE(seen_in_callback, 1);
}

TEST_F(DiskIoTest, CloseAllFlushesQueuedWritesFirst) {
  DiskSettings s = quick_settings();
  s.write_queue_kib = 1 << 20;
  DiskIo io(s);
  io.start();
  FileLayout l = test::make_layout(dir_.wide(), {{"f", kBlock}});
  std::vector<DiskJobType> order;
  auto write = io.create_job(DiskJobType::kWrite, l, [&](DiskJob& j) { order.push_back(j.type); });
  write->length = kBlock;
  write->buffer = test::pattern(kBlock);
  io.queue_job(std::move(write));
  auto close = io.create_job(DiskJobType::kClose, l, [&](DiskJob& j) {
    EXPECT_EQ(j.result, kErrorNone);
    order.push_back(j.type);
  });
  close->length = -1;
  io.queue_job(std::move(close));
  ASSERT_TRUE(drain_until(io, [&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<DiskJobType>{DiskJobType::kWrite, DiskJobType::kClose}));
  EXPECT_EQ(io.queued_write_bytes(), 0u);
}

TEST_F(DiskIoTest, PreallocateSizesEveryFileNotSkipped) {
  DiskIo io(quick_settings());
  io.start();
  FileLayout l = test::make_layout(dir_.wide(), {{"a", 3 * kMiB}, {"skipped", 1000}, {"sub/empty", 0}});
  l.files()[1].priority = kPrioritySkip;
  int result = -1;
  io.queue_job(io.create_job(DiskJobType::kPreallocate, l, [&](DiskJob& j) { result = j.result; }));
  ASSERT_TRUE(drain_until(io, [&] { return result != -1; }));
  EXPECT_EQ(result, kErrorNone);
  EXPECT_EQ(fs::file_size(dir_.file("a")), 3 * kMiB);
  EXPECT_FALSE(fs::exists(dir_.file("skipped")));
  EXPECT_EQ(fs::file_size(dir_.file("sub/empty")), 0u);
  // Without sparse files the blocks are reserved, where the file system can.
  struct stat st;
  ASSERT_EQ(stat(dir_.file("a").c_str(), &st), 0);
  if (st.st_blocks > 0) {
    EXPECT_GE(static_cast<uint64_t>(st.st_blocks) * 512, 3 * kMiB);
  }
}

TEST_F(DiskIoTest, JobsQueuedBeforeStartRunOnceStarted) {
  DiskIo io(quick_settings());
  FileLayout l = test::make_layout(dir_.wide(), {{"f", 100}});
  auto job = io.create_job(DiskJobType::kRead, l, [this](DiskJob& j) { results_.push_back(j.result); });
  job->length = 100;
  io.queue_job(std::move(job));
  io.start();
  ASSERT_TRUE(wait_results(io, 1));
  EXPECT_EQ(results_[0], kErrorFileNotFound);
}

TEST_F(DiskIoTest, StopAbortsWhatIsStillQueued) {
  DiskSettings s = quick_settings();
  s.write_queue_kib = 1 << 20;
  DiskIo io(s);
  io.start();
  FileLayout l = test::make_layout(dir_.wide(), {{"f", kBlock}});
  queue_write(io, l, 0, test::pattern(kBlock));  // waits in the write queue
  io.stop();
  queue_write(io, l, 0, test::pattern(kBlock));  // after the stop
  EXPECT_EQ(io.run_completions(), 2u);
  EXPECT_EQ(results_, std::vector<int>(2, kErrorOperationAborted));
  EXPECT_EQ(l.outstanding_jobs.load(), 0);
  EXPECT_FALSE(fs::exists(dir_.file("f")));
}

TEST_F(DiskIoTest, DestructionDropsJobsWithoutTouchingTheirLayouts) {
  // The layout goes first, as when the engine is torn down before the disk
  // layer: the unrun job must not reach back into it (ASan watches).
  bool called = false;
  {
    DiskIo io(quick_settings());
    {
      FileLayout l = test::make_layout(dir_.wide(), {{"f", 100}});
      auto job = io.create_job(DiskJobType::kRead, l, [&](DiskJob&) { called = true; });
      job->length = 100;
      io.queue_job(std::move(job));
      EXPECT_EQ(l.outstanding_jobs.load(), 1);
    }
  }
  EXPECT_FALSE(called);
}

// Holds the disk thread inside a batch: reading a FIFO blocks in open()
// until somebody opens the other end.
class FifoGate {
 public:
  explicit FifoGate(const std::string& path) : path_(path) { ok_ = mkfifo(path.c_str(), 0600) == 0; }
  bool ok() const { return ok_; }
  bool release() {
    for (int i = 0; i < 10000; ++i) {
      int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) return ::close(fd) == 0;
      if (errno != ENXIO) return false;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

 private:
  std::string path_;
  bool ok_ = false;
};

TEST_F(DiskIoTest, BusyDiskRaisesOverloadAndMeasuresThroughput) {
  FifoGate gate(dir_.file("gate"));
  ASSERT_TRUE(gate.ok());
  FileLayout gate_layout = test::make_layout(dir_.wide(), {{"gate", kBlock}});
  FileLayout l = test::make_layout(dir_.wide(), {{"data", 4 * kMiB}});
  DiskIo io(quick_settings());  // automatic limit, no download: 1 MiB
  io.start();

  // At the limit while idle: written at once, no overload.
  queue_write(io, l, 0, test::pattern(kMiB));
  ASSERT_TRUE(wait_results(io, 1));
  ASSERT_TRUE(wait_for([&] { return !io.busy(); }));
  EXPECT_EQ(io.overload_countdown(), 0);

  int gate_result = 0;
  auto hold = io.create_job(DiskJobType::kRead, gate_layout, [&](DiskJob& j) { gate_result = j.result; });
  hold->length = kBlock;
  io.queue_job(std::move(hold));
  ASSERT_TRUE(wait_for([&] { return io.busy(); }));

  // Over the limit while busy, but below 2 MiB: still no overload.
  queue_write(io, l, kMiB, test::pattern(kMiB));
  EXPECT_EQ(io.overload_countdown(), 0);
  queue_write(io, l, 2 * kMiB, test::pattern(kMiB));
  EXPECT_EQ(io.overload_countdown(), 20);

  // The second that wrote the first MiB measures at least a MiB per second
  // (the write took less than a second); busy seconds without a write halve
  // the estimate down to 20000; the countdown holds.
  io.second_step(false);
  uint32_t e = io.throughput_estimate();
  EXPECT_GE(e, 4096u / 2 + kMiB / 2);
  while (e > 20000) {
    io.second_step(false);
    EXPECT_EQ(io.throughput_estimate(), std::max<uint32_t>(e / 2, 20000));
    e = io.throughput_estimate();
  }
  EXPECT_EQ(io.overload_countdown(), 20);

  ASSERT_TRUE(gate.release());
  ASSERT_TRUE(wait_results(io, 3));
  EXPECT_EQ(results_, std::vector<int>(3, kErrorNone));
  EXPECT_NE(gate_result, kErrorNone);  // a FIFO cannot be read at a position
  ASSERT_TRUE(wait_for([&] { return !io.busy(); }));

  // Idle seconds count the overload down; the one in which the held writes
  // reached the disk still counts them, the next leaves the estimate alone.
  io.second_step(false);
  const uint32_t after = io.throughput_estimate();
  EXPECT_GE(after, 20000u / 2 + kMiB);
  io.second_step(false);
  EXPECT_EQ(io.overload_countdown(), 18);
  EXPECT_EQ(io.throughput_estimate(), after);
}

TEST_F(DiskIoTest, BlocksHeldForABusyDiskBecomeABacklogAtTwiceTheLimit) {
  FifoGate gate(dir_.file("gate"));
  ASSERT_TRUE(gate.ok());
  FileLayout gate_layout = test::make_layout(dir_.wide(), {{"gate", kBlock}});
  FileLayout l = test::make_layout(dir_.wide(), {{"data", 9 * kMiB}});
  DiskIo io(quick_settings());  // automatic limit, no download: 1 MiB, so the 8 MiB floor applies
  io.start();
  auto hold = io.create_job(DiskJobType::kRead, gate_layout, nullptr);
  hold->length = kBlock;
  io.queue_job(std::move(hold));
  ASSERT_TRUE(wait_for([&] { return io.busy(); }));
  for (uint64_t i = 0; i < 7; ++i) queue_write(io, l, i * kMiB, test::pattern(kMiB));
  EXPECT_FALSE(io.write_backlog());
  queue_write(io, l, 7 * kMiB, test::pattern(kMiB));
  EXPECT_TRUE(io.write_backlog());
  ASSERT_TRUE(gate.release());
  // Taken into the next batch the blocks still count until they are written.
  ASSERT_TRUE(wait_results(io, 8));
  ASSERT_TRUE(wait_for([&] { return !io.busy(); }));
  EXPECT_FALSE(io.write_backlog());
}

TEST(DiskThroughputEstimate, FollowsTheDiskSpeedNotTheDownload) {
  struct Case {
    uint32_t old;
    uint64_t written, micros;
    bool busy;
    uint32_t want;
  } cases[] = {
      {4096, 0, 0, false, 4096},                         // no writing, idle: unchanged
      {1'000'000, 0, 0, true, 500'000},                  // a stalled batch counts as speed 0
      {30'000, 0, 0, true, 20'000},                      // never below the floor
      {20'000, 20'000'000, 1'000'000, true, 10'010'000},  // writing all second: bytes per second
      // A download held to 20 kB/s by the cap, written in 0.1 ms (taken as
      // 1 ms): the estimate rises to what the disk can do.
      {20'000, 20'000, 100, false, 10'010'000},
      {100'000'000, 50'000'000, 250'000, false, 150'000'000},  // 200 MB/s for a quarter second
      {4'000'000'000u, 8'000'000'000, 1'000'000, true, UINT32_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_throughput_estimate(c.old, c.written, c.micros, c.busy), c.want)
        << c.old << " " << c.written << " " << c.micros;
  }
}

}  // namespace
}  // namespace cx
