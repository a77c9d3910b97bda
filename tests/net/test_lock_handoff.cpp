#include "net/lock_handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net_test_util.h"

namespace cx {
namespace {

// Spins until `cond` holds; the bound only keeps a broken build from hanging.
template <typename F>
bool eventually(F cond) {
  for (long i = 0; i < 50'000'000; ++i) {
    if (cond()) return true;
    std::this_thread::yield();
  }
  return cond();
}

TEST(LockHandoff, AnAnnouncedThreadGetsTheLockBeforeTheHolderTakesItBack) {
  EngineLock lock;
  LockHandoff handoff(lock);
  for (int round = 0; round < 50; ++round) {
    bool had_it = false;  // written under the engine lock
    lock.lock();
    std::thread ui([&] {
      handoff.lock();
      had_it = true;
      handoff.unlock();
    });
    ASSERT_TRUE(eventually([&] { return handoff.waiting() == 1; }));
    // What the network thread does at the end of a pass, with a wait of zero.
    lock.release_while([&] { handoff.admit_waiters(); });
    EXPECT_TRUE(had_it) << "round " << round;
    lock.unlock();
    ui.join();
  }
}

TEST(LockHandoff, RecursiveUseOnTheHoldingThreadDoesNotAnnounce) {
  EngineLock lock;
  LockHandoff handoff(lock);
  handoff.lock();
  handoff.lock();
  EXPECT_EQ(handoff.waiting(), 0u);
  handoff.unlock();
  handoff.unlock();
  EXPECT_FALSE(lock.held_by_this_thread());
}

// The network thread running passes as fast as it can while another thread
// keeps taking the engine lock: both make progress, and both bump one plain
// counter under the lock without losing an update.
TEST(LockHandoff, BusyLoopAndAnotherThreadBothProgressUnderTheLock) {
  struct CountingTicker : EngineTicker {
    void tick(uint32_t, bool) override {
      ++*shared;
      ++ticks;
    }
    long* shared = nullptr;
    long ticks = 0;  // read by the test under the lock
  };
  EngineLock lock;
  NetworkLoop loop(lock, system_clock());
  ASSERT_EQ(loop.startup(), 0);
  NetConfig config;
  config.low_cpu = false;
  loop.set_net_config(config);
  long shared = 0;
  CountingTicker ticker;
  ticker.shared = &shared;
  loop.set_engine_ticker(&ticker);
  // A socket that is always due keeps every wait at zero.
  struct Busy : NetSocket {
    using NetSocket::NetSocket;
    bool process() override { return false; }
  };
  loop.add(std::make_unique<Busy>(loop));
  loop.start_thread();

  long mine = 0;
  long ticks = 0;
  for (long i = 0; i < 10'000'000 && (mine < 2000 || ticks < 200); ++i) {
    loop.lock_engine();
    ++shared;
    ++mine;
    ticks = ticker.ticks;
    loop.unlock_engine();
  }
  loop.stop_thread();
  EXPECT_GE(mine, 2000);
  EXPECT_GE(ticker.ticks, 200);
  EXPECT_EQ(shared, mine + ticker.ticks);
}

}  // namespace
}  // namespace cx
