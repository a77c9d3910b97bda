// The UDP tracker datagrams: what we send, byte for byte, and every kind of
// reply, good and bad, that can come back.
#include "http/udp_tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/byte_order.h"
#include "http/udp_tracker_client.h"

namespace cx {
namespace {

// Writes a value as four big-endian bytes for building replies by concatenation.
std::string be32(uint32_t v) {
  std::string s(4, '\0');
  write_be32(s.data(), v);
  return s;
}
// The 8-byte start of every reply: action, then the echoed transaction.
std::string header(uint32_t action, uint32_t transaction) { return be32(action) + be32(transaction); }
// A 6-byte compact peer record with the port high byte first; peer(10,0,0,1,6881) ends in 1A E1.
std::string peer(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
  return std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d),
                     static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
}
// Reads a 64-bit big-endian field as two 32-bit halves, high half first.
uint64_t be64_at(const std::string& s, size_t at) {
  return (uint64_t{read_be32(s.data() + at)} << 32) | read_be32(s.data() + at + 4);
}

constexpr uint32_t kTx = 0xC0FFEE01;

TEST(UdpTrackerCodec, ConnectAndAnnounceRequestsLaidOutAsTrackersReadThem) {
  const std::string c = udp_connect_request(kTx);
  ASSERT_EQ(c.size(), 16u);
  // A connect request carries the fixed protocol id where later requests put the connection id.
  EXPECT_EQ(be64_at(c, 0), 0x41727101980u);
  EXPECT_EQ(read_be32(c.data() + 8), 0u);
  EXPECT_EQ(read_be32(c.data() + 12), kTx);

  AnnounceParams p;
  p.info_hash.fill(0x11);
  p.peer_id.fill(0x22);
  p.downloaded = 5;
  // 2^32 checks that left keeps its high half at byte 64 and its low half at 68 rather than being
  // cut to 32 bits.
  p.left = 0x100000000LL;  // past 32 bits
  p.uploaded = 7;
  p.key = 0xDEADBEEF;
  p.numwant = 50;
  p.port = 51413;
  // Each event's wire number at offset 80: none 0, completed 1, started 2, stopped 3.
  const std::pair<TrackerEvent, uint32_t> events[] = {
      {TrackerEvent::kNone, 0}, {TrackerEvent::kCompleted, 1}, {TrackerEvent::kStarted, 2}, {TrackerEvent::kStopped, 3}};
  for (const auto& [event, wire] : events) {
    p.event = event;
    // The fourth argument is written as the 32-bit field at offset 84.
    const std::string a = udp_announce_request(0x0102030405060708u, kTx, p, 0x0A000001);
    ASSERT_EQ(a.size(), kUdpAnnounceRequestSize);
    EXPECT_EQ(be64_at(a, 0), 0x0102030405060708u);
    EXPECT_EQ(read_be32(a.data() + 8), 1u);
    EXPECT_EQ(read_be32(a.data() + 12), kTx);
    EXPECT_EQ(a.substr(16, 20), std::string(20, '\x11'));
    EXPECT_EQ(a.substr(36, 20), std::string(20, '\x22'));
    EXPECT_EQ(be64_at(a, 56), 5u);
    EXPECT_EQ(be64_at(a, 64), 0x100000000u);
    EXPECT_EQ(be64_at(a, 72), 7u);
    EXPECT_EQ(read_be32(a.data() + 80), wire);
    EXPECT_EQ(read_be32(a.data() + 84), 0x0A000001u);
    EXPECT_EQ(read_be32(a.data() + 88), 0xDEADBEEFu);
    EXPECT_EQ(read_be32(a.data() + 92), 50u);
    EXPECT_EQ(read_be16(a.data() + 96), 51413);
  }
}

TEST(UdpTrackerCodec, ScrapeRequestCarriesAtMostOneDatagramOfHashes) {
  std::vector<Hash20> hashes(100);
  // Hash i is filled with byte i, so the fourth slot holds 20 bytes of 0x03. Only
  // kUdpMaxScrapeHashes of the 100 hashes fit.
  for (size_t i = 0; i < hashes.size(); ++i) hashes[i].fill(static_cast<uint8_t>(i));
  const std::string s = udp_scrape_request(9, kTx, hashes);
  ASSERT_EQ(s.size(), 16 + 20 * kUdpMaxScrapeHashes);
  EXPECT_EQ(read_be32(s.data() + 8), 2u);
  EXPECT_EQ(s.substr(16 + 20 * 3, 20), std::string(20, '\x03'));
}

TEST(UdpTrackerCodec, RepliesGoodAndBad) {
  using Kind = UdpTrackerReply::Kind;
  using A = UdpTrackerAction;
  // A 20-byte announce reply with no peers: header, interval 1800, leechers 4, seeders 2.
  const std::string ann = header(1, kTx) + be32(1800) + be32(4) + be32(2);
  // kIgnore is for datagrams that cannot be read as, or do not belong to, this transaction;
  // kInvalid is for matching ones that are malformed or answer another action.
  struct Case {
    const char* name;
    std::string datagram;
    A asked;
    Kind kind;
  } cases[] = {
      {"empty", "", A::kConnect, Kind::kIgnore},
      {"shorter than a header", header(0, kTx).substr(0, 7), A::kConnect, Kind::kIgnore},
      {"another transaction", header(0, kTx + 1) + be32(1) + be32(2), A::kConnect, Kind::kIgnore},
      {"connect", header(0, kTx) + be32(0xAABBCCDD) + be32(0x11223344), A::kConnect, Kind::kConnect},
      {"short connect", header(0, kTx) + be32(1), A::kConnect, Kind::kInvalid},
      {"connect when announce asked", header(0, kTx) + be32(1) + be32(2), A::kAnnounce, Kind::kInvalid},
      {"unknown action", header(7, kTx) + be32(1) + be32(2), A::kConnect, Kind::kInvalid},
      {"announce without peers", ann, A::kAnnounce, Kind::kAnnounce},
      {"announce cut inside its header", ann.substr(0, 19), A::kAnnounce, Kind::kInvalid},
      {"announce with a partial peer", ann + peer(1, 2, 3, 4, 80).substr(0, 5), A::kAnnounce, Kind::kInvalid},
      {"announce when scrape asked", ann, A::kScrape, Kind::kInvalid},
      {"scrape", header(2, kTx) + be32(1) + be32(2) + be32(3), A::kScrape, Kind::kScrape},
      {"scrape with a partial entry", header(2, kTx) + be32(1) + be32(2), A::kScrape, Kind::kInvalid},
      {"error to a connect", header(3, kTx) + "go away", A::kConnect, Kind::kError},
      {"error to an announce", header(3, kTx) + "torrent not registered", A::kAnnounce, Kind::kError},
      {"error to another transaction", header(3, kTx ^ 1) + "x", A::kAnnounce, Kind::kIgnore},
  };
  for (const Case& c : cases) {
    // The last two arguments are the peer cap (200) and the count of hashes asked (4), set high
    // enough that no case is cut by them.
    const UdpTrackerReply r = parse_udp_tracker_reply(c.datagram, kTx, c.asked, 200, 4);
    EXPECT_EQ(r.kind, c.kind) << c.name;
  }
  // The connection id is the two words after the header, joined high word first.
  EXPECT_EQ(parse_udp_tracker_reply(cases[3].datagram, kTx, A::kConnect, 0, 0).connection, 0xAABBCCDD11223344u);
}

TEST(UdpTrackerCodec, AnnounceReplyCountsIntervalAndPeersAsHttpRepliesAre) {
  // Interval 5, leechers 7, seeders 3.
  std::string d = header(1, kTx) + be32(5) + be32(7) + be32(3);
  d += peer(10, 0, 0, 1, 6881);
  d += peer(10, 0, 0, 2, 0);        // port 0
  d += peer(0, 0, 0, 9, 6881);      // 0.0.0.0/8
  d += peer(224, 0, 0, 1, 6881);    // multicast
  d += peer(255, 255, 255, 255, 1); // broadcast
  for (uint8_t i = 3; i < 13; ++i) d += peer(10, 0, 0, i, 7000);
  UdpTrackerReply r = parse_udp_tracker_reply(d, kTx, UdpTrackerAction::kAnnounce, 4, 0);
  ASSERT_EQ(r.kind, UdpTrackerReply::Kind::kAnnounce);
  EXPECT_TRUE(r.announce.success);
  EXPECT_EQ(r.announce.interval, kTrackerMinInterval);  // 5 s is below the floor
  EXPECT_TRUE(r.announce.has_counts);
  EXPECT_EQ(r.announce.leechers, 7);
  EXPECT_EQ(r.announce.seeds, 3);
  ASSERT_EQ(r.announce.peers.size(), 4u);  // the cap
  EXPECT_EQ(r.announce.peers[0].address.to_string(), "10.0.0.1");
  EXPECT_EQ(r.announce.peers[0].port, 6881);
  EXPECT_EQ(r.announce.peers[1].address.to_string(), "10.0.0.3");
  EXPECT_EQ(r.announce.peers[3].address.to_string(), "10.0.0.5");

  // A huge interval is held to the ceiling; no seeds means no counts, as "complete" 0 does.
  r = parse_udp_tracker_reply(header(1, kTx) + be32(0xFFFFFFFF) + be32(9) + be32(0), kTx, UdpTrackerAction::kAnnounce,
                              4, 0);
  EXPECT_EQ(r.announce.interval, kTrackerMaxInterval);
  EXPECT_FALSE(r.announce.has_counts);
  // A stopped announce takes no peers at all.
  r = parse_udp_tracker_reply(header(1, kTx) + be32(60) + be32(0) + be32(0) + peer(10, 0, 0, 1, 1), kTx,
                              UdpTrackerAction::kAnnounce, 0, 0);
  EXPECT_TRUE(r.announce.peers.empty());
}

TEST(UdpTrackerCodec, ScrapeAndErrorReplies) {
  std::string d = header(2, kTx);
  // Three entries of seeders 10i, completed 100i and leechers 0x20000+i; entry 2 has leechers
  // 0x20002.
  for (uint32_t i = 1; i <= 3; ++i) d += be32(i * 10) + be32(i * 100) + be32(0x20000 + i);
  UdpTrackerReply r = parse_udp_tracker_reply(d, kTx, UdpTrackerAction::kScrape, 0, 2);
  ASSERT_EQ(r.scrape.size(), 2u);  // no more entries than hashes asked
  EXPECT_EQ(r.scrape[1].seeds, 20);
  EXPECT_EQ(r.scrape[1].leechers, 0xFFFF);  // held to the 16-bit count

  // Trailing NUL bytes are not kept in the error text.
  r = parse_udp_tracker_reply(header(3, kTx) + std::string("not registered\0\0", 16), kTx,
                              UdpTrackerAction::kAnnounce, 0, 0);
  EXPECT_EQ(r.error, u"not registered");
  r = parse_udp_tracker_reply(header(3, kTx) + std::string(5000, 'x'), kTx, UdpTrackerAction::kAnnounce, 0, 0);
  // A 5000-byte message is cut to kUdpErrorTextCap characters.
  EXPECT_EQ(r.error.size(), kUdpErrorTextCap);
}

TEST(UdpTrackerCodec, Urls) {
  struct Case {
    std::u16string url;
    bool ok;
    std::string host;
    uint16_t port;
  } cases[] = {
      {u"udp://tracker.example:6969/announce", true, "tracker.example", 6969},
      {u"UDP://127.0.0.1:80", true, "127.0.0.1", 80},
      {u"udp://h:1?x=1", true, "h", 1},
      {u"udp://h", false, "", 0},
      {u"udp://h:/announce", false, "", 0},
      {u"udp://:6969/announce", false, "", 0},
      {u"udp://h:0/announce", false, "", 0},
      {u"udp://h:65536/announce", false, "", 0},
      {u"udp://h:12a/announce", false, "", 0},
      {u"udp://user@h:1/announce", false, "", 0},
      {u"udp://[::1]:1/announce", false, "", 0},
      {u"udp://h h:1/announce", false, "", 0},
      {u"http://h:1/announce", false, "", 0},
  };
  for (const Case& c : cases) {
    const auto u = parse_udp_tracker_url(c.url);
    ASSERT_EQ(u.has_value(), c.ok) << std::string(c.url.begin(), c.url.end());
    if (!u) continue;
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
  }
  EXPECT_TRUE(is_udp_tracker_url(u"Udp://x:1"));
  // A single slash after the scheme is not accepted.
  EXPECT_FALSE(is_udp_tracker_url(u"udp:/x:1"));
}

}  // namespace
}  // namespace cx
