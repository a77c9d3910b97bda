/*
 * Tests iterative get_peers lookups followed by announce_peer, the per-torrent countdown that
 * starts them, and bootstrap. Each Lookup test logs in to a router node, waits for a free lookup
 * slot, then starts an announce whose only seed is the router. close_node(i) builds ids that sort
 * nearer the target than the router, nearest first. Tests feed replies and advance the fake clock
 * to check the eight-query window, slow and timed-out nodes, the three-at-a-time announce phase,
 * and the single completion reported to the sink.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "dht/dht_schedule.h"
#include "dht_test_util.h"

namespace cx {
namespace {

using namespace cx::testing;

const NodeId kRouterId = id_with_first_byte(0x11);
const NodeId kTarget = id_with_first_byte(0x00, 0x33);

// Target first byte 0x00: node i has XOR distance 1+i in its first byte, against 0x11 (17) for the
// router. So i from 0 to 15 are all closer.
NodeAddress close_node(int i) {
  // Closer to kTarget than the router, nearest first.
  return NodeAddress{id_with_first_byte(static_cast<uint8_t>(1 + i), 0x44), 0x0A010001u + static_cast<uint32_t>(i),
                     6881};
}

std::vector<NodeAddress> close_nodes(int n) {
  std::vector<NodeAddress> v;
  for (int i = 0; i < n; ++i) v.push_back(close_node(i));
  return v;
}

class Lookup : public ::testing::Test {
 protected:
  void SetUp() override {
    h.log_in(kRouterId);
    wait_for_slot();
  }
  void wait_for_slot() {
    // Slots open every four seconds, so four ticks are enough to reach one.
    for (int i = 0; i < 4 && !h.dht.slot_free(); ++i) h.second();
    ASSERT_TRUE(h.dht.slot_free());
  }
  // Starts an announce for kTarget; the router is its only seed and
  // answers with `r`.
  void start(const BValue& router_reply) {
    ASSERT_TRUE(h.dht.announce(kTarget, 51413));
    auto sent = h.transport.take();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].ip, kRouterIp);
    EXPECT_EQ(sent[0].method(), "get_peers");
    h.deliver(reply_to(sent[0], kRouterId, router_reply), kRouterIp);
  }
  static std::vector<uint32_t> ips(const std::vector<SentDatagram>& v) {
    std::vector<uint32_t> out;
    for (const SentDatagram& s : v) out.push_back(s.ip);
    return out;
  }
  // Exactly one completion: a duplicate report fails too.
  bool done() const { return std::count(h.sink.done.begin(), h.sink.done.end(), kTarget) == 1; }

  DhtHarness h;
};

TEST_F(Lookup, SlowNodesWidenTheWindowWithEightQueriesAtMost) {
  // Sixteen candidates, but only the nearest eight are queried at first.
  start(nodes_reply(close_nodes(16)));
  auto first = h.transport.take();
  ASSERT_EQ(first.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(first[i].ip, close_node(i).ip) << i;
  // Two seconds is not yet slow; the third second marks all eight slow and frees the window for
  // the next eight.
  h.seconds(2);
  EXPECT_TRUE(h.transport.sent.empty());
  h.second();  // three seconds: all eight are slow
  auto second = h.transport.take();
  ASSERT_EQ(second.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(second[i].ip, close_node(8 + i).ip) << i;
  // A slow node that answers late still counts; nobody else is queried
  // because the window is full of queried nodes.
  h.deliver(reply_to(first[0], close_node(0).id, nodes_reply({})), close_node(0).ip);
  EXPECT_TRUE(h.transport.sent.empty());
  // The rest time out; the router's earlier reply is the only one holding a token.
  h.seconds(40);
  // Everyone else timed out; only the router answered in time and gets the
  // announce (the late answer kept no token).
  auto ann = h.transport.queries("announce_peer");
  ASSERT_EQ(ann.size(), 1u);
  EXPECT_EQ(ann[0].ip, kRouterIp);
  const BValue msg = ann[0].msg();
  const BValue* a = msg.get_dict_value("a");
  EXPECT_EQ(a->get_int64("port", 0), 51413);
  EXPECT_EQ(a->get_string("token").value_or(""), "tok");
  h.transport.take();
  h.deliver(reply_to(ann[0], kRouterId), kRouterIp);
  EXPECT_TRUE(done());
  EXPECT_EQ(h.dht.running_lookups(), 0);
}

TEST_F(Lookup, ValuesAreDeliveredAndTheirNodesIgnored) {
  // One good peer, then a port-0 peer, a multicast address, a short string and an integer: only
  // the first is delivered.
  BValue r = nodes_reply(close_nodes(3));
  BValue& values = r.insert("values");
  values.set_list();
  std::string peer, port0, multicast;
  append_compact_peer(peer, PeerEndpoint{0x0A090909, 6000});
  append_compact_peer(port0, PeerEndpoint{0x0A090909, 0});
  append_compact_peer(multicast, PeerEndpoint{0xE0000001, 6000});
  values.append(BValue::string(peer));
  values.append(BValue::string(port0));
  values.append(BValue::string(multicast));
  values.append(BValue::string("short"));
  values.append(BValue::integer(5));
  start(r);
  ASSERT_EQ(h.sink.found[kTarget].size(), 1u);
  EXPECT_EQ(h.sink.found[kTarget][0], (PeerEndpoint{0x0A090909, 6000}));
  // No get_peers to the listed nodes: the search phase is over and the
  // router gets the announce.
  auto sent = h.transport.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method(), "announce_peer");
}

TEST_F(Lookup, MalformedNodesCountAsAFailure) {
  BValue r = BValue::dict();
  // 27 bytes is not a whole number of 26-byte entries, so the reply counts as a failure of the
  // router.
  r.insert("nodes").set_string(std::string(27, 'n'));
  start(r);
  EXPECT_TRUE(done());
  EXPECT_TRUE(h.transport.queries("announce_peer").empty());
  const DhtBucket& b = h.dht.routing_table().bucket(h.dht.routing_table().bucket_index(kRouterId));
  ASSERT_EQ(b.main.size(), 1u);
  EXPECT_EQ(b.main[0].fail, 1);
}

TEST_F(Lookup, AnnouncePhaseKeepsThreeInFlightUntilThreeSucceed) {
  start(nodes_reply(close_nodes(10)));
  // Each of the eight closest answers with a token; the window is then
  // full of answered nodes and the announce phase begins.
  auto queried = h.transport.take();
  ASSERT_EQ(queried.size(), 8u);
  for (const SentDatagram& s : queried) {
    // close_node IPs are consecutive, so the offset from node 0 gives the index.
    int i = static_cast<int>(s.ip - close_node(0).ip);
    h.deliver(reply_to(s, close_node(i).id, nodes_reply({})), s.ip);
  }
  auto wave1 = h.transport.take();
  ASSERT_EQ(wave1.size(), 3u);
  for (const SentDatagram& s : wave1) EXPECT_EQ(s.method(), "announce_peer");
  EXPECT_EQ(ips(wave1), (std::vector<uint32_t>{close_node(0).ip, close_node(1).ip, close_node(2).ip}));
  h.seconds(3);  // all three slow: no longer in flight, the next three go out
  auto wave2 = h.transport.take();
  ASSERT_EQ(wave2.size(), 3u);
  EXPECT_EQ(ips(wave2), (std::vector<uint32_t>{close_node(3).ip, close_node(4).ip, close_node(5).ip}));
  // One success means two more are wanted, and two are still in flight.
  h.deliver(reply_to(wave2[0], close_node(3).id), wave2[0].ip);
  // One success: two more are wanted and two are in flight.
  EXPECT_TRUE(h.transport.sent.empty());
  h.seconds(3);  // the other two go slow
  auto wave3 = h.transport.take();
  EXPECT_EQ(ips(wave3), (std::vector<uint32_t>{close_node(6).ip, close_node(7).ip}));
  for (const SentDatagram& s : wave3) h.deliver(reply_to(s, close_node(static_cast<int>(s.ip - close_node(0).ip)).id), s.ip);
  EXPECT_TRUE(h.transport.sent.empty());  // three succeeded: the router is not asked
  EXPECT_FALSE(done());  // slow queries are still outstanding
  // The slow queries time out, which ends the lookup.
  h.seconds(30);
  EXPECT_TRUE(done());
  EXPECT_TRUE(h.transport.sent.empty());
}

TEST_F(Lookup, FewAnswersGiveFewAnnounces) {
  // The one answering close node plus the router give two announce targets.
  start(nodes_reply(close_nodes(1)));
  auto q = h.transport.take();
  ASSERT_EQ(q.size(), 1u);
  h.deliver(reply_to(q[0], close_node(0).id, nodes_reply({})), q[0].ip);
  auto ann = h.transport.take();
  ASSERT_EQ(ann.size(), 2u);
  for (const SentDatagram& s : ann) h.deliver(reply_to(s, s.ip == kRouterIp ? kRouterId : close_node(0).id), s.ip);
  EXPECT_TRUE(done());
}

TEST_F(Lookup, RepliesFromTheWrongNodeNeverReachTheLookup) {
  start(nodes_reply(close_nodes(1)));
  auto q = h.transport.take();
  ASSERT_EQ(q.size(), 1u);
  // Wrong id, wrong source IP, and unknown transaction id: none matches, so the transaction stays
  // outstanding.
  h.deliver(reply_to(q[0], close_node(5).id, nodes_reply({})), q[0].ip);      // another ID
  h.deliver(reply_to(q[0], close_node(0).id, nodes_reply({})), q[0].ip + 1);  // another IP
  SentDatagram unknown = q[0];
  unknown.data = query("ping", "zzzz", close_node(0).id);  // only for its t
  h.deliver(reply_to(unknown, close_node(0).id, nodes_reply({})), q[0].ip);
  EXPECT_TRUE(h.transport.sent.empty());
  EXPECT_EQ(h.dht.outstanding_transactions(), 1u);
  // After the timeout, the router is the only node with a token.
  h.seconds(31);
  // Timed out: the search ends with the router alone.
  EXPECT_EQ(h.transport.queries("announce_peer").size(), 1u);
}

TEST_F(Lookup, OneLookupSlotEveryFourSeconds) {
  const NodeId a = id_with_first_byte(0x20), b = id_with_first_byte(0x21);
  DhtCountdown ca, cb;
  auto announce = [&](const NodeId& ih, uint16_t port) { return h.dht.announce(ih, port); };
  // A fixed random part of 299 makes the countdown exact.
  auto rnd = [] { return 299u; };
  DhtTorrentView ta{a, 6000, false, true, true}, tb{b, 6000, false, true, true};
  std::vector<int> started_a, started_b;
  for (int s = 0; s < 12; ++s) {
    if (ca.second(ta, announce, rnd)) started_a.push_back(s);
    if (cb.second(tb, announce, rnd)) started_b.push_back(s);
    h.second();
    h.answer_all_empty(kRouterId);
  }
  ASSERT_EQ(started_a.size(), 1u);
  ASSERT_EQ(started_b.size(), 1u);
  EXPECT_GE(started_b[0] - started_a[0], 4);
  // A start at second s resets the countdown to kDhtReannounceSeconds+299. The 11-s later calls
  // each take one off; for s=0 that is 11.
  EXPECT_EQ(ca.seconds(), kDhtReannounceSeconds + 299 - (11 - started_a[0]));
}

TEST(DhtCountdown, PrivateStoppedOrSwitchedOffTorrentsNeverAsk) {
  int asked = 0;
  auto announce = [&](const NodeId&, uint16_t) {
    ++asked;
    return false;
  };
  auto rnd = [] { return 0u; };
  // Private, inactive and DHT-off torrents never call announce.
  const DhtTorrentView quiet[] = {
      {NodeId{}, 1, true, true, true},   // private
      {NodeId{}, 1, false, false, true}, // stopped or paused
      {NodeId{}, 1, false, true, false}, // DHT switched off
  };
  for (const DhtTorrentView& t : quiet) {
    DhtCountdown c;
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(c.second(t, announce, rnd));
  }
  EXPECT_EQ(asked, 0);
  DhtCountdown c;
  DhtTorrentView t{NodeId{}, 1, false, true, true};
  for (int i = 0; i < 5; ++i) c.second(t, announce, rnd);
  EXPECT_EQ(asked, 5);  // refused: asks again every second
}

// The ping goes out after the first second, and login lasts 31 seconds. After that the next ping
// waits 60 more seconds: none after 58, one after 60.
TEST(Bootstrap, SilentRouterStatusTexts) {
  DhtHarness h;
  EXPECT_EQ(h.dht.status_text(), "DHT: Disabled");
  h.dht.configure(kDhtPort, 4096);
  EXPECT_EQ(h.transport.opened, std::vector<uint16_t>{kDhtPort});
  EXPECT_EQ(h.dht.status_text(), "DHT: Waiting to log in");
  h.second();
  ASSERT_EQ(h.transport.queries("ping").size(), 1u);
  EXPECT_EQ(h.transport.sent[0].ip, kRouterIp);
  for (int i = 0; i < 31; ++i) {
    EXPECT_EQ(h.dht.status_text(), "DHT: 0 peers (Login)") << i;
    h.second();
  }
  EXPECT_EQ(h.dht.status_text(), "DHT: Waiting to log in");
  h.transport.take();
  h.seconds(58);
  EXPECT_TRUE(h.transport.sent.empty());
  EXPECT_EQ(h.dht.status_text(), "DHT: Waiting to log in");
  h.seconds(2);
  EXPECT_EQ(h.transport.queries("ping").size(), 1u);
}

TEST(Bootstrap, AnsweringRouterLeadsToTheJoinAndLogin) {
  DhtHarness h;
  h.dht.configure(kDhtPort, 4096);
  h.second();
  auto ping = h.transport.take();
  ASSERT_EQ(ping.size(), 1u);
  h.deliver(reply_to(ping[0], kRouterId), kRouterIp);
  EXPECT_EQ(h.dht.boot_state(), kBootLoggingIn);
  auto join = h.transport.take();
  ASSERT_EQ(join.size(), 1u);
  const BValue msg = join[0].msg();
  NodeId expected = h.dht.own_id();
  // The join looks up the node's own id with its last bit flipped.
  expected[19] ^= 1;
  EXPECT_EQ(msg.get_dict_value("a")->get_string("info_hash").value_or(""), std::string(node_id_bytes(expected)));
  h.deliver(reply_to(join[0], kRouterId, nodes_reply(close_nodes(2))), kRouterIp);
  // The router is the only peer until the two close nodes answer.
  EXPECT_EQ(h.dht.status_text(), "DHT: 1 peers (Login)");
  for (const SentDatagram& s : h.transport.take()) {
    int i = static_cast<int>(s.ip - close_node(0).ip);
    h.deliver(reply_to(s, close_node(i).id, nodes_reply({})), s.ip);
  }
  EXPECT_EQ(h.dht.boot_state(), kBootLoggedIn);
  // The router plus the two close nodes.
  EXPECT_EQ(h.dht.status_text(), "DHT: 3 peers");
  // The full refresh cycle after the join refreshes every bucket, one per slot.
  h.seconds(4);
  EXPECT_EQ(h.dht.status_text(), "DHT: 3 peers (Updating)");
}

TEST(Bootstrap, TorrentContactsArePingedWithoutRestartingTheJoin) {
  DhtHarness h;
  h.log_in(kRouterId);
  std::vector<std::pair<std::string, int64_t>> contacts;
  contacts.push_back({"10.5.0.1", 0});  // unusable port, but counts towards the first few
  for (int i = 2; i < 20; ++i) contacts.push_back({"10.5.0." + std::to_string(i), 6881});
  h.dht.add_torrent_contacts(contacts);
  auto pings = h.transport.take();
  // The port-0 contact uses one of the kMaxTorrentContacts places but is not pinged.
  ASSERT_EQ(pings.size(), kMaxTorrentContacts - 1);
  h.deliver(reply_to(pings[0], id_with_first_byte(0x66, 1)), pings[0].ip);
  EXPECT_EQ(h.dht.boot_state(), kBootLoggedIn);
  EXPECT_TRUE(h.transport.sent.empty());
  // The router plus the node that answered; the answer does not restart the join.
  EXPECT_EQ(h.dht.routing_table().node_count(), 2u);
}

TEST(Bootstrap, ReconfiguringThePortRejoinsAndABindFailureIsLogged) {
  DhtHarness h;
  h.log_in(kRouterId);
  // A nonzero open result makes the bind fail.
  h.transport.open_result = 10048;
  h.dht.configure(7000, 4096);
  EXPECT_EQ(h.transport.closes, 1);
  EXPECT_EQ(h.dht.boot_state(), 1);
  EXPECT_EQ(h.sink.logs, std::vector<std::string>{"UDP Port bind() failed"});
  // A failed rebind keeps the known node.
  EXPECT_EQ(h.dht.routing_table().node_count(), 1u);  // the table stays
  h.dht.configure(0, 4096);
  EXPECT_EQ(h.dht.status_text(), "DHT: Disabled");
  // With the DHT off, announce is refused.
  EXPECT_FALSE(h.dht.announce(kTarget, 1));
}

}  // namespace
}  // namespace cx
