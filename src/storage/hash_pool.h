// The hashing threads. Hash and check jobs read a range of a torrent and feed
// it to SHA-1; on one thread that stops creation and re-check at one core's
// SHA-1 rate, so these jobs bypass the disk thread and run here on a few
// threads instead. Everything else stays on the disk thread.
//
// Threads: submit, start and stop are called by the owner (the engine thread
// through DiskIo); each worker thread owns the file handles it opens and
// closes them before it pushes the completions of the jobs that used them, so
// when a job's callback runs no hashing handle of it is still open and a
// close job on the disk thread never has to reach in here.
//
// Order: workers take jobs in submission order, a run of neighbouring jobs at
// a time, and push each run's completions in that order; runs on different
// workers finish in any order. Callers that need the data on disk first
// queue the hash only after its writes completed (the engine hashes a piece
// when its last block's write comes back).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "storage/completion_stack.h"
#include "storage/disk_job.h"

namespace cx {

inline constexpr size_t kMaxHashThreads = 4;

class HashPool {
 public:
  // `threads` 0 picks one per core, bounded by kMaxHashThreads.
  HashPool(CompletionStack& done, size_t threads);
  // Stops the threads (see stop()).
  ~HashPool();
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;

  // Called after each run's completions were pushed, from the worker that
  // pushed them. Set it before start().
  void set_completion_signal(std::function<void()> signal);
  // Jobs submitted before the start wait for it.
  void start();
  // A job of any type is hashed over its range; after stop() it completes
  // at once with kErrorOperationAborted.
  void submit(std::unique_ptr<DiskJob> job);
  // Lets the runs in progress finish and ends the threads; jobs still queued
  // complete with kErrorOperationAborted, unprocessed.
  void stop();

  size_t thread_count() const { return thread_count_; }
  static size_t default_thread_count();

 private:
  void work();
  // Takes the next run from the queue front; empty when stopping.
  std::vector<std::unique_ptr<DiskJob>> take_run();

  CompletionStack& done_;
  const size_t thread_count_;
  std::function<void()> signal_;  // set before start; read by the workers

  std::mutex mutex_;
  std::condition_variable cv_;
  // Guarded by `mutex_`.
  std::deque<std::unique_ptr<DiskJob>> queue_;
  bool started_ = false;
  bool stopped_ = false;

  std::vector<std::thread> threads_;  // the owner's thread only
};

}  // namespace cx
