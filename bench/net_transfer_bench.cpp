// Loopback transfer through NetSockets on one network loop: 1 and 20
// connections, with low-CPU mode off and on, the sender copying 16 KiB
// messages into the pool (and, as a variant, linking them as blocks like
// piece data). Figures: MB/s and CPU seconds per GB (the whole process,
// sender and receiver both on this thread), and heap allocations per MB
// once running (the block variant allocates its blocks itself). The reference is a bare
// edge-triggered epoll loop moving the same data on the same connections in
// 64 KiB reads and writes, with no queues, budgets or protocol.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "alloc_counter.h"
#include "engine/engine_lock.h"
#include "net_bench_util.h"
#include "platform/clock.h"

namespace {

using namespace cx;
using namespace cx::bench;
using Seconds = std::chrono::duration<double>;

constexpr double kRunSeconds = 3.0;

void report(benchmark::State& state, uint64_t bytes, double wall, double cpu) {
  state.SetIterationTime(wall);
  state.counters["MB/s"] = static_cast<double>(bytes) / 1e6 / wall;
  state.counters["cpu_s_per_GB"] = cpu / (static_cast<double>(bytes) / 1e9);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_NetSocketTransfer(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  const bool low_cpu = state.range(1) != 0;
  const bool zero_copy = state.range(2) != 0;
  for (auto _ : state) {
    EngineLock lock;
    NetworkLoop loop(lock, system_clock());
    loop.startup();
    NetConfig config;
    config.low_cpu = low_cpu;
    loop.set_net_config(config);
    DrainSink sink(loop);
    const std::string block(16384, 'p');
    arm_all(connect_pumps(loop, sink, block, connections, zero_copy));
    // Warm up the pool and the kernel's buffers.
    const auto warm_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < warm_end) loop.run_pass();

    const uint64_t start_bytes = sink.received;
    const uint64_t start_allocs = heap_allocations();
    const double start_cpu = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    double wall = 0;
    while (wall < kRunSeconds) {
      loop.run_pass();
      wall = Seconds(std::chrono::steady_clock::now() - start).count();
    }
    const uint64_t bytes = sink.received - start_bytes;
    report(state, bytes, wall, cpu_seconds() - start_cpu);
    state.counters["allocs_per_MB"] =
        static_cast<double>(heap_allocations() - start_allocs) / (static_cast<double>(bytes) / 1e6);
  }
}
BENCHMARK(BM_NetSocketTransfer)
    ->ArgNames({"conns", "low_cpu", "blocks"})
    ->Args({1, 0, 0})
    ->Args({20, 0, 0})
    ->Args({1, 1, 0})
    ->Args({20, 1, 0})
    ->Args({1, 0, 1})
    ->Args({20, 0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The reference: the same loopback connections driven by a bare loop.
void BM_BareEpollReference(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  for (auto _ : state) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(kLoopback);
    ::bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    ::listen(listener, 64);
    socklen_t len = sizeof sin;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &len);
    int ep = ::epoll_create1(0);
    std::vector<int> senders, receivers;
    for (int i = 0; i < connections; ++i) {
      int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
      int r = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
      senders.push_back(s);
      receivers.push_back(r);
      epoll_event ev{};
      ev.events = EPOLLOUT | EPOLLET;
      ev.data.u64 = static_cast<uint64_t>(i) * 2;
      ::epoll_ctl(ep, EPOLL_CTL_ADD, s, &ev);
      ev.events = EPOLLIN | EPOLLET;
      ev.data.u64 = static_cast<uint64_t>(i) * 2 + 1;
      ::epoll_ctl(ep, EPOLL_CTL_ADD, r, &ev);
    }
    std::vector<char> out(65536, 'p'), in(65536);
    uint64_t received = 0;
    auto run = [&](double seconds) {
      const auto start = std::chrono::steady_clock::now();
      epoll_event events[256];
      while (Seconds(std::chrono::steady_clock::now() - start).count() < seconds) {
        int n = ::epoll_wait(ep, events, 256, 100);
        for (int k = 0; k < n; ++k) {
          const size_t i = events[k].data.u64 / 2;
          if (events[k].data.u64 % 2 == 0) {
            while (::send(senders[i], out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0) {
            }
          } else {
            ssize_t got;
            while ((got = ::recv(receivers[i], in.data(), in.size(), 0)) > 0) received += static_cast<uint64_t>(got);
          }
        }
      }
    };
    run(0.5);
    const uint64_t start_bytes = received;
    const double start_cpu = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    run(kRunSeconds);
    const double wall = Seconds(std::chrono::steady_clock::now() - start).count();
    report(state, received - start_bytes, wall, cpu_seconds() - start_cpu);
    for (int fd : senders) ::close(fd);
    for (int fd : receivers) ::close(fd);
    ::close(ep);
    ::close(listener);
  }
}
BENCHMARK(BM_BareEpollReference)
    ->ArgNames({"conns"})
    ->Arg(1)
    ->Arg(20)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
