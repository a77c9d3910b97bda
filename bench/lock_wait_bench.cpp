// How long a user-interface thread waits for the engine lock while the
// network thread is busy. The network thread runs 20 unlimited loopback
// transfers (so its waits are mostly zero) and an engine tick that works for
// a while on every pass, as a large engine would. Another thread asks for the
// lock every 0..4 ms, holds it for 50 us (a snapshot copy) and records how
// long it waited; the network thread records the length of each pass (tick
// to tick). Both are measured for 3 s after half a second of warming up. "handoff" takes the lock through NetworkLoop::lock_engine();
// without it the thread takes the engine lock directly, as a plain mutex.
// The promise: with the handoff, the worst wait is at most one pass.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/engine_lock.h"
#include "foundation/random.h"
#include "net_bench_util.h"
#include "platform/clock.h"

namespace {

using namespace cx;
using namespace cx::bench;
using clk = std::chrono::steady_clock;

double ms_between(clk::time_point a, clk::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

void spin_for(std::chrono::microseconds d) {
  const auto end = clk::now() + d;
  while (clk::now() < end) {
  }
}

class BusyEngine final : public EngineTicker {
 public:
  explicit BusyEngine(std::chrono::microseconds work) : work_(work) { passes.reserve(1 << 20); }
  void tick(uint32_t, bool) override {
    const auto now = clk::now();
    if (last_ != clk::time_point{}) passes.push_back(ms_between(last_, now));
    last_ = now;
    spin_for(work_);
  }
  std::vector<double> passes;

 private:
  std::chrono::microseconds work_;
  clk::time_point last_{};
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void BM_UiLockWait(benchmark::State& state) {
  const bool handoff = state.range(0) != 0;
  const auto engine_work = std::chrono::microseconds(state.range(1));
  const bool low_cpu = state.range(2) != 0;
  for (auto _ : state) {
    EngineLock lock;
    NetworkLoop loop(lock, system_clock());
    loop.startup();
    NetConfig config;
    config.low_cpu = low_cpu;
    loop.set_net_config(config);
    DrainSink sink(loop);
    const std::string block(16384, 'p');
    arm_all(connect_pumps(loop, sink, block, 20));
    BusyEngine engine(engine_work);
    loop.set_engine_ticker(&engine);
    loop.start_thread();
    // The first passes fill every send queue; measure the steady state.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    loop.lock_engine();
    engine.passes.clear();
    const uint64_t start_bytes = sink.received;
    loop.unlock_engine();

    Mt19937 rng;
    std::vector<double> waits;
    const auto end = clk::now() + std::chrono::seconds(3);
    while (clk::now() < end) {
      std::this_thread::sleep_for(std::chrono::microseconds(rng.next() % 4000));
      const auto asked = clk::now();
      if (handoff) {
        loop.lock_engine();
      } else {
        lock.lock();
      }
      waits.push_back(ms_between(asked, clk::now()));
      spin_for(std::chrono::microseconds(50));
      if (handoff) {
        loop.unlock_engine();
      } else {
        lock.unlock();
      }
    }
    loop.stop_thread();
    const uint64_t bytes = sink.received - start_bytes;
    state.counters["asks"] = static_cast<double>(waits.size());
    state.counters["wait_p50_ms"] = percentile(waits, 0.5);
    state.counters["wait_p99_ms"] = percentile(waits, 0.99);
    state.counters["wait_max_ms"] = percentile(waits, 1.0);
    state.counters["pass_p50_ms"] = percentile(engine.passes, 0.5);
    state.counters["pass_p99_ms"] = percentile(engine.passes, 0.99);
    state.counters["pass_max_ms"] = percentile(engine.passes, 1.0);
    state.counters["MB/s"] = static_cast<double>(bytes) / 1e6 / 3.0;
  }
}
BENCHMARK(BM_UiLockWait)
    ->ArgNames({"handoff", "engine_us", "low_cpu"})
    ->ArgsProduct({{1, 0}, {0, 1000}, {0}})
    ->Args({1, 1000, 1})
    ->Args({0, 1000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
