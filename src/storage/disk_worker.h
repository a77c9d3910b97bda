// What the disk thread does with a batch of jobs: data jobs sorted by
// position so the disk sees them in file order, the rest in queue order.
// Hash and check jobs never get here; the hash pool runs them.
// Runs on the disk thread only, apart from the counters.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/completion_stack.h"
#include "storage/disk_io.h"
#include "storage/file_handle_cache.h"

namespace cx {

// The largest read a job may ask for: a whole piece of the largest size.
// Reads allocate their buffer, so the bound keeps a bad length from
// exhausting memory.
inline constexpr int64_t kMaxReadJobBytes = 16 * 1024 * 1024;

class DiskWorker {
 public:
  explicit DiskWorker(CompletionStack& done) : done_(done) {}

  // Handles every job of the batch and pushes it onto the completion stack.
  void process(std::vector<std::unique_ptr<DiskJob>> batch, const DiskSettings& settings);

  FileHandleCache& files() { return files_; }

  // Bytes written since the last take; the once-a-second step takes them.
  std::atomic<uint64_t> written_bytes{0};
  // Microseconds spent in the writes that produced them.
  std::atomic<uint64_t> write_micros{0};
  // Write calls issued to the range operation since the start.
  std::atomic<uint64_t> range_writes{0};

 private:
  // Handles batch[i] and any writes merged with it; returns how many jobs
  // that took.
  size_t handle_data_job(std::vector<std::unique_ptr<DiskJob>>& batch, size_t i, const DiskSettings& settings);
  int write_run(std::vector<std::unique_ptr<DiskJob>>& batch, size_t first, size_t count);
  // One write call done: its bytes (0 when it failed) and its time.
  void count_write(std::chrono::steady_clock::time_point start, uint64_t bytes);
  int run_job(DiskJob& job, const DiskSettings& settings);
  int close_files(DiskJob& job);
  int delete_data(DiskJob& job);
  int move(DiskJob& job);
  int save_torrent_file(DiskJob& job);
  int preallocate(DiskJob& job, const DiskSettings& settings);
  void finish(std::unique_ptr<DiskJob> job, int result);

  CompletionStack& done_;
  FileHandleCache files_;
};

}  // namespace cx
