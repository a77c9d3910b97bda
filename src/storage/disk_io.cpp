#include "storage/disk_io.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <vector>

#include "platform/errors.h"
#include "storage/completion_stack.h"
#include "storage/disk_worker.h"
#include "storage/hash_pool.h"

namespace cx {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kMinAutoWriteQueue = 1 * kMiB;
constexpr uint64_t kMaxAutoWriteQueue = 20 * kMiB;
// Past this much queued while the disk is still busy, the disk cannot keep
// up with the download.
constexpr uint64_t kOverloadFloor = 2 * kMiB;
constexpr int kOverloadSeconds = 20;
constexpr int kLastWriteSeconds = 5;
constexpr int kFirstWriteSeconds = 30;
constexpr uint32_t kMinThroughput = 20000;
// Received blocks held for the disk (queued and in the batch being written)
// count as a backlog from twice the write-queue limit, and never below this.
constexpr uint64_t kMinBacklog = 8 * kMiB;

using JobList = std::vector<std::unique_ptr<DiskJob>>;

}  // namespace

struct DiskIo::Impl {
  explicit Impl(const DiskSettings& s)
      : settings(s), worker(completions), hashers(completions, static_cast<size_t>(std::max(s.hash_threads, 0))) {}

  void run();
  uint64_t limit_locked() const;
  void wake_locked() {
    wake = true;
    cv.notify_one();
  }

  mutable std::mutex mutex;
  std::condition_variable cv;
  // Guarded by `mutex`.
  JobList general;
  JobList writes;
  uint64_t queued_bytes = 0;
  uint64_t batch_bytes = 0;  // of the writes in the batch being processed
  bool flush = false;
  int since_last_write = kLastWriteSeconds;
  int since_first_write = kFirstWriteSeconds;
  bool wake = false;  // the thread's event: reset when the thread takes it
  bool stopped = false;  // for good: later jobs complete at once, aborted
  DiskSettings settings;
  uint32_t download_rate = 0;

  std::atomic<bool> busy{false};
  CompletionStack completions;
  std::function<void()> completion_signal;  // set before start; read by the thread
  DiskWorker worker;  // disk thread only, apart from its counters
  HashPool hashers;
  std::thread thread;
};

uint64_t DiskIo::Impl::limit_locked() const {
  // Any negative size means automatic, not only -1: a negative number of
  // KiB has no other sensible reading.
  if (settings.write_queue_kib >= 0) return static_cast<uint64_t>(settings.write_queue_kib) * 1024;
  return std::clamp<uint64_t>(uint64_t{download_rate} * 10, kMinAutoWriteQueue, kMaxAutoWriteQueue);
}

void DiskIo::Impl::run() {
  std::unique_lock lock(mutex);
  for (;;) {
    cv.wait(lock, [this] { return wake || stopped; });
    if (stopped) return;
    wake = false;
    JobList batch = std::move(general);
    general.clear();
    if (flush && !writes.empty()) {
      std::move(writes.begin(), writes.end(), std::back_inserter(batch));
      writes.clear();
      batch_bytes = queued_bytes;
      queued_bytes = 0;
    }
    flush = false;
    if (batch.empty()) continue;
    const DiskSettings s = settings;
    busy.store(true, std::memory_order_relaxed);
    lock.unlock();

    const auto start = std::chrono::steady_clock::now();
    worker.process(std::move(batch), s);
    if (completion_signal) completion_signal();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

    lock.lock();
    batch_bytes = 0;
    busy.store(false, std::memory_order_relaxed);
    // A pause between batches lets writes gather into larger batches. Reads
    // do not wait for it: a peer's block requests would otherwise be served
    // two batches a second, which caps a connection's upload rate. Nor do
    // writes that filled the queue to its limit: the batch cannot grow any
    // more, and waiting would cap the download at one queue per pause.
    // Hashing runs on the hash pool and is not held up either.
    const auto pause = std::chrono::milliseconds(s.sleep_ms) - took;
    if (pause.count() > 0) cv.wait_for(lock, pause, [this] { return stopped || !general.empty() || flush; });
  }
}

uint32_t next_throughput_estimate(uint32_t old, uint64_t written, uint64_t write_micros, bool busy) {
  if (written == 0 && !busy) return old;
  // The written bytes per wall-clock second would follow the download
  // instead of the disk: under the overload cap the download is held to the
  // estimate, the disk then writes no more than that, and the estimate could
  // never rise again. Very short write times are taken as a millisecond, so
  // one quick write does not promise an endless speed.
  constexpr uint64_t kMinMicros = 1000;
  const uint64_t speed = written == 0 ? 0 : written * 1'000'000 / std::max(write_micros, kMinMicros);
  const uint64_t estimate = old / 2 + speed / 2;
  return static_cast<uint32_t>(std::clamp<uint64_t>(estimate, kMinThroughput, UINT32_MAX));
}

DiskIo::DiskIo(const DiskSettings& settings) : impl_(std::make_unique<Impl>(settings)) {}

DiskIo::~DiskIo() {
  stop();
  // Completions nobody ran are dropped without touching their layouts: the
  // owners of those layouts may already be gone. Owners that outlive the disk
  // layer drain run_completions() before destroying it.
  impl_->completions.take_all();
}

void DiskIo::set_completion_signal(std::function<void()> signal) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->thread.joinable()) return;
  impl_->hashers.set_completion_signal(signal);
  impl_->completion_signal = std::move(signal);
}

