/*
 * Tests how the DHT answers KRPC queries through a harness with a fake transport. Each test sends
 * bencoded queries as one peer, then checks the exact reply bytes, what entered the routing table
 * and the peer store, and the counters. SetUp configures the port and advances one second, so the
 * tick has granted a send budget before any query arrives. ask() clears earlier sends, delivers
 * one datagram and expects at most one reply, addressed back to the sender. announce_from() pairs
 * ask() with a token the node made itself for that address. Other tests cover token rotation, the
 * value cap, expiry, budget exhaustion, per-instance secrets and the text dump.
 */
#include <gtest/gtest.h>

#include <string>

#include "dht_test_util.h"

namespace cx {
namespace {

using namespace cx::testing;

constexpr uint32_t kPeerIp = 0x0A000105;  // 10.0.1.5
const NodeId kPeerId = id_with_first_byte(0xC3, 9);
// Twenty characters, the length of a node id.
const NodeId kInfoHash = id_from_text("INFOHASH-INFOHASH-IH");

std::string id_text(const NodeId& id) { return std::string(node_id_bytes(id)); }

BValue info_hash_args(const NodeId& ih) {
  BValue a = BValue::dict();
  a.insert("info_hash").set_string(id_text(ih));
  return a;
}

BValue announce_args(const NodeId& ih, int64_t port, std::string token) {
  BValue a = info_hash_args(ih);
  a.insert("port").set_integer(port);
  a.insert("token").set_string(std::move(token));
  return a;
}

// The token is the raw digest bytes, matching the 20-byte token field in replies.
std::string token_text(const Sha1Digest& d) { return std::string(reinterpret_cast<const char*>(d.data()), d.size()); }

class Krpc : public ::testing::Test {
 protected:
  void SetUp() override {
    h.dht.configure(kDhtPort, 4096);
    // The first second grants the budget; the budget test shows that replies are withheld without
    // it.
    h.second();
  }
  // Sends a query from the test peer; the single reply, if any.
  std::optional<SentDatagram> ask(const std::string& q, uint32_t ip = kPeerIp, uint16_t port = 7000) {
    // Drops earlier traffic, such as the router ping sent in the first second, so only this
    // query's reply is returned.
    h.transport.take();
    h.deliver(q, ip, port);
    auto sent = h.transport.take();
    EXPECT_LE(sent.size(), 1u);
    if (sent.empty()) return std::nullopt;
    EXPECT_EQ(sent[0].ip, ip);
    EXPECT_EQ(sent[0].port, port);
    return sent[0];
  }
  // Announces from ip:port with a valid token.
  bool announce_from(uint32_t ip, uint16_t port, int64_t peer_port) {
    return ask(query("announce_peer", "aa", kPeerId,
                     announce_args(kInfoHash, peer_port, token_text(h.dht.make_token(ip, port)))),
               ip, port)
        .has_value();
  }
  std::string own() const { return id_text(h.dht.own_id()); }

  DhtHarness h;
};

TEST_F(Krpc, PingReplyEchoesTheTransactionIdExactly) {
  auto r = ask(query("ping", "xy", kPeerId));
  ASSERT_TRUE(r);
  // The transaction id comes back byte for byte, and the reply keys appear in sorted bencode
  // order.
  EXPECT_EQ(r->data, "d1:rd2:id20:" + own() + "e1:t2:xy1:y1:re");
  // The querying node entered the table as confirmed.
  ASSERT_EQ(h.dht.routing_table().node_count(), 1u);
  EXPECT_TRUE(h.dht.routing_table().bucket(0).main[0].seen);
}

TEST_F(Krpc, MalformedQueriesGetNoReplyAndLeaveNoTrace) {
  // Two hundred nested lists, deeper than the parser accepts.
  std::string deep(200, 'l');
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"capitalised method", query("Ping", "aa", kPeerId)},
      {"unknown method", query("vote", "aa", kPeerId)},
      {"17-byte t", query("ping", std::string(17, 't'), kPeerId)},
      {"no id", "d1:ad1:xi1ee1:q4:ping1:t2:aa1:y1:qe"},
      {"19-byte id", "d1:ad2:id19:abcdefghijklmnopqrse1:q4:ping1:t2:aa1:y1:qe"},
      {"a is a list", "d1:ale1:q4:ping1:t2:aa1:y1:qe"},
      {"y of two bytes", "d1:t2:aa1:y2:qqe"},
      {"not a dictionary", "li1ei2ee"},
      {"truncated", query("ping", "aa", kPeerId).substr(0, 30)},
      // A valid ping but for an extra argument nested deeper than the parser allows.
      {"deep nesting", "d1:ad2:id20:" + id_text(id_with_first_byte(0xD2, 3)) + "1:x" + deep + std::string(200, 'e') +
                           "e1:q4:ping1:t2:aa1:y1:qe"},
      {"oversized", query("ping", "aa", kPeerId) + std::string(9000, 'x')},
      {"find_node without target", query("find_node", "aa", id_with_first_byte(0xD0, 1))},
      {"get_peers with short hash",
       query("get_peers", "aa", id_with_first_byte(0xD1, 2), [] {
         BValue a = BValue::dict();
         a.insert("info_hash").set_string("short");
         return a;
       }())},
  };
  // Every case comes from its own address, so no two cases share a routing-table entry.
  uint32_t ip = kPeerIp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ask(c.data, ip++));
  }
  // Only the two queries with a valid id and method were taken in.
  EXPECT_EQ(h.dht.routing_table().node_count(), 2u);
  EXPECT_EQ(h.dht.stats().queries_received.count, 2u);
  // Every datagram counts as received, whether valid or not.
  EXPECT_EQ(h.dht.stats().received.count, std::size(cases));
}

