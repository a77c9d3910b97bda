// The application log ring: 512 lines, oldest dropped, clock times from the
// start-up time of day, and many writers at once.
#include "session/log_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace cx {
namespace {

std::u16string num(int i) {
  const std::string s = std::to_string(i);
  return std::u16string(s.begin(), s.end());
}

TEST(LogRing, KeepsTheLast512) {
  FakeClock clock;
  LogRing ring(clock, 0);
  for (int i = 0; i < 512; ++i) ring.add(num(i));
  EXPECT_EQ(ring.size(), 512u);
  EXPECT_EQ(ring.at(0).text, u"0");
  ring.add(u"512");  // the 513th replaces the first
  EXPECT_EQ(ring.size(), 512u);
  EXPECT_EQ(ring.at(0).text, u"1");
  EXPECT_EQ(ring.at(511).text, u"512");
  EXPECT_EQ(ring.at(512).text, u"");
  EXPECT_EQ(ring.added_count(), 513u);
  ring.clear();
  EXPECT_EQ(ring.size(), 0u);
  ring.add(u"x");
  EXPECT_EQ(ring.at(0).text, u"x");
}

TEST(LogRing, ClockTimesWrapAtMidnight) {
  FakeClock clock;
  clock.advance_ms(5000);
  LogRing ring(clock, (23 * 3600 + 59 * 60 + 58) * 1000);  // 23:59:58
  ring.add(u"a");
  clock.advance_ms(3000);
  ring.add(u"b");
  EXPECT_EQ(ring.formatted(0), u"[23:59:58]  a");
  EXPECT_EQ(ring.formatted(1), u"[00:00:01]  b");
}

TEST(LogRing, NotifiesOncePerBurst) {
  FakeClock clock;
  LogRing ring(clock, 0);
  int told = 0;
  ring.set_notify([&] { ++told; });
  for (int i = 0; i < 10; ++i) ring.add(u"x");
  EXPECT_EQ(told, 1);
  ring.refreshed();
  ring.add(u"y");
  EXPECT_EQ(told, 2);
}

TEST(LogRing, ManyThreadsKeepTheirOrderAndTheBound) {
  FakeClock clock;
  LogRing ring(clock, 0);
  std::atomic<int> notified{0};
  ring.set_notify([&] { notified.fetch_add(1); });
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ring, t] {
      for (int i = 0; i < kEach; ++i) ring.add(num(t) + u":" + num(i));
    });
  }
  // A reader at the same time, as the logger page would be.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      ASSERT_LE(ring.size(), LogRing::kLines);
      (void)ring.formatted(ring.size() / 2);
      ring.refreshed();
    }
  });
  for (std::thread& th : threads) th.join();
  done = true;
  reader.join();
  EXPECT_EQ(ring.size(), LogRing::kLines);
  EXPECT_EQ(ring.added_count(), uint64_t{kThreads} * kEach);
  EXPECT_GE(notified.load(), 1);
  // Each writer's lines appear in the order it wrote them, and the last
  // line of every writer is still there only if it came late enough: at
  // least the very last line written is.
  std::vector<int> last(kThreads, -1);
  for (size_t i = 0; i < ring.size(); ++i) {
    const std::u16string text = ring.at(i).text;
    const size_t colon = text.find(u':');
    ASSERT_NE(colon, std::u16string::npos);
    const int t = std::stoi(std::string(text.begin(), text.begin() + static_cast<ptrdiff_t>(colon)));
    const int n = std::stoi(std::string(text.begin() + static_cast<ptrdiff_t>(colon) + 1, text.end()));
    ASSERT_GT(n, last[static_cast<size_t>(t)]);
    last[static_cast<size_t>(t)] = n;
  }
  int finished = 0;
  for (int n : last) finished += n == kEach - 1 ? 1 : 0;
  EXPECT_GE(finished, 1);
}

}  // namespace
}  // namespace cx
