// Any bytes as a datagram arriving at a DHT node that is logged in and has
// queries outstanding: dropped, answered or taken as a reply, never a crash,
// and whatever the node sends stays one well-formed bencoded dictionary.
//
// The input's first byte picks which outstanding query the four bytes
// "TTTT" in the rest stand for, so replies to real transactions are reached.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dht/dht.h"
#include "foundation/bvalue.h"
#include "platform/clock.h"

namespace {

using namespace cx;

struct Capture final : DhtTransport, DhtPeerSink {
  std::vector<std::string> sent;
  int open(uint16_t) override { return 0; }
  void close() override {}
  void send(std::string_view d, uint32_t, uint16_t) override {
    BValue v;
    if (!bdecode(d, v) || !v.is_dict()) std::abort();
    sent.emplace_back(d);
  }
  void dht_peers_found(const NodeId&, std::span<const PeerEndpoint> peers) override {
    for (const PeerEndpoint& p : peers) {
      if (p.port == 0 || !is_unicast_ipv4(p.ip)) std::abort();
    }
  }
  void dht_lookup_done(const NodeId&) override {}
};

std::string tid_of(const std::string& datagram) {
  BValue v;
  bdecode(datagram, v);
  auto t = v.get_string("t");
  return t ? std::string(*t) : std::string();
}

std::string reply(const std::string& to, const NodeId& id, const std::string& r_extra) {
  return "d1:rd2:id20:" + std::string(node_id_bytes(id)) + r_extra + "e1:t4:" + tid_of(to) + "1:y1:re";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FakeClock clock;
  Capture cap;
  uint32_t seed = 7;
  Dht dht(clock, cap, cap, [&] { return seed = seed * 1103515245u + 12345u; });
  dht.set_router("10.0.0.1", 6881);
  dht.configure(6881, 1 << 20);
  clock.advance_ms(1000);
  dht.tick();  // pings the router
  NodeId router{};
  router[0] = 0x42;
  router[19] = 0x99;
  dht.on_datagram(reply(cap.sent.back(), router, ""), 0x0A000001, 6881);
  // The join asks the router, which names one more node.
  std::string nodes;
  NodeId other = router;
  other[0] = 0x43;
  append_compact_node(nodes, NodeAddress{other, 0x0A000002, 6881});
  dht.on_datagram(reply(cap.sent.back(), router, "5:nodes26:" + nodes), 0x0A000001, 6881);

  std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!cap.sent.empty()) {
    const std::string t = tid_of(cap.sent[data[0] % cap.sent.size()]);
    for (size_t at = in.find("TTTT"); at != std::string::npos && t.size() == 4; at = in.find("TTTT", at + 4))
      in.replace(at, 4, t);
  }
  dht.on_datagram(in, 0x0A000002, 6881);
  dht.on_datagram(in, 0x0A000001, 6881);
  for (int i = 0; i < 35; ++i) {
    clock.advance_ms(1000);
    dht.tick();
  }
  return 0;
}
