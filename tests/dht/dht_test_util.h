// Pieces shared by the DHT tests: a transport that records what the node
// sends, a sink that records what it reports, and builders for the messages
// other nodes would send.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dht/dht.h"
#include "foundation/bvalue.h"
#include "platform/clock.h"

namespace cx::testing {

struct SentDatagram {
  std::string data;
  uint32_t ip = 0;
  uint16_t port = 0;
  BValue msg() const {
    BValue v;
    bdecode(data, v);
    return v;
  }
  std::string method() const {
    const BValue m = msg();
    auto q = m.get_string("q");
    return q ? std::string(*q) : std::string();
  }
  std::string tid() const {
    const BValue m = msg();
    auto t = m.get_string("t");
    return t ? std::string(*t) : std::string();
  }
};

class RecordingTransport : public DhtTransport {
 public:
  int open(uint16_t port) override {
    opened.push_back(port);
    return open_result;
  }
  void close() override { ++closes; }
  void send(std::string_view d, uint32_t ip, uint16_t port) override { sent.push_back({std::string(d), ip, port}); }
  std::vector<SentDatagram> take() {
    std::vector<SentDatagram> out;
    out.swap(sent);
    return out;
  }
  std::vector<SentDatagram> queries(std::string_view method) const {
    std::vector<SentDatagram> out;
    for (const SentDatagram& s : sent) {
      if (s.method() == method) out.push_back(s);
    }
    return out;
  }

  std::vector<SentDatagram> sent;
  std::vector<uint16_t> opened;
  int closes = 0;
  int open_result = 0;
};

class RecordingSink : public DhtPeerSink {
 public:
  void dht_peers_found(const NodeId& ih, std::span<const PeerEndpoint> peers) override {
    for (const PeerEndpoint& p : peers) found[ih].push_back(p);
  }
  void dht_lookup_done(const NodeId& ih) override { done.push_back(ih); }
  void dht_log(std::string_view line) override { logs.emplace_back(line); }

  std::map<NodeId, std::vector<PeerEndpoint>> found;
  std::vector<NodeId> done;
  std::vector<std::string> logs;
};

inline NodeId id_with_first_byte(uint8_t first, uint8_t tail = 0) {
  NodeId id{};
  id[0] = first;
  id[19] = tail;
  id[18] = 0x5A;  // keeps the last word apart from test own IDs
  return id;
}

inline NodeId id_from_text(std::string_view s) {
  NodeId id{};
  for (size_t i = 0; i < id.size() && i < s.size(); ++i) id[i] = static_cast<uint8_t>(s[i]);
  return id;
}

// A reply from node `id` to the query `to`, with extra entries in "r".
inline std::string reply_to(const SentDatagram& to, const NodeId& id, const BValue& extra = BValue::dict()) {
  BValue msg = BValue::dict();
  BValue& r = msg.insert("r");
  r = extra;
  r.insert("id").set_string(std::string(node_id_bytes(id)));
  msg.insert("t").set_string(to.tid());
  msg.insert("y").set_string("r");
  return bencode(msg);
}

inline std::string compact_nodes(const std::vector<NodeAddress>& nodes) {
  std::string s;
  for (const NodeAddress& n : nodes) append_compact_node(s, n);
  return s;
}

inline BValue nodes_reply(const std::vector<NodeAddress>& nodes) {
  BValue r = BValue::dict();
  r.insert("nodes").set_string(compact_nodes(nodes));
  r.insert("token").set_string("tok");
  return r;
}

// A query from another node.
inline std::string query(std::string_view method, std::string_view t, const NodeId& id,
                         const BValue& extra = BValue::dict()) {
  BValue msg = BValue::dict();
  BValue& a = msg.insert("a");
  a = extra;
  a.insert("id").set_string(std::string(node_id_bytes(id)));
  msg.insert("q").set_string(std::string(method));
  msg.insert("t").set_string(std::string(t));
  msg.insert("y").set_string("q");
  return bencode(msg);
}

inline constexpr uint32_t kRouterIp = 0x0A000001;  // 10.0.0.1
inline constexpr uint16_t kDhtPort = 6881;

// A node with a deterministic own ID (all bytes 0x80 | tail), a fake clock
// and recording collaborators.
struct DhtHarness {
  FakeClock clock{1'700'000'000};
  RecordingTransport transport;
  RecordingSink sink;
  uint32_t seed = 1;
  Dht dht{clock, transport, sink, [this] { return seed = seed * 1103515245u + 12345u; }};

  DhtHarness() { dht.set_router("10.0.0.1", kDhtPort); }

  void second() {
    clock.advance_ms(1000);
    dht.tick();
  }
  void seconds(int n) {
    for (int i = 0; i < n; ++i) second();
  }
  void deliver(const std::string& data, uint32_t ip, uint16_t port = kDhtPort) { dht.on_datagram(data, ip, port); }

  // Opens the port and logs in through a router that knows nobody else.
  void log_in(const NodeId& router_id = id_with_first_byte(0x11)) {
    dht.configure(kDhtPort, 4096);
    second();  // the router is pinged
    auto pings = transport.queries("ping");
    ASSERT_EQ(pings.size(), 1u);
    transport.take();
    deliver(reply_to(pings[0], router_id), kRouterIp);
    auto gp = transport.queries("get_peers");
    ASSERT_EQ(gp.size(), 1u);
    transport.take();
    deliver(reply_to(gp[0], router_id, nodes_reply({})), kRouterIp);
    ASSERT_EQ(dht.boot_state(), kBootLoggedIn);
    // Let the full refresh cycle that follows the join run out, so tests
    // start from a quiet node.
    for (int i = 0; i < 8; ++i) {
      second();
      answer_all_empty(router_id);
    }
    transport.take();
  }
  // Answers every query sent so far with an empty node list.
  void answer_all_empty(const NodeId& id) {
    for (int round = 0; round < 10 && !transport.sent.empty(); ++round) {
      for (const SentDatagram& s : transport.take()) deliver(reply_to(s, id, nodes_reply({})), s.ip, s.port);
    }
  }
};

}  // namespace cx::testing
