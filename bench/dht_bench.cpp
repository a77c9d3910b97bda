// DHT figures:
//  - queries handled per second, in process (no socket) and from a loopback
//    sender through the UDP socket and the network loop, with the send
//    budget raised so that every query is answered;
//  - messages and simulated seconds per lookup in a 1,000-node simulation
//    (50 ms one-way latency, no loss and 2 % loss), counted at the node that
//    looks up:
//    until the lookup has ended (search and announce, which waits out the
//    30-second time-out of any lost query) and until the first peer arrived.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "dht/dht.h"
#include "dht/dht_udp.h"
#include "dht/dht_sim.h"
#include "engine/engine_lock.h"
#include "net/network_loop.h"
#include "platform/socket.h"
#include "platform/udp.h"

namespace {

using namespace cx;

constexpr uint32_t kLoopback = 0x7F000001;

struct NullSide final : DhtTransport, DhtPeerSink {
  uint64_t bytes = 0;
  int open(uint16_t) override { return 0; }
  void close() override {}
  void send(std::string_view d, uint32_t, uint16_t) override { bytes += d.size(); }
  void dht_peers_found(const NodeId&, std::span<const PeerEndpoint>) override {}
  void dht_lookup_done(const NodeId&) override {}
};

NodeId numbered_id(uint32_t i) {
  NodeId id{};
  uint32_t x = i * 2654435761u + 1;
  for (auto& b : id) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return id;
}

std::string get_peers_query(const NodeId& from, const NodeId& ih) {
  return "d1:ad2:id20:" + std::string(node_id_bytes(from)) + "9:info_hash20:" + std::string(node_id_bytes(ih)) +
         "e1:q9:get_peers1:t2:aa1:y1:qe";
}

// A node whose table holds `nodes` nodes and whose store knows one torrent.
void fill(Dht& dht, int nodes) {
  for (int i = 0; i < nodes; ++i)
    dht.routing_table().node_seen(NodeAddress{numbered_id(i), 0x0A000001u + static_cast<uint32_t>(i), 6881}, true, 0);
}

void BM_KrpcGetPeersInProcess(benchmark::State& state) {
  FakeClock clock;
  NullSide side;
  Dht dht(clock, side, side);
  dht.configure(6881, 1 << 30);
  dht.tick();
  fill(dht, 300);
  std::vector<std::string> queries;
  for (uint32_t i = 0; i < 256; ++i) queries.push_back(get_peers_query(numbered_id(10'000 + i), numbered_id(i * 7)));
  size_t k = 0;
  for (auto _ : state) {
    ++k;
    dht.on_datagram(queries[k & 255], 0x0B000001u + static_cast<uint32_t>(k & 255), 6881);
    if ((k & 1023) == 0) dht.tick();  // keeps the budget up
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["reply_bytes"] = benchmark::Counter(static_cast<double>(side.bytes) / state.iterations());
}
BENCHMARK(BM_KrpcGetPeersInProcess);

// Batches of 64 queries from one loopback socket; each iteration waits until
// the node has handled all of them and reads the replies.
void BM_KrpcQueriesOverLoopback(benchmark::State& state) {
  const bool get_peers = state.range(0) == 1;
  EngineLock lock;
  FakeClock clock;
  NetworkLoop loop(lock, clock);
  if (loop.startup() != 0) {
    state.SkipWithError("loop");
    return;
  }
  NetConfig config = loop.net_config();
  config.low_cpu = false;
  loop.set_net_config(config);
  NullSide sink;
  DhtUdpTransport transport(loop);
  Dht dht(clock, transport, sink);
  transport.set_node(&dht);
  SocketHandle probe = kNoSocket;
  uint16_t port = 0;
  udp_open(probe);
  udp_bind(probe, kLoopback, 0);
  udp_local_port(probe, port);
  socket_close_handle(probe, false);
  dht.configure(port, 1 << 30);
  dht.tick();
  fill(dht, 300);

  SocketHandle sender = kNoSocket;
  udp_open(sender);
  udp_bind(sender, kLoopback, 0);
  std::vector<std::string> queries;
  for (uint32_t i = 0; i < 64; ++i) {
    queries.push_back(get_peers ? get_peers_query(numbered_id(20'000 + i), numbered_id(i * 13))
                                : "d1:ad2:id20:" + std::string(node_id_bytes(numbered_id(20'000 + i))) +
                                      "e1:q4:ping1:t2:aa1:y1:qe");
  }
  char buf[4096];
  uint64_t replies = 0;
  for (auto _ : state) {
    const uint64_t target = dht.stats().queries_received.count + queries.size();
    for (const std::string& q : queries) udp_send_to(sender, q.data(), q.size(), kLoopback, port);
    while (dht.stats().queries_received.count < target) loop.run_pass(5);
    for (;;) {
      DatagramResult r = udp_receive_from(sender, buf, sizeof buf);
      if (r.error != 0) break;
      ++replies;
    }
    dht.tick();
  }
  socket_close_handle(sender, false);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * queries.size()));
  state.counters["replied"] =
      benchmark::Counter(static_cast<double>(replies) / static_cast<double>(state.iterations() * queries.size()));
}
BENCHMARK(BM_KrpcQueriesOverLoopback)->Arg(0)->Arg(1)->UseRealTime();

void BM_SimulatedLookup1000Nodes(benchmark::State& state) {
  const uint32_t loss = static_cast<uint32_t>(state.range(0));
  static std::map<uint32_t, std::unique_ptr<sim::Fabric>> fabrics;
  std::unique_ptr<sim::Fabric>& fabric = fabrics[loss];
  if (!fabric) {
    fabric = std::make_unique<sim::Fabric>();
    for (int i = 0; i < 1000; ++i) fabric->add_node();
    fabric->set_latency_ms(50, 10);
    fabric->set_loss_percent(loss);
    fabric->run(240);
  }
  sim::Fabric& f = *fabric;
  static uint32_t k = 0;  // repetitions look for new info-hashes
  uint64_t messages = 0, ms = 0, lookups = 0, found = 0, first_peer_ms = 0;
  for (auto _ : state) {
    ++k;
    const NodeId ih = numbered_id(1'000'000 + k);
    sim::Node& seeder = *f.nodes()[(k * 37) % 1000];
    sim::Node& searcher = *f.nodes()[(k * 611 + 5) % 1000];
    for (sim::Node* who : {&seeder, &searcher}) {
      while (!who->dht->announce(ih, 5000)) f.step_ms(10);
      const uint64_t before = who->sent + who->received;
      const uint64_t start = f.clock().monotonic_ms();
      uint64_t first_peer = 0;
      while (std::count(who->done.begin(), who->done.end(), ih) == 0) {
        f.step_ms(10);
        if (first_peer == 0 && !who->found[ih].empty()) first_peer = f.clock().monotonic_ms() - start;
      }
      if (who == &searcher) {
        messages += who->sent + who->received - before;
        ms += f.clock().monotonic_ms() - start;
        ++lookups;
        if (!who->found[ih].empty()) ++found;
        first_peer_ms += first_peer;
      }
    }
  }
  state.counters["messages_per_lookup"] = benchmark::Counter(static_cast<double>(messages) / lookups);
  state.counters["sim_seconds_per_lookup"] = benchmark::Counter(static_cast<double>(ms) / 1000.0 / lookups);
  state.counters["sim_seconds_to_first_peer"] = benchmark::Counter(static_cast<double>(first_peer_ms) / 1000.0 / lookups);
  state.counters["found_share"] = benchmark::Counter(static_cast<double>(found) / lookups);
}
// Argument: percentage of datagrams lost.
BENCHMARK(BM_SimulatedLookup1000Nodes)->Arg(0)->Arg(2)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
