// The disk thread: all file input and output of the engine. Writes wait in a
// write queue and reach the disk in batches sorted by position; everything
// else runs in queue order, apart from hash and check jobs, which go to the
// hash pool (storage/hash_pool.h) and complete independently of this queue.
// Finished jobs go onto a lock-free completion stack that the engine tick
// drains.
//
// Threads: queue_job, run_completions, second_step and the setters are called
// on the engine thread (under the engine lock); the disk thread owns the open
// file handles and touches a layout's files only while it has jobs for it;
// the hashing threads own theirs only for the jobs they are running.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "storage/disk_job.h"
#include "storage/file_layout.h"
#include "storage/range_io.h"

namespace cx {

struct DiskSettings {
  int write_queue_kib = -1;  // diskio.write_queue_size; -1 follows the download rate
  bool coalesce_writes = false;
  int sleep_ms = 500;
  bool sparse_files = false;
  bool flush_files = true;
  // Hashing threads, read once at construction; 0 is one per core.
  int hash_threads = 0;
};

// Figures for tests and diagnostics.
struct DiskStats {
  uint64_t range_writes = 0;  // write calls of the range operation (a merged run is one)
};

// The next disk throughput estimate (bytes per second) from the last one and
// one second's work: the bytes written and the microseconds the write calls
// took, and whether a batch was still in progress. What the disk writes per
// second of writing is its speed whatever the download gives it to do; a
// second that wrote nothing while a batch was in progress (a stalled disk)
// counts as speed 0. The result is the mean of the old estimate and that
// speed, at least 20000; a second without writing leaves it alone.
uint32_t next_throughput_estimate(uint32_t old, uint64_t written, uint64_t write_micros, bool busy);

class DiskIo {
 public:
  explicit DiskIo(const DiskSettings& settings);
  // Stops the thread. Jobs that are still waiting, and finished ones whose
  // callbacks have not run, are freed without running their callbacks and
  // without touching their layouts, which may be gone by then. An owner that
  // needs its counts settled drains run_completions() first.
  ~DiskIo();
  DiskIo(const DiskIo&) = delete;
  DiskIo& operator=(const DiskIo&) = delete;

  // Called on the disk thread after each batch, so that whoever runs the
  // completions (the network thread, waiting for readiness) can wake at
  // once. Set it before start().
  void set_completion_signal(std::function<void()> signal);
  void start();
  // Lets the batch and the hash runs in progress finish and ends the threads.
  // Jobs still queued, and any queued later, complete with
  // kErrorOperationAborted on the next run_completions, unprocessed: queued
  // writes are lost unless a second_step(true) flushed them and the engine
  // waited for its jobs.
  void stop();
  void apply_settings(const DiskSettings& settings);
  // The global download rate, which sizes the automatic write-queue limit.
  void set_download_rate(uint32_t bytes_per_second);

  std::unique_ptr<DiskJob> create_job(DiskJobType type, FileLayout& layout, DiskCallback callback);
  void queue_job(std::unique_ptr<DiskJob> job);
  // Runs the callbacks of finished jobs. Returns how many ran.
  size_t run_completions();
  void second_step(bool shutting_down);
  void request_close(FileLayout& layout, int code);

  int overload_countdown() const { return overload_.load(std::memory_order_relaxed); }
  uint32_t throughput_estimate() const { return throughput_.load(std::memory_order_relaxed); }
  size_t write_queue_limit() const;
  // Bytes of writes waiting for the disk thread to take them.
  uint64_t queued_write_bytes() const;
  // Jobs (writes and the rest) waiting for the disk thread to take them.
  size_t queued_jobs() const;
  // True while the received blocks held for the disk (queued, and in the
  // batch being written) reach twice the write-queue limit (at least 8 MiB):
  // the disk is behind the network, and peers should not be asked for more
  // until it catches up, so that memory stays bounded.
  bool write_backlog() const;
  // True while the disk thread works on a batch (hashing does not count).
  bool busy() const;
  size_t hash_threads() const;
  DiskStats stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<int> overload_{0};
  std::atomic<uint32_t> throughput_{4096};
};

}  // namespace cx
