// Any bytes as dht.dat, loaded as start-up loads it, then the node switched
// on and run for a while. The table takes only usable endpoints and keeps
// its bucket sizes, its count agrees with its lists, the identity is the
// file's when the file names one, and everything the node then sends is one
// well-formed bencoded dictionary to a usable endpoint.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>

#include "dht/dht.h"
#include "dht/routing_table.h"
#include "foundation/bvalue.h"
#include "platform/clock.h"

namespace {

using namespace cx;

struct Capture final : DhtTransport, DhtPeerSink {
  int open(uint16_t) override { return 0; }
  void close() override {}
  void send(std::string_view d, uint32_t ip, uint16_t port) override {
    BValue v;
    if (!bdecode(d, v) || !v.is_dict() || !is_usable_endpoint(ip, port)) std::abort();
  }
  void dht_peers_found(const NodeId&, std::span<const PeerEndpoint>) override {}
  void dht_lookup_done(const NodeId&) override {}
};

void check_table(const RoutingTable& table) {
  size_t count = 0;
  for (size_t i = 0; i < table.bucket_count(); ++i) {
    const DhtBucket& b = table.bucket(i);
    if (b.main.size() > kBucketSize || b.replacements.size() > kReplacementSize) std::abort();
    for (const auto* list : {&b.main, &b.replacements}) {
      for (const DhtNode& n : *list) {
        if (!is_usable_endpoint(n.address.ip, n.address.port) || !b.contains(n.address.id)) std::abort();
      }
    }
    count += b.main.size() + b.replacements.size();
  }
  if (count != table.node_count()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxDhtStateBytes) return 0;
  const std::optional<BValue> file = bdecode_whole(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!file) return 0;
  const BValue& state = *file;
  FakeClock clock;
  Capture cap;
  uint32_t seed = 7;
  Dht dht(clock, cap, cap, [&] { return seed = seed * 1103515245u + 12345u; });
  const NodeId drawn = dht.own_id();
  dht.load_state(state);
  check_table(dht.routing_table());
  if (state.is_dict()) {
    const std::optional<std::string_view> id = state.get_string_exact("id", 20);
    const NodeId expected = id ? node_id_from_bytes(*id) : drawn;
    if (dht.own_id() != expected) std::abort();
  }
  // What is saved loads again to the same identity.
  Dht again(clock, cap, cap, [&] { return seed = seed * 1103515245u + 12345u; });
  again.load_state(dht.state_value());
  if (again.own_id() != dht.own_id()) std::abort();

  dht.set_router("10.0.0.1", 6881);
  dht.configure(6881, 1 << 20);
  for (int i = 0; i < 20; ++i) {
    clock.advance_ms(1000);
    dht.tick();
  }
  check_table(dht.routing_table());
  return 0;
}
