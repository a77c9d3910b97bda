#include "storage/hash_pool.h"

#include <algorithm>

#include "foundation/sha1.h"
#include "platform/errors.h"
#include "storage/compact_io.h"
#include "storage/file_handle_cache.h"
#include "storage/file_layout.h"
#include "storage/range_io.h"

namespace cx {
namespace {

// A run shares one set of open handles. Small pieces are cheap to hash next
// to an open and a close per file, so a worker takes a few of them at once;
// a big piece is a run on its own, which keeps every worker busy on a
// creation's pipeline of large pieces.
constexpr size_t kRunJobs = 8;
constexpr uint64_t kRunBytes = 1024 * 1024;
// A run touches a few files at most; the cache bound is only a backstop.
constexpr size_t kRunHandles = 16;

int hash_job(FileHandleCache& files, DiskJob& job) {
  if (job.layout == nullptr || job.length < 0) return kErrorInvalidParameter;
  // A check reads the position itself; a hash reads the piece wherever the
  // piece map put it.
  if (job.type == DiskJobType::kCheck) {
    const FileLayout& l = *job.layout;
    const uint32_t last = l.piece_count() == 0 ? 0 : l.piece_count() - 1;
    const uint64_t prefix = l.piece_size(last);
    const auto length = static_cast<uint64_t>(job.length);
    if (job.offset < l.piece_offset(last) && prefix < length) {
      if (int e = range_operation(files, l, RangeMode::kHash, job.offset, prefix, nullptr, &job.sha1)) return e;
      Sha1 copy = job.sha1;
      job.prefix_digest = copy.final();
      job.has_prefix_digest = true;
      return range_operation(files, l, RangeMode::kHash, job.offset + prefix, length - prefix, nullptr, &job.sha1);
    }
    return range_operation(files, l, RangeMode::kHash, job.offset, length, nullptr, &job.sha1);
  }
  return compact_range(files, *job.layout, RangeMode::kHash, job.offset, static_cast<uint64_t>(job.length), nullptr,
                       &job.sha1);
}

}  // namespace

size_t HashPool::default_thread_count() {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxHashThreads);
}

HashPool::HashPool(CompletionStack& done, size_t threads)
    : done_(done), thread_count_(threads == 0 ? default_thread_count() : std::min(threads, kMaxHashThreads)) {}

HashPool::~HashPool() { stop(); }

void HashPool::set_completion_signal(std::function<void()> signal) {
  std::lock_guard lock(mutex_);
  if (!started_) signal_ = std::move(signal);
}

void HashPool::start() {
  std::lock_guard lock(mutex_);
  if (started_ || stopped_) return;
  started_ = true;
  threads_.reserve(thread_count_);
  for (size_t i = 0; i < thread_count_; ++i) threads_.emplace_back([this] { work(); });
}

void HashPool::submit(std::unique_ptr<DiskJob> job) {
  if (!job) return;
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) {
      queue_.push_back(std::move(job));
      cv_.notify_one();
      return;
    }
  }
  job->result = kErrorOperationAborted;
  done_.push(std::move(job));
}

void HashPool::stop() {
  std::deque<std::unique_ptr<DiskJob>> left;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    cv_.notify_all();
  }
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  {
    std::lock_guard lock(mutex_);
    left.swap(queue_);
  }
  for (auto& job : left) {
    job->result = kErrorOperationAborted;
    done_.push(std::move(job));
  }
}

std::vector<std::unique_ptr<DiskJob>> HashPool::take_run() {
  std::vector<std::unique_ptr<DiskJob>> run;
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
  if (stopped_) return run;
  uint64_t bytes = 0;
  while (!queue_.empty() && run.size() < kRunJobs && bytes < kRunBytes) {
    bytes += static_cast<uint64_t>(std::max<int64_t>(queue_.front()->length, 0));
    run.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  // What is left is another worker's to take.
  if (!queue_.empty()) cv_.notify_one();
  return run;
}

void HashPool::work() {
  for (;;) {
    std::vector<std::unique_ptr<DiskJob>> run = take_run();
    if (run.empty()) return;
    {
      FileHandleCache files(kRunHandles);
      for (auto& job : run) job->result = hash_job(files, *job);
    }  // closed here, before any callback can see the jobs
    for (auto& job : run) done_.push(std::move(job));
    if (signal_) signal_();
  }
}

}  // namespace cx
