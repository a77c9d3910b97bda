// Peer addresses: parsing, printing, which ones may be dialled, and one key
// per peer whatever the notation.
#include <gtest/gtest.h>

#include <array>
#include <unordered_set>
#include <vector>

#include "engine/peer_address.h"

namespace cx {
namespace {

// Records a test failure when the text does not parse, but still returns an empty address so the
// calling case keeps running.
PeerAddress parsed(std::string_view text) {
  std::optional<PeerAddress> a = PeerAddress::parse(text);
  EXPECT_TRUE(a.has_value()) << text;
  return a.value_or(PeerAddress());
}

TEST(PeerRecordAddress, ParseAndPrint) {
  struct {
    const char* text;
    const char* printed;
    bool v4;
  } cases[] = {
      {"1.2.3.4", "1.2.3.4", true},
      {"255.255.255.255", "255.255.255.255", true},
      {"::1", "::1", false},
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1", false},  // the first of equal runs
      {"2001:db8:0:0:0:0:2:1", "2001:db8::2:1", false},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", false},  // one zero group stays
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0", false},
      {"fe80::", "fe80::", false},
      {"0001:0db8::00ff", "1:db8::ff", false},
      {"::ffff:10.0.0.1", "10.0.0.1", true},  // IPv4-mapped is IPv4
      {"::FFFF:0a00:0001", "10.0.0.1", true},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221", false},
  };
  // Each case must survive a print-and-parse round trip, so the printed form is canonical: lower
  // case, no leading zeros, the longest zero run (the first when tied) shortened to "::", and
  // mapped IPv4 shown as a dotted quad.
  for (const auto& c : cases) {
    const PeerAddress a = parsed(c.text);
    EXPECT_EQ(a.to_string(), c.printed) << c.text;
    EXPECT_EQ(a.is_v4(), c.v4) << c.text;
    // What we print, we read back as the same address.
    EXPECT_EQ(PeerAddress::parse(a.to_string()), a) << c.text;
  }
  // v4() gives the first octet in the high byte, and 0 for an IPv6 address.
  EXPECT_EQ(parsed("10.0.0.1").v4(), 0x0A000001u);
  EXPECT_EQ(parsed("::1").v4(), 0u);
}

// Besides shape errors, the parser refuses leading zeros in IPv4 parts, surrounding spaces,
// brackets, zone suffixes, a second "::", and "::" added to an already full eight-group address.
TEST(PeerRecordAddress, ParseRefusesMalformedText) {
  for (const char* text : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.4 ", " 1.2.3.4", "1..2.3",
                           "1.2.3.", "1::2::3", ":::", "12345::", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8::", "g::",
                           "::1.2.3", "::1.2.3.4:5", ":1::2", "1::2:", "[::1]", "fe80::1%eth0", "1:2:3:4:5:6:7"}) {
    EXPECT_FALSE(PeerAddress::parse(text).has_value()) << text;
  }
}

// Both all-zero forms and the mapped zero count as empty, and the default address prints as the
// empty string.
TEST(PeerRecordAddress, EmptyAddress) {
  EXPECT_TRUE(PeerAddress().empty());
  EXPECT_TRUE(PeerAddress::from_v4(0).empty());
  EXPECT_TRUE(parsed("0.0.0.0").empty());
  EXPECT_TRUE(parsed("::").empty());
  EXPECT_TRUE(parsed("::ffff:0.0.0.0").empty());
  EXPECT_EQ(PeerAddress().to_string(), "");
}

// Per these cases, 0.x.x.x, 224 to 239 multicast, broadcast, the unspecified IPv6 address and IPv6
// multicast are refused, while loopback and private ranges may be dialled; a mapped address is
// judged as IPv4.
TEST(PeerRecordAddress, OnlyUnicastAddressesAreDialable) {
  struct {
    const char* text;
    bool dialable;
  } cases[] = {
      {"0.0.0.0", false},         {"0.1.2.3", false},   {"224.0.0.1", false},     {"239.255.255.255", false},
      {"255.255.255.255", false}, {"127.0.0.1", true},  {"10.0.0.1", true},       {"192.168.1.1", true},
      {"223.255.255.255", true},  {"8.8.8.8", true},    {"::", false},            {"ff02::1", false},
      {"::1", true},              {"2001:db8::1", true}, {"::ffff:224.0.0.1", false}, {"::ffff:0.9.9.9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text).is_dialable_unicast(), c.dialable) << c.text;
}

TEST(PeerRecordAddress, CompactBytesAndEveryNotationGiveOneKey) {
  const std::array<uint8_t, 4> four = {192, 0, 2, 7};
  const std::array<uint8_t, 16> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 7};
  const std::array<uint8_t, 16> six = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  const PeerAddress a = *PeerAddress::from_bytes(four);
  EXPECT_EQ(a, PeerAddress::from_v4(0xC0000207));
  EXPECT_EQ(a, *PeerAddress::from_bytes(mapped));
  EXPECT_EQ(a, parsed("192.0.2.7"));
  EXPECT_EQ(*PeerAddress::from_bytes(six), parsed("2001:db8::7"));
  EXPECT_EQ(PeerAddress::from_bytes(six)->v6_bytes(), six);
  // A five-byte input and an empty input give no address.
  EXPECT_FALSE(PeerAddress::from_bytes(std::vector<uint8_t>(5, 1)).has_value());
  EXPECT_FALSE(PeerAddress::from_bytes(std::vector<uint8_t>()).has_value());

  std::unordered_set<PeerAddress> set;
  set.insert(a);
  set.insert(*PeerAddress::from_bytes(mapped));
  set.insert(parsed("::ffff:c000:207"));
  set.insert(parsed("2001:db8::7"));
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace cx
