// SHA-1 throughput against OpenSSL on the same buffer in the same run. The
// figure that matters is the ratio printed at the end: our dispatched path
// over OpenSSL's.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/sha1.h"

namespace {

// 16 MiB is exactly 256 chunks of 64 KiB, so the incremental benchmark hashes the whole buffer
// with no partial tail.
constexpr size_t kBufferSize = 16 << 20;

const std::vector<uint8_t>& buffer() {
  // Filled once, on first use, from a fixed seed, so every benchmark in the run hashes the same
  // bytes and later calls only return the reference.
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> bytes(kBufferSize);
    std::mt19937_64 gen(7);
    for (auto& b : bytes) b = static_cast<uint8_t>(gen());
    return bytes;
  }();
  return data;
}

void BM_Sha1Dispatched(benchmark::State& state) {
  const auto& data = buffer();
  // DoNotOptimize keeps the digest alive so the hashing cannot be dropped as unused work.
  for (auto _ : state) benchmark::DoNotOptimize(cx::sha1(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
  // The label records which path the dispatcher chose on this machine.
  state.SetLabel(cx::sha1_uses_cpu_extensions() ? "sha extensions" : "portable");
}

void BM_Sha1Portable(benchmark::State& state) {
  const auto& data = buffer();
  for (auto _ : state) {
    // Passing the portable block function straight to sha1_with measures it even where dispatch
    // would pick another path.
    benchmark::DoNotOptimize(
        cx::detail::sha1_with(cx::detail::sha1_blocks_portable, data.data(), data.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

// Piece-sized updates through the incremental interface, as the disk thread
// hashes: checks that the per-call overhead does not show.
void BM_Sha1Incremental64KiB(benchmark::State& state) {
  const auto& data = buffer();
  constexpr size_t kChunk = 64 * 1024;
  for (auto _ : state) {
    // A fresh hasher each iteration, so every digest covers the full 16 MiB.
    cx::Sha1 h;
    for (size_t pos = 0; pos < data.size(); pos += kChunk) h.update(data.data() + pos, kChunk);
    benchmark::DoNotOptimize(h.final());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

void BM_OpenSslSha1(benchmark::State& state) {
  const auto& data = buffer();
  unsigned char digest[SHA_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA1(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

BENCHMARK(BM_Sha1Dispatched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha1Portable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha1Incremental64KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslSha1)->Unit(benchmark::kMillisecond);

// Keeps the console output and remembers each benchmark's rate; with
// repetitions the median stands for the benchmark.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  // Rates come from the bytes_per_second counter; errored runs, runs without that counter, and
  // aggregates other than the median are skipped.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end() || run.error_occurred) continue;
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      Rate& rate = rates_[run.run_name.function_name];
      // A median overwrites whatever plain run was stored and is never replaced by one; e.g. with
      // three repetitions the plain runs overwrite each other until the median arrives and stays.
      if (aggregate || !rate.from_median) rate = {it->second.value, aggregate};
    }
  }

  double rate(const std::string& name) const {
    const auto it = rates_.find(name);
    // Zero for a benchmark that never reported, e.g. one left out by a filter.
    return it == rates_.end() ? 0.0 : it->second.bytes_per_second;
  }

 private:
  struct Rate {
    double bytes_per_second = 0;
    bool from_median = false;
  };
  std::map<std::string, Rate> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double openssl = reporter.rate("BM_OpenSslSha1");
  // Without an OpenSSL rate there is nothing to divide by, so the ratio table is not printed.
  if (openssl <= 0) return 0;
  std::printf("\nSHA-1 throughput relative to OpenSSL (%.0f MB/s):\n", openssl / 1e6);
  for (const char* name : {"BM_Sha1Dispatched", "BM_Sha1Incremental64KiB", "BM_Sha1Portable"}) {
    const double ours = reporter.rate(name);
    // A ratio above 1 means faster than OpenSSL; benchmarks without a rate are left out.
    if (ours > 0) std::printf("  %-24s %8.0f MB/s  %.3fx\n", name, ours / 1e6, ours / openssl);
  }
  return 0;
}
