// The loop's clockwork, driven one pass at a time on the fake clock.
#include "net/network_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <utility>
#include <vector>

#include "net_test_util.h"

namespace cx {
namespace {

using testing::FakeResolver;
using testing::LoopFixture;
using testing::RecordingSocket;
using testing::RecordingTicker;

class NetworkLoopTest : public LoopFixture {
 protected:
  NetworkLoopTest() { loop.set_engine_ticker(&ticker); }
  ~NetworkLoopTest() override {
    for (int fd : far_ends_) ::close(fd);
  }

  void pass_at(uint64_t ms) {
    clock.advance_ms(ms - clock.monotonic_ms());
    loop.run_pass(0);
  }

  // A connected socket (one end of a socket pair) that nothing talks to.
  RecordingSocket& quiet_socket() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    far_ends_.push_back(fds[1]);
    auto& s = loop.add(std::make_unique<RecordingSocket>(loop));
    s.attach(fds[0]);
    return s;
  }

  RecordingTicker ticker;
  std::vector<int> far_ends_;
};

TEST_F(NetworkLoopTest, EngineTickGetsElapsedTimeAndOneSecondFlagPerSecond) {
  pass_at(400);
  pass_at(999);
  pass_at(1000);
  pass_at(1500);
  pass_at(2100);
  const std::vector<std::pair<uint32_t, bool>> want = {
      {400, false}, {599, false}, {1, true}, {500, false}, {600, true}};
  EXPECT_EQ(ticker.calls, want);
}

TEST_F(NetworkLoopTest, LongDelayGivesOneSecondAndTheMarkJumpsToThePresent) {
  pass_at(1000);
  pass_at(6000);  // delayed by five seconds
  pass_at(6100);
  pass_at(6999);
  pass_at(7000);
  std::vector<bool> seconds;
  for (auto& c : ticker.calls) seconds.push_back(c.second);
  EXPECT_EQ(seconds, (std::vector<bool>{true, true, false, false, true}));
  EXPECT_EQ(ticker.calls[1].first, 5000u);
}

TEST_F(NetworkLoopTest, TimersCountWholeSecondsAndZeroIsOff) {
  auto& never = loop.add(std::make_unique<RecordingSocket>(loop));
  auto& next = loop.add(std::make_unique<RecordingSocket>(loop));
  auto& three = loop.add(std::make_unique<RecordingSocket>(loop));
  pass_at(500);
  next.set_timer(1);
  three.set_timer(3);
  pass_at(999);
  EXPECT_EQ(next.record()->timers, 0);
  pass_at(1000);  // the next second boundary, half a second after arming
  EXPECT_EQ(next.record()->timers, 1);
  EXPECT_EQ(three.record()->timers, 0);
  pass_at(2000);
  pass_at(2500);
  EXPECT_EQ(three.record()->timers, 0);
  pass_at(3000);
  EXPECT_EQ(three.record()->timers, 1);
  for (uint64_t t = 4000; t <= 10000; t += 1000) pass_at(t);
  EXPECT_EQ(never.record()->timers, 0);
  EXPECT_EQ(next.record()->timers, 1);
  EXPECT_EQ(three.record()->timers, 1);
}

TEST_F(NetworkLoopTest, RatesUpdateOncePerSecondAndAllocationsEvery200Ms) {
  NetConfig c = loop.net_config();
  c.download_limit = 10'000;
  loop.set_net_config(c);
  RecordingSocket& s = quiet_socket();
  apply_weights(s.meter(), RateWeights{3, 3}, nullptr);
  pass_at(199);
  EXPECT_FALSE(s.meter().download_limited);
  pass_at(200);
  EXPECT_TRUE(s.meter().download_limited);  // allocated

  s.meter().received = 3000;
  s.meter().download_allowance = 3000;
  pass_at(400);
  pass_at(600);
  pass_at(999);
  EXPECT_EQ(s.meter().received, 3000u);
  // The per-second update rides on a fast pass: 1,000 ms since the last one
  // but only 1 ms since the last fast pass, so it waits.
  pass_at(1000);
  EXPECT_EQ(s.meter().received, 3000u);
  pass_at(1199);
  EXPECT_EQ(s.meter().received, 0u);
  // 3,000 bytes over 1,199 ms: 2,502 B/s, smoothed.
  EXPECT_EQ(s.meter().download_rate, (2502u * 51) >> 8);
  pass_at(1400);
  pass_at(2000);
  EXPECT_EQ(s.meter().download_rate, (2502u * 51) >> 8);
  pass_at(2200);
  EXPECT_EQ(s.meter().download_rate, ((2502u * 51) >> 8) * 205 >> 8);
}

TEST_F(NetworkLoopTest, PooledMemoryIsReturnedEveryThirtySeconds) {
  {
    ByteQueue q(loop.pool());
    q.append(std::string(10 * kChunkBytes, 'x'));
  }
  ASSERT_EQ(loop.pool().free_chunks(), 10u);
  uint64_t t = 0;
  for (int s = 1; s <= 29; ++s) pass_at(t += 1000);
  EXPECT_EQ(loop.pool().free_chunks(), 10u);
  pass_at(t += 1000);
  EXPECT_EQ(loop.pool().free_chunks(), 0u);
  EXPECT_EQ(loop.pool().allocated_chunks(), 0u);
}

TEST_F(NetworkLoopTest, FinishedLookupsAreDeliveredAfterTheEngineTick) {
  FakeResolver resolver;
  loop.set_resolver(&resolver);
  pass_at(100);
  pass_at(200);
  EXPECT_EQ(resolver.deliveries, 2);
  EXPECT_EQ(ticker.calls.size(), 2u);
}

TEST_F(NetworkLoopTest, EngineClockFollowsTheClock) {
  const int64_t start = clock.unix_seconds();
  pass_at(2500);
  EXPECT_EQ(loop.engine_seconds(), start + 2);
}

// Only lower bounds on time are asserted where a pass must sleep, and the
// busy passes are allowed half of what one sleep each would take, so a
// loaded machine cannot turn either check around. The fake clock says how
// long ago the last readiness was.
TEST_F(NetworkLoopTest, LowCpuModeSleepsOnlyOnceTheSocketsWereQuietForAWait) {
  using namespace std::chrono_literals;
  NetConfig config;
  config.low_cpu = true;
  loop.set_net_config(config);
  RecordingSocket& s = quiet_socket();
  const int far = far_ends_.back();
  auto timed_pass = [&] {
    const auto start = std::chrono::steady_clock::now();
    loop.run_pass(NetworkLoop::kWaitMs);
    return std::chrono::steady_clock::now() - start;
  };
  timed_pass();  // the new socket's first readiness
  clock.advance_ms(NetworkLoop::kWaitMs);

  // Data already waiting does not cut short the sleep of a quiet loop: that
  // is the saving of the mode.
  ASSERT_EQ(::write(far, "a", 1), 1);
  EXPECT_GE(timed_pass(), 90ms);
  // While data keeps coming, no pass sleeps, not even one after a pass that
  // found nothing (as when only a disk completion woke the loop).
  std::chrono::steady_clock::duration busy{};
  for (int i = 0; i < 10; ++i) {
    if (i == 5) busy += timed_pass();  // waits for readiness that does not come
    ASSERT_EQ(::write(far, "b", 1), 1);
    busy += timed_pass();
    clock.advance_ms(NetworkLoop::kWaitMs / 10);
  }
  EXPECT_LT(busy, 500ms);
  EXPECT_EQ(s.record()->received, "a" + std::string(10, 'b'));

  // Quiet for a whole wait: sleeping again.
  clock.advance_ms(NetworkLoop::kWaitMs);
  ASSERT_EQ(::write(far, "c", 1), 1);
  EXPECT_GE(timed_pass(), 90ms);
  EXPECT_EQ(s.record()->received.back(), 'c');
}
}  // namespace
}  // namespace cx
