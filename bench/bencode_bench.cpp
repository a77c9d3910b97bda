// Bencode parse and encode speed on the shapes the program meets most: one
// large resume-sized dictionary and many small DHT-sized messages.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/bvalue.h"
#include "foundation/random.h"

namespace {

// About 5 MB: one entry per torrent with the fields a resume record holds.
std::string make_resume(size_t torrents) {
  cx::Mt19937 rng;
  cx::BValue root = cx::BValue::dict();
  for (size_t i = 0; i < torrents; ++i) {
    // The index makes each key distinct, so every iteration adds a new entry to the root
    // dictionary.
    std::string key = "/home/user/Downloads/torrents/some.release.name." + std::to_string(i) + ".torrent";
    cx::BValue& t = root.insert(key);
    t.set_dict();
    // The string repeats one random byte 20 times, so only the length and not the content matters
    // to the parser.
    t.insert("info").set_string(std::string(20, static_cast<char>(rng.next())));
    t.insert("path").set_string("/home/user/Downloads/some.release.name." + std::to_string(i));
    t.insert("have").set_string(std::string(256, static_cast<char>(rng.next())));
    t.insert("downloaded").set_integer(rng.next());
    t.insert("uploaded").set_integer(rng.next());
    t.insert("added_on").set_integer(1700000000 + i);
    cx::BValue& prio = t.insert("prio");
    prio.set_string(std::string(16, '\x08'));
    cx::BValue& peers = t.insert("peers6");
    peers.set_list();
    // Eight six-byte strings form the list, so the parser also walks nested lists inside each
    // entry.
    for (int p = 0; p < 8; ++p) peers.append(cx::BValue::string(std::string(6, static_cast<char>(p))));
    cx::BValue& trackers = t.insert("trackers");
    trackers.set_list();
    trackers.append(cx::BValue::string("http://tracker.example.org:6969/announce"));
  }
  // The whole tree is encoded once into a single string. The parse benchmarks read this string,
  // and the encode benchmark first decodes it back into a tree.
  return cx::bencode(root);
}

std::vector<std::string> make_dht_messages(size_t count) {
  std::vector<std::string> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    cx::BValue m = cx::BValue::dict();
    // The cast wraps, so the two-byte transaction id repeats every 256 messages. The messages
    // still differ, because the nodes string also uses the index.
    m.insert("t").set_string(std::string(2, static_cast<char>(i)));
    m.insert("y").set_string("r");
    cx::BValue& r = m.insert("r");
    r.set_dict();
    r.insert("id").set_string(std::string(20, 'i'));
    r.insert("token").set_string(std::string(8, 't'));
    // 26 * 8 = 208 bytes, which is the size of eight compact node entries of 26 bytes each.
    r.insert("nodes").set_string(std::string(26 * 8, static_cast<char>(i)));
    out.push_back(cx::bencode(m));
  }
  return out;
}

void BM_ParseResume(benchmark::State& state) {
  // The input is a static, so it is built once and reused across repetitions, and building it is
  // never timed.
  static const std::string data = make_resume(9000);
  for (auto _ : state) {
    // A fresh value is made on every iteration, so each parse starts from an empty tree.
    cx::BValue v;
    benchmark::DoNotOptimize(cx::bdecode(data, v));
  }
  // The byte count assumes the whole input is consumed on each iteration: iterations times input
  // size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["input_MB"] = static_cast<double>(data.size()) / 1e6;
}
BENCHMARK(BM_ParseResume)->Unit(benchmark::kMillisecond);

void BM_EncodeResume(benchmark::State& state) {
  static const std::string data = make_resume(9000);
  cx::BValue v;
  // The tree is decoded once, outside the timed loop, so the loop measures encoding alone. The
  // byte count reuses the input size as the output size.
  cx::bdecode(data, v);
  for (auto _ : state) benchmark::DoNotOptimize(cx::bencode(v));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_EncodeResume)->Unit(benchmark::kMillisecond);

void BM_ParseDhtMessages(benchmark::State& state) {
  // 100,000 small messages are built once. Their total size is summed before timing so the byte
  // rate covers all of them.
  static const std::vector<std::string> msgs = make_dht_messages(100000);
  size_t bytes = 0;
  for (const auto& m : msgs) bytes += m.size();
  for (auto _ : state) {
    for (const auto& m : msgs) {
      cx::BValue v;
      benchmark::DoNotOptimize(cx::bdecode(m, v));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  // kIsRate divides the message count by the elapsed time, which gives messages per second.
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(state.iterations() * msgs.size()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseDhtMessages)->Unit(benchmark::kMillisecond);

void BM_EncodeDhtMessages(benchmark::State& state) {
  static const std::vector<std::string> msgs = make_dht_messages(100000);
  // One default value is made per message and filled before the timed loop, so only encoding is
  // measured.
  std::vector<cx::BValue> values(msgs.size());
  size_t bytes = 0;
  for (size_t i = 0; i < msgs.size(); ++i) {
    cx::bdecode(msgs[i], values[i]);
    bytes += msgs[i].size();
  }
  for (auto _ : state) {
    for (const auto& v : values) benchmark::DoNotOptimize(cx::bencode(v));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeDhtMessages)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