void DiskIo::start() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->thread.joinable() || impl_->stopped) return;
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
  impl_->hashers.start();
  // Jobs queued before the start are waiting for a signal that was given
  // to nobody.
  if (!impl_->general.empty() || impl_->flush) impl_->wake_locked();
}

void DiskIo::stop() {
  JobList left;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->cv.notify_one();
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->hashers.stop();
  {
    std::lock_guard lock(impl_->mutex);
    left = std::move(impl_->general);
    std::move(impl_->writes.begin(), impl_->writes.end(), std::back_inserter(left));
    impl_->general.clear();
    impl_->writes.clear();
    impl_->queued_bytes = 0;
    impl_->flush = false;
  }
  for (auto& job : left) {
    job->result = kErrorOperationAborted;
    impl_->completions.push(std::move(job));
  }
  // The thread is gone, so its handles can be closed from here.
  impl_->worker.files().close_all();
}

void DiskIo::apply_settings(const DiskSettings& settings) {
  std::lock_guard lock(impl_->mutex);
  impl_->settings = settings;
}

void DiskIo::set_download_rate(uint32_t bytes_per_second) {
  std::lock_guard lock(impl_->mutex);
  impl_->download_rate = bytes_per_second;
}

std::unique_ptr<DiskJob> DiskIo::create_job(DiskJobType type, FileLayout& layout, DiskCallback callback) {
  auto job = std::make_unique<DiskJob>();
  job->type = type;
  job->layout = &layout;
  job->callback = std::move(callback);
  layout.outstanding_jobs.fetch_add(1, std::memory_order_acq_rel);
  return job;
}

void DiskIo::queue_job(std::unique_ptr<DiskJob> job) {
  if (!job) return;
  Impl& d = *impl_;
  if (job->type == DiskJobType::kHash || job->type == DiskJobType::kCheck) {
    d.hashers.submit(std::move(job));
    return;
  }
  std::unique_lock lock(d.mutex);
  if (d.stopped) {
    lock.unlock();
    job->result = kErrorOperationAborted;
    d.completions.push(std::move(job));
    return;
  }
  if (job->type == DiskJobType::kWrite) {
    d.since_last_write = kLastWriteSeconds;
    if (d.writes.empty()) d.since_first_write = kFirstWriteSeconds;
    d.queued_bytes += static_cast<uint64_t>(std::max<int64_t>(job->length, 0));
    d.writes.push_back(std::move(job));
    const uint64_t limit = d.limit_locked();
    // Below the limit the write waits for the timers or for more company.
    if (d.queued_bytes < limit) return;
    d.flush = true;
    if (d.busy.load(std::memory_order_relaxed) && d.queued_bytes >= std::max(limit / 2, kOverloadFloor)) {
      overload_.store(kOverloadSeconds, std::memory_order_relaxed);
    }
  } else {
    if (job->type == DiskJobType::kMove || (job->type == DiskJobType::kClose && job->length == -1)) d.flush = true;
    d.general.push_back(std::move(job));
  }
  d.wake_locked();
}

size_t DiskIo::run_completions() {
  auto jobs = impl_->completions.take_all();
  for (auto& job : jobs) {
    FileLayout* layout = job->layout;
    if (job->callback) job->callback(*job);
    // Only after the callback: until then the job still counts, so whoever
    // waits for a layout's jobs to end cannot free it under the callback.
    if (layout != nullptr) layout->outstanding_jobs.fetch_sub(1, std::memory_order_acq_rel);
    job.reset();
  }
  return jobs.size();
}

void DiskIo::second_step(bool shutting_down) {
  Impl& d = *impl_;
  const uint64_t written = d.worker.written_bytes.exchange(0, std::memory_order_relaxed);
  const uint64_t micros = d.worker.write_micros.exchange(0, std::memory_order_relaxed);
  const bool busy = d.busy.load(std::memory_order_relaxed);
  throughput_.store(next_throughput_estimate(throughput_.load(std::memory_order_relaxed), written, micros, busy),
                    std::memory_order_relaxed);
  if (int left = overload_.load(std::memory_order_relaxed); !busy && left > 0) {
    overload_.store(left - 1, std::memory_order_relaxed);
  }

  std::lock_guard lock(d.mutex);
  if (d.writes.empty()) return;
  --d.since_last_write;
  --d.since_first_write;
  if (d.since_last_write < 0 || d.since_first_write < 0 || shutting_down) {
    d.flush = true;
    d.wake_locked();
  }
}

void DiskIo::request_close(FileLayout& layout, int code) {
  auto job = create_job(DiskJobType::kClose, layout, nullptr);
  job->length = code;
  queue_job(std::move(job));
}

size_t DiskIo::write_queue_limit() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<size_t>(impl_->limit_locked());
}

bool DiskIo::write_backlog() const {
  std::lock_guard lock(impl_->mutex);
  const uint64_t held = impl_->queued_bytes + impl_->batch_bytes;
  return held >= std::max<uint64_t>(2 * impl_->limit_locked(), kMinBacklog);
}

size_t DiskIo::queued_jobs() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->general.size() + impl_->writes.size();
}

uint64_t DiskIo::queued_write_bytes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->queued_bytes;
}

bool DiskIo::busy() const { return impl_->busy.load(std::memory_order_relaxed); }

size_t DiskIo::hash_threads() const { return impl_->hashers.thread_count(); }

DiskStats DiskIo::stats() const {
  DiskStats s;
  s.range_writes = impl_->worker.range_writes.load(std::memory_order_relaxed);
  return s;
}

}  // namespace cx
