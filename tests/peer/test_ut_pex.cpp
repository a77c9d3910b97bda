// Peer exchange messages as other clients send them, and the changes we
// send each peer.
#include <gtest/gtest.h>

#include "foundation/bvalue.h"
#include "peer/ut_pex.h"

namespace cx {
namespace {

// Packs an IPv4 address and port into the six-byte compact form, most significant byte first,
// which is how the added and dropped lists carry peers.
std::string compact4(uint32_t ip, uint16_t port) {
  const char b[6] = {static_cast<char>(ip >> 24), static_cast<char>(ip >> 16), static_cast<char>(ip >> 8),
                     static_cast<char>(ip),       static_cast<char>(port >> 8), static_cast<char>(port)};
  return std::string(b, 6);
}

// Builds a peer the way parsing yields one; flags default to zero, so its text form ends in "/0".
PexPeer v4(uint32_t ip, uint16_t port, uint8_t flags = 0) { return PexPeer{PeerAddress::from_v4(ip), port, flags}; }

// Bencodes one dictionary in which every value is a byte string, giving payloads shaped like a
// peer's message.
std::string dict(std::initializer_list<std::pair<const char*, std::string>> entries) {
  BValue d = BValue::dict();
  for (const auto& [k, v] : entries) d.insert(k).set_string(v);
  return bencode(d);
}

// Renders peers as "address:port/flags " with a space after each entry, so an empty list gives ""
// and whole lists are compared in order.
std::string text(const std::vector<PexPeer>& peers) {
  std::string out;
  for (const PexPeer& p : peers) out += p.address.to_string() + ":" + std::to_string(p.port) + "/" + std::to_string(p.flags) + " ";
  return out;
}

TEST(UtPexCodec, TableOfMessages) {
  // A sixteen-byte IPv6 address, which the cases below expect to read back as 2001::5.
  std::string v6(16, '\0');
  v6[0] = '\x20';
  v6[1] = '\x01';
  v6[15] = '\x05';
  std::string many;
  // Holds kMaxPexAdded + 20 whole entries, showing that the parser keeps only the first
  // kMaxPexAdded and still accepts the message.
  for (uint32_t i = 0; i < kMaxPexAdded + 20; ++i) many += compact4(0x0A000001 + i, 1000);
  struct Case {
    const char* name;
    std::string payload;
    PexParseError error;
    // An empty expected added text skips the text check and leaves only added_count; dropped is
    // always compared, so an empty value there means no dropped peers.
    std::string added = "";
    std::string dropped = "";
    size_t added_count = 0;
  } cases[] = {
      {"added with flags, dropped",
       dict({{"added", compact4(0x0A000001, 6881) + compact4(0x0A000002, 51413)}, {"added.f", "\x02\x10"},
             {"dropped", compact4(0x0A000003, 80)}}),
       PexParseError::kOk, "10.0.0.1:6881/2 10.0.0.2:51413/16 ", "10.0.0.3:80/0 ", 2},
      {"flags of the wrong length are left out", dict({{"added", compact4(0x0A000001, 1)}, {"added.f", "ab"}}),
       PexParseError::kOk, "10.0.0.1:1/0 ", "", 1},
      {"IPv6 added and dropped", dict({{"added6", v6 + "\x1A\xE1"}, {"added6.f", "\x01"}, {"dropped6", v6 + std::string("\x00\x50", 2)}}),
       PexParseError::kOk, "2001::5:6881/1 ", "2001::5:80/0 ", 1},
      {"port 0 is skipped", dict({{"added", compact4(0x0A000001, 0) + compact4(0x0A000002, 7)}}), PexParseError::kOk,
       "10.0.0.2:7/0 ", "", 1},
      {"empty lists", dict({{"added", ""}, {"dropped", ""}}), PexParseError::kOk},
      {"no lists at all", "de", PexParseError::kOk},
      {"more added than taken", dict({{"added", many}}), PexParseError::kOk, "", "", kMaxPexAdded},
      {"added not whole entries", dict({{"added", compact4(1, 1) + "x"}}), PexParseError::kBadLength},
      {"added6 not whole entries", dict({{"added6", v6}}), PexParseError::kBadLength},
      {"dropped not whole entries", dict({{"dropped", "12345"}}), PexParseError::kBadLength},
      {"a list, not a dictionary", "le", PexParseError::kNotDictionary},
      {"bytes after the dictionary", "dee", PexParseError::kNotDictionary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PexMessage m;
    const PexParseError e = parse_pex_message(c.payload, m);
    EXPECT_EQ(e, c.error) << pex_parse_error_text(e);
    // Failing cases stop after the error check, because the message's contents are not checked on
    // error.
    if (e != PexParseError::kOk) continue;
    EXPECT_EQ(m.added.size(), c.added_count);
    if (!c.added.empty()) {
      EXPECT_EQ(text(m.added), c.added);
    }
    EXPECT_EQ(text(m.dropped), c.dropped);
  }
}

TEST(UtPexCodec, WhatWeSendReadsBackWithItsFlags) {
  PexMessage m;
  // One IPv4 and one IPv6 peer with different flags, so the round trip must keep flags for both
  // address families.
  m.added = {v4(0x7F000002, 6881, pex_flag::kSeed | pex_flag::kReachable),
             PexPeer{*PeerAddress::parse("2001:db8::7"), 51413, pex_flag::kReachable}};
  m.dropped = {v4(0x0A000009, 80)};
  const std::string payload = pex_payload(m);
  // The IPv4 lists are there even when empty, as other clients look for them.
  EXPECT_EQ(pex_payload(PexMessage{}), "d5:added0:7:added.f0:7:dropped0:e");
  PexMessage back;
  ASSERT_EQ(parse_pex_message(payload, back), PexParseError::kOk);
  // Comparing text forms checks the address, port and flags of each entry, in order.
  EXPECT_EQ(text(back.added), text(m.added));
  // Dropped entries come back with flags 0, because the payload carries no flags for them.
  EXPECT_EQ(text(back.dropped), "10.0.0.9:80/0 ");
}

// PexSender remembers what it has told the peer, and each next() sends the difference from the
// current list; it returns nothing when there is no difference.
TEST(UtPexSender, SendsOnlyChangesAtMostFiftyEachWayAndTheRestLater) {
  PexSender s;
  // Nothing told and nothing present means no change, so no message.
  EXPECT_FALSE(s.next({}));
  std::vector<PexPeer> now;
  for (uint32_t i = 0; i < 70; ++i) now.push_back(v4(0x0A000001 + i, 1000));
  auto m = s.next(now);
  ASSERT_TRUE(m);
  // Only kMaxPexAdded of the seventy go out in one message; the rest are kept for the next call.
  EXPECT_EQ(m->added.size(), kMaxPexAdded);
  EXPECT_TRUE(m->dropped.empty());
  m = s.next(now);  // the twenty left over
  ASSERT_TRUE(m);
  EXPECT_EQ(m->added.size(), 20u);
  // The held-back peers follow list order, so the second batch starts at the fifty-first entry.
  EXPECT_EQ(m->added.front(), now[50]);
  EXPECT_FALSE(s.next(now));  // nothing changed
  // Sixty go, one comes; the same address on another port is another peer.
  std::vector<PexPeer> later(now.begin() + 60, now.end());
  // This peer has now[0]'s address on a new port, so it is added while now[0] itself is dropped.
  later.push_back(v4(0x0A000001, 2000));
  m = s.next(later);
  ASSERT_TRUE(m);
  EXPECT_EQ(text(m->added), "10.0.0.1:2000/0 ");
  // Sixty drops exceed kMaxPexDropped, so this message carries the first kMaxPexDropped and the
  // next call carries the other ten.
  EXPECT_EQ(m->dropped.size(), kMaxPexDropped);
  m = s.next(later);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->added.empty());
  EXPECT_EQ(m->dropped.size(), 10u);
  // After both batches, what was told matches later: the ten that remain plus the new peer.
  EXPECT_EQ(s.told().size(), 11u);
  EXPECT_FALSE(s.next(later));
}

}  // namespace
}  // namespace cx