TEST_F(Krpc, GetPeersAnswersNodesOrValuesInKeyOrder) {
  // A good node to hand out.
  ask(query("ping", "p1", id_with_first_byte(0x44, 4)), 0x0A000201, 6881);
  auto r = ask(query("get_peers", "g1", kPeerId, info_hash_args(kInfoHash)));
  ASSERT_TRUE(r);
  const std::string token = token_text(h.dht.make_token(kPeerIp, 7000));
  std::string nodes;
  append_compact_node(nodes, NodeAddress{id_with_first_byte(0x44, 4), 0x0A000201, 6881});
  append_compact_node(nodes, NodeAddress{kPeerId, kPeerIp, 7000});
  // Sorted by distance to the info-hash ('I' = 0x49: 0x44 is closer than 0xC3).
  EXPECT_EQ(r->data, "d1:rd2:id20:" + own() + "5:nodes52:" + nodes + "5:token20:" + token + "e1:t2:g11:y1:re");

  // Once a peer is stored, the reply carries values in place of nodes.
  ASSERT_TRUE(announce_from(kPeerIp, 7000, 51413));
  r = ask(query("get_peers", "g2", kPeerId, info_hash_args(kInfoHash)));
  ASSERT_TRUE(r);
  std::string peer;
  append_compact_peer(peer, PeerEndpoint{kPeerIp, 51413});
  EXPECT_EQ(r->data, "d1:rd2:id20:" + own() + "5:token20:" + token + "6:valuesl6:" + peer + "ee1:t2:g21:y1:re");
}

TEST_F(Krpc, AnnounceNeedsTheSendersTokenAndAUsablePort) {
  // A token is bound to both IP and port, so another IP's token fails here.
  const std::string good = token_text(h.dht.make_token(kPeerIp, 7000));
  const std::string other_ip = token_text(h.dht.make_token(kPeerIp + 1, 7000));
  struct Case {
    const char* what;
    std::string token;
    int64_t port;
  } refused[] = {
      {"token of another IP", other_ip, 6000},
      {"19-byte token", good.substr(0, 19), 6000},
      {"port 0", good, 0},
      {"port 65536", good, 65536},
      {"negative port", good, -1},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    // Each refused announce gets no reply and stores nothing.
    EXPECT_FALSE(ask(query("announce_peer", "an", kPeerId, announce_args(kInfoHash, c.port, c.token))));
  }
  EXPECT_EQ(h.dht.store().peer_count(), 0u);
  // 65535 is the highest port and is accepted.
  auto r = ask(query("announce_peer", "an", kPeerId, announce_args(kInfoHash, 65535, good)));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->data, "d1:rd2:id20:" + own() + "e1:t2:an1:y1:re");
  ASSERT_NE(h.dht.store().find(kInfoHash), nullptr);
  EXPECT_EQ(h.dht.store().find(kInfoHash)->peers[0].endpoint, (PeerEndpoint{kPeerIp, 65535}));
}

TEST_F(Krpc, TokenSurvivesOneRotationButNotTwo) {
  const std::string token = token_text(h.dht.make_token(kPeerIp, 7000));
  EXPECT_TRUE(h.dht.token_valid(token, kPeerIp, 7000));
  EXPECT_FALSE(h.dht.token_valid(token, kPeerIp, 7001));
  h.seconds(300);  // the tick rotates every 300 seconds
  EXPECT_TRUE(h.dht.token_valid(token, kPeerIp, 7000));
  h.seconds(300);
  EXPECT_FALSE(h.dht.token_valid(token, kPeerIp, 7000));
}

TEST_F(Krpc, RepeatedAnnounceKeepsOneEntryWithTheNewerTime) {
  ASSERT_TRUE(announce_from(kPeerIp, 7000, 6000));
  // The second announce comes fifty seconds later and must replace the time, not add an entry.
  h.clock.advance_ms(50'000);
  ASSERT_TRUE(announce_from(kPeerIp, 7000, 6000));
  const TrackedTorrent* t = h.dht.store().find(kInfoHash);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->peers.size(), 1u);
  EXPECT_EQ(t->peers[0].announced, h.clock.unix_seconds());
}

