/*
 * Checks that CompletionStack hands back queued jobs through take_all, which returns them as a
 * vector in push order and leaves the stack empty. It also checks that pushes racing from several
 * threads against a consumer calling take_all lose and duplicate no job.
 */
#include "storage/completion_stack.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace cx {
namespace {

TEST(CompletionStack, HandsBackInPushOrder) {
  CompletionStack stack;
  for (uint64_t i = 0; i < 5; ++i) {
    auto job = std::make_unique<DiskJob>();
    job->extra[0] = i;
    stack.push(std::move(job));
  }
  auto jobs = stack.take_all();
  ASSERT_EQ(jobs.size(), 5u);
  for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(jobs[i]->extra[0], i);
  EXPECT_TRUE(stack.empty());
}

TEST(CompletionStack, EveryJobArrivesOnceUnderConcurrentPushes) {
  CompletionStack stack;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::thread> pushers;
  for (int t = 0; t < kThreads; ++t) {
    pushers.emplace_back([&stack, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto job = std::make_unique<DiskJob>();
        job->extra[0] = static_cast<uint64_t>(t);
        job->extra[1] = static_cast<uint64_t>(i);
        stack.push(std::move(job));
      }
    });
  }
  std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kPerThread, 0));
  size_t total = 0;
  auto take = [&] {
    for (auto& job : stack.take_all()) {
      // Each job carries its pusher's index in extra[0] and its sequence number in extra[1], so
      // seen counts arrivals per job; any count other than 1 means a job was dropped or delivered
      // twice.
      ++seen[job->extra[0]][job->extra[1]];
      ++total;
    }
  };
  while (total < size_t{kThreads} * kPerThread) take();
  for (auto& t : pushers) t.join();
  // After the joins a last take_all sweeps anything still left, so total must end at exactly 4 ×
  // 2000 = 8000.
  take();
  EXPECT_EQ(total, size_t{kThreads} * kPerThread);
  for (const auto& per_thread : seen) {
    for (int count : per_thread) ASSERT_EQ(count, 1);
  }
}

}  // namespace
}  // namespace cx
