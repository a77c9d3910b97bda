// The engine tick over 1,000 running torrents with fake connections: the
// per-pass tick and the once-a-second tick.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/torrent_manager.h"
#include "foundation/sha1.h"
#include "platform/clock.h"
#include "storage/disk_io.h"

namespace {

// Stands in for a torrent's connections: each upkeep touches per-peer state
// as real connections would.
class FakeSwarm : public cx::Swarm {
 public:
  // Each of the 30 peers starts at 1,000, so a new swarm reports 30,000 down and 15,000 up.
  explicit FakeSwarm(int peers) : rates_(static_cast<size_t>(peers), 1000) {}
  void second_upkeep() override {
    // Each upkeep maps every rate through (r * 7 + 13) mod 100,000, e.g. 1,000 to 7,013; rates
    // stay below 100,000, so a sum over 30 peers stays under 3,000,000 and fits in uint32_t.
    for (uint32_t& r : rates_) r = (r * 7 + 13) % 100000;
  }
  uint32_t download_rate() const override {
    uint32_t sum = 0;
    for (uint32_t r : rates_) sum += r;
    return sum;
  }
  uint32_t upload_rate() const override { return download_rate() / 2; }

 private:
  std::vector<uint32_t> rates_;
};

// Members are built in declaration order, so the lock, disk, clock and hooks exist before the
// manager that is given them.
struct Engine {
  cx::FakeClock clock;
  cx::EngineLock lock;
  cx::EngineHooks hooks;
  cx::DiskIo disk{cx::DiskSettings{}};
  cx::TorrentManager manager{lock, disk, clock, hooks, cx::TorrentDefaults{}};

  explicit Engine(int torrents) {
    disk.start();
    for (int i = 0; i < torrents; ++i) {
      cx::Metainfo m;
      // Names repeat every 26 torrents; what differs for each is the info hash, the SHA-1 of the
      // index.
      m.name = u"t" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
      // 100 pieces of 1 MiB give the 100 MiB total, and the hash string holds 20 bytes per piece.
      m.piece_length = 1 << 20;
      m.files.push_back({m.name, 100ull << 20});
      m.total_size = 100ull << 20;
      m.piece_count = 100;
      m.piece_hashes.assign(100 * 20, 'h');
      m.info_hash.bytes = cx::sha1(std::to_string(i));
      auto t = std::make_unique<cx::Torrent>(std::move(m), u"/nonexistent/cx-bench", cx::TorrentDefaults{}, 0);
      t->set_swarm(std::make_unique<FakeSwarm>(30));
      cx::Torrent& added = manager.add(std::move(t), true);
      manager.begin_running(added);  // as the queue manager starts it
    }
  }
};

void BM_TickPass(benchmark::State& state) {
  // The engine is built before the timed loop, so adding the 1,000 torrents and starting them is
  // never part of what is measured.
  Engine e(static_cast<int>(state.range(0)));
  for (auto _ : state) e.manager.tick(10, false);
}
BENCHMARK(BM_TickPass)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_TickSecond(benchmark::State& state) {
  Engine e(static_cast<int>(state.range(0)));
  for (auto _ : state) e.manager.tick(10, true);
}
BENCHMARK(BM_TickSecond)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
