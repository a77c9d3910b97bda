// A DHT node on the real network loop for interoperability tests: joins
// through a router, announces info-hashes and reports what it finds, one
// line per event on standard output:
//
//   status TEXT            whenever the status text changes
//   peer HEX IP:PORT       a peer found for an info-hash
//   lookup_done HEX        a lookup for an info-hash ended
//   node_count N           at exit
//
// dht_probe --port P --router IP:PORT [--state FILE] [--announce HEX:PORT]...
//           [--seconds N] [--until-found]
//
// With --until-found it exits (status 0) once every announced info-hash has
// found at least one peer and its lookup has ended; a lookup that ends
// without peers is started again at the next free slot. Otherwise it runs
// for --seconds (default 60) and exits 0. It exits 1 when time runs out
// before --until-found is satisfied. --state loads dht.dat at start and
// saves it at exit.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dht/dht.h"
#include "dht/dht_schedule.h"
#include "dht/dht_state.h"
#include "dht/dht_udp.h"
#include "engine/engine_lock.h"
#include "foundation/random.h"
#include "foundation/text_encoding.h"
#include "net/network_loop.h"
#include "platform/clock.h"
#include "platform/random_seed.h"

namespace {

using namespace cx;

bool parse_hex_id(const std::string& hex, NodeId& out) {
  if (hex.size() != 40) return false;
  for (size_t i = 0; i < 20; ++i) {
    unsigned v = 0;
    if (std::sscanf(hex.c_str() + 2 * i, "%2x", &v) != 1) return false;
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

std::string lower_hex(const NodeId& id) {
  std::string s = node_id_hex(id);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Target {
  NodeId info_hash{};
  uint16_t port = 0;
  DhtCountdown countdown;
  bool found = false;
  bool done_after_found = false;
};

class Probe final : public DhtPeerSink, public EngineTicker {
 public:
  std::vector<Target> targets;
  Dht* dht = nullptr;
  std::string last_status;

  void dht_peers_found(const NodeId& ih, std::span<const PeerEndpoint> peers) override {
    for (const PeerEndpoint& p : peers) {
      std::printf("peer %s %s:%u\n", lower_hex(ih).c_str(), dotted_ipv4(p.ip).c_str(), p.port);
    }
    for (Target& t : targets) {
      if (t.info_hash == ih && !peers.empty()) t.found = true;
    }
    std::fflush(stdout);
  }
  void dht_lookup_done(const NodeId& ih) override {
    for (Target& t : targets) {
      if (t.info_hash != ih) continue;
      t.countdown.lookup_done();
      std::printf("lookup_done %s\n", lower_hex(ih).c_str());
      if (t.found) {
        t.done_after_found = true;
      } else {
        t.countdown.restart();  // nothing yet: look again soon
      }
    }
    std::fflush(stdout);
  }
  void dht_log(std::string_view line) override {
    std::printf("log %.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stdout);
  }
  void tick(uint32_t /*elapsed_ms*/, bool second) override {
    if (!second) return;
    dht->tick();
    auto announce = [this](const NodeId& ih, uint16_t port) { return dht->announce(ih, port); };
    for (Target& t : targets) {
      DhtTorrentView view{t.info_hash, t.port, false, true, true};
      t.countdown.second(view, announce, random_u32);
    }
    std::string status = dht->status_text();
    if (status != last_status) {
      last_status = status;
      std::printf("status %s\n", status.c_str());
      std::fflush(stdout);
    }
  }
  bool satisfied() const {
    for (const Target& t : targets) {
      if (!t.done_after_found) return false;
    }
    return !targets.empty();
  }
};

int usage() {
  std::fprintf(stderr,
               "usage: dht_probe --port P --router IP:PORT [--state FILE] [--announce HEX:PORT]... "
               "[--seconds N] [--until-found]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 0;
  std::string router_host;
  uint16_t router_port = 0;
  std::string state_path;
  int seconds = 60;
  bool until_found = false;
  Probe probe;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--port") {
      port = static_cast<uint16_t>(std::atoi(next().c_str()));
    } else if (a == "--router") {
      std::string v = next();
      size_t colon = v.rfind(':');
      if (colon == std::string::npos) return usage();
      router_host = v.substr(0, colon);
      router_port = static_cast<uint16_t>(std::atoi(v.c_str() + colon + 1));
    } else if (a == "--state") {
      state_path = next();
    } else if (a == "--seconds") {
      seconds = std::atoi(next().c_str());
    } else if (a == "--until-found") {
      until_found = true;
    } else if (a == "--announce") {
      std::string v = next();
      size_t colon = v.find(':');
      Target t;
      if (colon == std::string::npos || !parse_hex_id(v.substr(0, colon), t.info_hash)) return usage();
      t.port = static_cast<uint16_t>(std::atoi(v.c_str() + colon + 1));
      probe.targets.push_back(std::move(t));
    } else {
      return usage();
    }
  }
  if (port == 0) return usage();
  seed_random();

  EngineLock lock;
  NetworkLoop loop(lock, system_clock());
  if (loop.startup() != 0) return 3;
  NetConfig config = loop.net_config();
  config.low_cpu = false;
  loop.set_net_config(config);

  DhtUdpTransport transport(loop);
  Dht dht(system_clock(), transport, probe);
  transport.set_node(&dht);
  probe.dht = &dht;
  dht.set_router(router_host, router_port);
  const std::u16string state = decode_utf8(state_path);
  if (!state_path.empty()) {
    bool loaded = dht_load_file(dht, state);
    std::printf("loaded %d id %s nodes %zu\n", loaded ? 1 : 0, lower_hex(dht.own_id()).c_str(),
                dht.routing_table().node_count());
  }
  dht.configure(port, 1 << 20);
  loop.set_engine_ticker(&probe);
  probe.last_status = dht.status_text();
  std::printf("status %s\n", probe.last_status.c_str());
  std::fflush(stdout);

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int rc = until_found ? 1 : 0;
  while (std::chrono::steady_clock::now() < end) {
    loop.run_pass(100);
    if (until_found && probe.satisfied()) {
      rc = 0;
      break;
    }
  }
  std::printf("node_count %zu\n", dht.routing_table().node_count());
  std::printf("own_id %s\n", lower_hex(dht.own_id()).c_str());
  if (!state_path.empty()) std::printf("saved %d\n", dht_save_file(dht, state) ? 1 : 0);
  dht.configure(0, 0);
  std::fflush(stdout);
  return rc;
}