TEST_F(Krpc, RepliesCarryAtMostOneHundredValues) {
  // A larger rate keeps 150 announces from running out of budget; the extra second applies it.
  h.dht.configure(kDhtPort, 1 << 20);
  h.second();
  for (uint32_t i = 0; i < 150; ++i) ASSERT_TRUE(announce_from(0x0B000001 + i, 7000, 6000));
  auto r = ask(query("get_peers", "gp", kPeerId, info_hash_args(kInfoHash)));
  ASSERT_TRUE(r);
  const BValue msg = r->msg();
  const BList* values = msg.get_dict_value("r")->get_list("values");
  ASSERT_NE(values, nullptr);
  // 150 peers are stored, but only kMaxReplyValues are sent. The distinct check rules out padding
  // with repeats.
  EXPECT_EQ(values->size(), kMaxReplyValues);
  std::set<std::string> distinct;
  for (const BValue& v : *values) distinct.insert(v.as_string());
  EXPECT_EQ(distinct.size(), kMaxReplyValues);
}

TEST_F(Krpc, AnnouncedPeersExpireAfterHalfAnHour) {
  ASSERT_TRUE(announce_from(kPeerIp, 7000, 6000));
  h.seconds(1800);  // the expiry at 1800 finds it exactly 1800 s old: kept
  EXPECT_EQ(h.dht.store().peer_count(), 1u);
  // The next expiry finds the peer 2100 s old and removes it; the emptied torrent entry goes too.
  h.seconds(300);
  EXPECT_EQ(h.dht.store().peer_count(), 0u);
  EXPECT_TRUE(h.dht.store().torrents().empty());
}

TEST_F(Krpc, ExhaustedBudgetRecordsTheNodeButDoesNotReply) {
  // A rate of 100 is below the minimum and is raised to kMinDhtRate.
  h.dht.configure(kDhtPort, 100);
  EXPECT_EQ(h.dht.rate(), kMinDhtRate);
  h.second();
  // Each ping reply is 56 bytes; the budget of one tick allows a limited number.
  int replies = 0;
  for (uint32_t i = 0; i < 100; ++i) {
    if (ask(query("ping", "pp", id_with_first_byte(static_cast<uint8_t>(0x80 + i), 1)), 0x0C000001 + i, 7000))
      ++replies;
  }
  EXPECT_GT(replies, 0);
  EXPECT_LT(replies, 100);
  // Sending continues until the budget drops below zero; after that, queries are still counted but
  // not answered.
  EXPECT_LT(h.dht.budget(), 0);
  EXPECT_EQ(h.dht.stats().queries_received.count, 100u);
  // The budget refills with time.
  h.seconds(2);
  EXPECT_TRUE(ask(query("ping", "pp", kPeerId)));
}

// Two harnesses with the same setup must still differ: the first 4-byte transaction id is not 1,
// and the ids and tokens are not equal.
TEST(KrpcSecrets, TransactionIdsDoNotStartFromOne) {
  DhtHarness a, b;
  a.dht.configure(kDhtPort, 4096);
  b.dht.configure(kDhtPort, 4096);
  a.second();
  b.second();
  auto pa = a.transport.queries("ping"), pb = b.transport.queries("ping");
  ASSERT_EQ(pa.size(), 1u);
  ASSERT_EQ(pb.size(), 1u);
  ASSERT_EQ(pa[0].tid().size(), 4u);
  EXPECT_NE(pa[0].tid(), std::string("\x01\0\0\0", 4));
  EXPECT_NE(pa[0].tid(), pb[0].tid());
  // Same own ID source, different secrets.
  EXPECT_NE(a.dht.make_token(kPeerIp, 1), b.dht.make_token(kPeerIp, 1));
}

}  // namespace
}  // namespace cx

namespace cx {
namespace {

using namespace cx::testing;

TEST(DhtDump, RoutingTableAndTrackedTorrents) {
  DhtHarness h;
  h.dht.configure(kDhtPort, 4096);
  h.second();
  h.transport.take();
  const NodeId peer = id_with_first_byte(0xAB, 0xCD);
  h.deliver(query("ping", "pi", peer), 0x0A000105, 7000);
  // Seven bytes that are not a message, counted as invalid.
  h.deliver("garbage", 0x0A000106, 7000);
  const std::vector<std::string> lines = h.dht.dump_routing_table();
  // Header, bucket line, one node, peer total, received and sent lines.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Num buckets: 1. My DHT ID: " + node_id_hex(h.dht.own_id()));
  EXPECT_EQ(lines[1], "Bucket 0: " + std::string(40, '0'));
  EXPECT_EQ(lines[2], "  " + node_id_hex(peer) + "        10.0.1.5:7000  fail:0 seen:1");
  EXPECT_EQ(lines[3], "Total peers: 1");
  const std::string q = query("ping", "pi", peer);
  EXPECT_EQ(lines[4], "Recieved: 1 requests (" + std::to_string(q.size()) +
                          " bytes), 0 replies (0 bytes), 1 invalid (7 bytes)");
  // The router ping of the first second (58 bytes), and the ping reply.
  EXPECT_EQ(lines[5], "Sent: 1 requests (58 bytes), 1 replies (47 bytes)");
  EXPECT_EQ(h.dht.dump_tracked_torrents(), std::vector<std::string>{"List of tracked torrents:"});
}

}  // namespace
}  // namespace cx
