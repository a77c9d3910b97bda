// Accuracy of the bandwidth limiter: global limits of 10, 100 and 1,000 KiB/s
// shared by 1, 5 and 50 loopback connections that always have data, in each
// direction. Target: the achieved rate within 5 % of the limit.
//
// The simulated runs drive the real loop and real sockets on the fake clock:
// each pass advances time by a pseudo-random 5..100 ms (passes come when
// sockets are ready or the 100 ms wait ends), and the rate is measured over
// simulated seconds 10 to 610, after the estimates have settled (long,
// because 50 connections sharing 10 KiB/s each send one 1,460-byte segment
// every seven seconds or so, and a short window would count whole bursts in
// or out); the first ten seconds are reported as well. What is measured is what the limited
// side moved between the kernel and its queues (bytes sent by the uploaders,
// bytes read by the downloaders): the kernel's own timers (delayed
// acknowledgements) run on real time, so what the far end sees in fake time
// comes in lumps. Two wall-clock runs cross-check with the far end's count.
#include <benchmark/benchmark.h>

#include <chrono>

#include "engine/engine_lock.h"
#include "foundation/random.h"
#include "net_bench_util.h"
#include "platform/clock.h"

namespace {

using namespace cx;
using namespace cx::bench;

void limit_one_side(NetworkLoop& loop, DrainSink& sink, const std::vector<Pump*>& pumps, bool upload,
                    uint32_t limit) {
  NetConfig config = loop.net_config();
  config.low_cpu = false;
  (upload ? config.upload_limit : config.download_limit) = limit;
  loop.set_net_config(config);
  // Peer connections carry weights (normal priority, interested); the other
  // end stands in for the remote client and is not limited.
  const RateWeights w = rate_weights(1, true, 0);
  if (upload) {
    for (Pump* p : pumps) apply_weights(p->meter(), w, nullptr);
  } else {
    for (Drain* d : sink.drains) apply_weights(d->meter(), w, nullptr);
  }
}

void BM_LimiterSimulated(benchmark::State& state) {
  const bool upload = state.range(0) != 0;
  const uint32_t limit = static_cast<uint32_t>(state.range(1)) * 1024;
  const int connections = static_cast<int>(state.range(2));
  for (auto _ : state) {
    EngineLock lock;
    FakeClock clock;
    NetworkLoop loop(lock, clock);
    loop.startup();
    DrainSink sink(loop);
    const std::string block(16384, 'p');
    NetConfig c;
    c.low_cpu = false;
    loop.set_net_config(c);
    std::vector<Pump*> pumps = connect_pumps(loop, sink, block, connections);
    limit_one_side(loop, sink, pumps, upload, limit);
    // The weights take effect with the next allocation; only then is there
    // data to send.
    clock.advance_ms(NetworkLoop::kFastPassMs);
    loop.run_pass(0);
    arm_all(pumps);

    Mt19937 rng;
    rng.init_genrand(12345);
    auto run_until = [&](uint64_t ms) {
      while (clock.monotonic_ms() < ms) {
        clock.advance_ms(5 + rng.next() % 96);
        loop.run_pass(0);
      }
    };
    const Bandwidth& bw = loop.bandwidth();
    auto moved = [&] { return upload ? bw.total_sent() : bw.total_received(); };
    const uint64_t start_bytes = moved();
    const uint64_t t0 = clock.monotonic_ms();
    run_until(t0 + 10'000);
    const uint64_t ramp_bytes = moved() - start_bytes;
    const double ramp_seconds = static_cast<double>(clock.monotonic_ms() - t0) / 1000.0;
    const uint64_t t1 = clock.monotonic_ms();
    run_until(t1 + 600'000);
    const double seconds = static_cast<double>(clock.monotonic_ms() - t1) / 1000.0;
    const double rate = static_cast<double>(moved() - start_bytes - ramp_bytes) / seconds;
    state.counters["limit_B/s"] = limit;
    state.counters["achieved_B/s"] = rate;
    state.counters["error_%"] = (rate / limit - 1.0) * 100.0;
    state.counters["first10s_%"] = (static_cast<double>(ramp_bytes) / ramp_seconds / limit - 1.0) * 100.0;
  }
}
BENCHMARK(BM_LimiterSimulated)
    ->ArgNames({"upload", "KiB/s", "conns"})
    ->ArgsProduct({{1, 0}, {10, 100, 1000}, {1, 5, 50}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_LimiterWallClock(benchmark::State& state) {
  const bool upload = state.range(0) != 0;
  const uint32_t limit = static_cast<uint32_t>(state.range(1)) * 1024;
  const int connections = static_cast<int>(state.range(2));
  for (auto _ : state) {
    EngineLock lock;
    NetworkLoop loop(lock, system_clock());
    loop.startup();
    DrainSink sink(loop);
    const std::string block(16384, 'p');
    std::vector<Pump*> pumps = connect_pumps(loop, sink, block, connections);
    limit_one_side(loop, sink, pumps, upload, limit);
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    while (std::chrono::steady_clock::now() < settle) loop.run_pass();
    arm_all(pumps);
    using clk = std::chrono::steady_clock;
    auto run_for = [&](double s) {
      const auto end = clk::now() + std::chrono::duration<double>(s);
      while (clk::now() < end) loop.run_pass();
    };
    run_for(5);
    const uint64_t start_bytes = sink.received;
    const auto start = clk::now();
    run_for(20);
    const double seconds = std::chrono::duration<double>(clk::now() - start).count();
    const double rate = static_cast<double>(sink.received - start_bytes) / seconds;
    state.counters["limit_B/s"] = limit;
    state.counters["achieved_B/s"] = rate;
    state.counters["error_%"] = (rate / limit - 1.0) * 100.0;
  }
}
BENCHMARK(BM_LimiterWallClock)
    ->ArgNames({"upload", "KiB/s", "conns"})
    ->Args({1, 100, 5})
    ->Args({0, 100, 5})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
