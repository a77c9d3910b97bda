// Finished disk jobs on their way back to the engine thread. Pushing never
// blocks, so the disk thread cannot stall behind an engine tick, and the
// engine takes everything with a single exchange.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "storage/disk_job.h"

namespace cx {

class CompletionStack {
 public:
  CompletionStack() = default;
  ~CompletionStack() { take_all(); }
  CompletionStack(const CompletionStack&) = delete;
  CompletionStack& operator=(const CompletionStack&) = delete;

  // Safe from any thread.
  void push(std::unique_ptr<DiskJob> job) {
    DiskJob* raw = job.release();
    raw->next = top_.load(std::memory_order_relaxed);
    while (!top_.compare_exchange_weak(raw->next, raw, std::memory_order_release, std::memory_order_relaxed)) {
    }
  }

  // Everything pushed so far, oldest first.
  std::vector<std::unique_ptr<DiskJob>> take_all() {
    DiskJob* head = top_.exchange(nullptr, std::memory_order_acquire);
    std::vector<std::unique_ptr<DiskJob>> jobs;
    for (DiskJob* j = head; j != nullptr;) {
      DiskJob* next = j->next;
      j->next = nullptr;
      jobs.emplace_back(j);
      j = next;
    }
    // The stack hands them back newest first; callbacks are easier to
    // reason about in the order the disk finished them.
    std::reverse(jobs.begin(), jobs.end());
    return jobs;
  }

  bool empty() const { return top_.load(std::memory_order_acquire) == nullptr; }

 private:
  std::atomic<DiskJob*> top_{nullptr};
};

}  // namespace cx
