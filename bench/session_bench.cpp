// The session boundary with 10,000 torrents of which 50 run: one
// once-a-second pass of the network thread with its update, the update
// alone, lookups by id and by info-hash, and the headless status lines
// formatted from the rows a front end keeps (no engine lock).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "app/headless.h"
#include "config/settings.h"
#include "engine/torrent.h"
#include "foundation/sha1.h"
#include "session/session.h"

namespace cx {

struct SessionTestAccess {
  static void publish(Session& s, bool second) { s.publish(second); }
  static Torrent* by_id(Session& s, TorrentId id) { return s.manager_.find_handle(id_value(id)); }
  static EngineLock& lock(Session& s) { return s.lock_; }
};

namespace {

constexpr int kTorrents = 10000;
constexpr int kActive = 50;

Settings quiet() {
  Settings s;
  settings_set_text(s, "dht", u"0");
  settings_set_text(s, "upnp", u"0");
  return s;
}

Metainfo meta(int i) {
  Metainfo m;
  m.name = u"torrent number " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
  m.single_file = true;
  m.piece_length = 1 << 20;
  m.files.push_back({m.name, 100ull << 20});
  m.total_size = 100ull << 20;
  m.piece_count = 100;
  m.piece_hashes.assign(100 * 20, 'h');
  m.info_hash.bytes = sha1(std::to_string(i));
  return m;
}

// Not started: the benchmark turns the passes itself, as the network
// thread would.
struct Fixture {
  Session session{quiet(), u""};
  std::vector<TorrentId> ids;
  std::vector<InfoHash> hashes;

  Fixture() {
    for (int i = 0; i < kTorrents; ++i) {
      cmd::AddTorrent add;
      add.metainfo = meta(i);
      hashes.push_back(add.metainfo.info_hash);
      add.save_parent = u"/nonexistent/cx-bench";
      add.start = i < kActive ? AddStart::kForced : AddStart::kStopped;
      ids.push_back(session.call(std::move(add)).id);
    }
    session.run_pass(true);
    session.take_update();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The whole once-a-second pass: the torrents' tick, the queue, the update.
void BM_SecondPass(benchmark::State& state) {
  Fixture& f = fixture();
  size_t rows = 0;
  for (auto _ : state) {
    f.session.run_pass(true);
    rows = f.session.take_update().rows.size();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_SecondPass)->Unit(benchmark::kMillisecond);

// Building the update alone (the 50 running rows) and handing it over.
void BM_BuildUpdate(benchmark::State& state) {
  Fixture& f = fixture();
  std::lock_guard<EngineLock> hold(SessionTestAccess::lock(f.session));
  size_t rows = 0;
  for (auto _ : state) {
    // Rows differ from the last sent (a running torrent's run time moves
    // each second), as they do in the client.
    for (int i = 0; i < kActive; ++i) ++SessionTestAccess::by_id(f.session, f.ids[i])->run_time;
    SessionTestAccess::publish(f.session, true);
    rows = f.session.take_update().rows.size();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_BuildUpdate)->Unit(benchmark::kMicrosecond);

// Every torrent looked up once by info-hash (what a front end asks).
void BM_FindAllByHash(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    size_t found = 0;
    for (const InfoHash& h : f.hashes) found += f.session.find(h).has_value();
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FindAllByHash)->Unit(benchmark::kMillisecond);

// Every torrent looked up once by id, inside the engine.
void BM_FindAllById(benchmark::State& state) {
  Fixture& f = fixture();
  std::lock_guard<EngineLock> hold(SessionTestAccess::lock(f.session));
  for (auto _ : state) {
    size_t found = 0;
    for (TorrentId id : f.ids) found += SessionTestAccess::by_id(f.session, id) != nullptr;
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FindAllById)->Unit(benchmark::kMicrosecond);

// The headless client's status lines for every torrent, from rows.
void BM_HeadlessLines(benchmark::State& state) {
  std::map<TorrentId, TorrentRow> rows;
  {
    Session s{quiet(), u""};
    for (int i = 0; i < kTorrents; ++i) {
      cmd::AddTorrent add;
      add.metainfo = meta(i);
      add.save_parent = u"/nonexistent/cx-bench";
      add.start = AddStart::kStopped;
      s.call(std::move(add));
    }
    s.run_pass(true);
    for (TorrentRow& r : s.take_update().rows) rows[r.id] = std::move(r);
  }
  for (auto _ : state) {
    size_t bytes = 0;
    for (const auto& [id, r] : rows) bytes += terminal_status_line(r, true).size();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_HeadlessLines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cx

BENCHMARK_MAIN();
