// Magnet links as users paste them: both hash spellings, names, trackers and
// peers percent-encoded, and the links that must be refused with a reason.
#include <gtest/gtest.h>

#include "engine/magnet_link.h"
#include "foundation/text_encoding.h"

namespace cx {
namespace {

// The hex and base32 spellings decode to the same 20 bytes, so every accepted case must end with
// info_hash.hex() equal to kHex.
constexpr const char* kHex = "c12fe1c06bba254a9dc9f519b335aa7c1367a88a";
// The same 20 bytes in base32.
constexpr const char* kBase32 = "YEX6DQDLXISUVHOJ6UM3GNNKPQJWPKEK";

struct Case {
  const char* name;
  std::string link;
  MagnetError error;
  const char* display_name = nullptr;  // UTF-8; nullptr: none expected
  std::vector<std::string> trackers = {};
  std::vector<std::string> peers = {};  // "address|port" or "host name|port"
};

// Prints a peer as its address when it has one, else its host name, followed by its port, to
// compare with Case::peers.
std::string peer_text(const MagnetPeer& p) {
  return (p.address.empty() ? p.host_name : p.address.to_string()) + "|" + std::to_string(p.port);
}

TEST(MagnetLink, TableOfLinks) {
  const std::string hex = kHex;
  const std::string b32 = kBase32;
  // Trackers keep http, https and udp URLs only, each in a tier of its own, duplicates once; peers
  // without a usable port, unbracketed IPv6 with a port, bracketed IPv4, multicast and unspecified
  // addresses are dropped without failing the link.
  const Case cases[] = {
      {"hex hash alone", "magnet:?xt=urn:btih:" + hex, MagnetError::kOk},
      {"upper-case hex and scheme", "MAGNET:?xt=urn:btih:C12FE1C06BBA254A9DC9F519B335AA7C1367A88A", MagnetError::kOk},
      {"base32 hash", "magnet:?xt=urn:btih:" + b32, MagnetError::kOk},
      {"lower-case base32", "magnet:?xt=urn:btih:yex6dqdlxisuvhoj6um3gnnkpqjwpkek", MagnetError::kOk},
      {"name with escapes and plus", "magnet:?dn=Caf%C3%A9+del+Mar%20%2B1&xt=urn:btih:" + hex, MagnetError::kOk,
       "Caf\xC3\xA9 del Mar +1"},
      {"trackers one per tier, duplicates once, others skipped",
       "magnet:?xt=urn:btih:" + hex +
           "&tr=http%3A%2F%2Ft1.example%3A6969%2Fannounce&tr=udp://t2.example:80&tr.1=https://t3.example/a%3Fk%3D1"
           "&tr=http%3A%2F%2Ft1.example%3A6969%2Fannounce&tr=wss://t4.example/&tr=http://bad%20host/&tr=",
       MagnetError::kOk, nullptr,
       {"http://t1.example:6969/announce", "udp://t2.example:80", "https://t3.example/a?k=1"}},
      {"peers IPv4, IPv6 and by name; unusable ones skipped",
       "magnet:?xt=urn:btih:" + hex +
           "&x.pe=10.0.0.1:6881&x.pe=%5B2001%3Adb8%3A%3A1%5D%3A51413&x.pe=seed.example:7000"
           "&x.pe=10.0.0.2:0&x.pe=10.0.0.3:70000&x.pe=10.0.0.4&x.pe=2001:db8::2:80&x.pe=[10.0.0.5]:80"
           "&x.pe=224.0.0.1:80&x.pe=0.0.0.0:80",
       MagnetError::kOk, nullptr, {}, {"10.0.0.1|6881", "2001:db8::1|51413", "seed.example|7000"}},
      {"unknown parameters and other hash kinds ignored",
       "magnet:?xl=1000&xt=urn:btmh:1220abcd&foo&xt=urn:btih:" + hex + "&as=http://x/y", MagnetError::kOk},
      {"same hash twice in both spellings", "magnet:?xt=urn:btih:" + hex + "&xt.1=urn:btih:" + b32, MagnetError::kOk},
      {"no hash at all", "magnet:?dn=name&tr=http://t/a", MagnetError::kNoInfoHash},
      {"only a v2 hash", "magnet:?xt=urn:btmh:1220" + hex + hex.substr(0, 24), MagnetError::kNoInfoHash},
      {"hash one digit short", "magnet:?xt=urn:btih:" + hex.substr(1), MagnetError::kBadInfoHash},
      {"hash with a non-hex digit", "magnet:?xt=urn:btih:" + hex.substr(1) + "g", MagnetError::kBadInfoHash},
      {"base32 with a digit outside the alphabet", "magnet:?xt=urn:btih:" + b32.substr(1) + "1",
       MagnetError::kBadInfoHash},
      {"a bad hash beside a good one", "magnet:?xt=urn:btih:" + hex + "&xt.2=urn:btih:zz", MagnetError::kBadInfoHash},
      {"two different hashes", "magnet:?xt=urn:btih:" + hex + "&xt.1=urn:btih:" + std::string(40, '0'),
       MagnetError::kConflictingInfoHashes},
      {"truncated escape", "magnet:?xt=urn:btih:" + hex + "&dn=abc%4", MagnetError::kBadEscape},
      {"escape with a non-hex digit", "magnet:?xt=urn:btih:" + hex + "&tr=%G0", MagnetError::kBadEscape},
      {"not a magnet link", "http://example/?xt=urn:btih:" + hex, MagnetError::kNotMagnet},
      {"scheme without a query", "magnet:xt=urn:btih:" + hex, MagnetError::kNotMagnet},
      {"longer than the bound", "magnet:?xt=urn:btih:" + hex + "&dn=" + std::string(kMaxMagnetLinkBytes, 'a'),
       MagnetError::kTooLong},
  };
  // A name set before parsing: a refused link must leave it as it was, while an accepted link
  // without dn must leave display_name empty.
  const std::u16string nothing_before = u"left alone";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MagnetLink link;
    link.display_name = nothing_before;
    const MagnetError e = parse_magnet_link(c.link, link);
    EXPECT_EQ(e, c.error) << encode_utf8(magnet_error_text(e));
    // Each error has words of its own, and kOk has none.
    EXPECT_EQ(magnet_error_text(e).empty(), e == MagnetError::kOk);
    if (c.error != MagnetError::kOk) {
      EXPECT_EQ(link.display_name, nothing_before);  // a refused link changes nothing
      continue;
    }
    EXPECT_EQ(link.info_hash.hex(), hex);
    if (c.display_name) {
      EXPECT_EQ(link.display_name, decode_utf8(c.display_name));
    } else {
      EXPECT_FALSE(link.display_name.has_value());
    }
    std::vector<std::string> trackers;
    for (const auto& tier : link.trackers) {
      // Each tracker comes back as a tier of one URL, compared as UTF-8.
      ASSERT_EQ(tier.size(), 1u);
      trackers.push_back(wide_to_utf8(tier[0]));
    }
    EXPECT_EQ(trackers, c.trackers);
    std::vector<std::string> peers;
    for (const MagnetPeer& p : link.peers) peers.push_back(peer_text(p));
    EXPECT_EQ(peers, c.peers);
  }
}

TEST(MagnetLink, TrackersAndPeersBeyondTheirBoundsAreIgnored) {
  std::string link = std::string("magnet:?xt=urn:btih:") + kHex;
  for (size_t i = 0; i < kMaxMagnetTrackers + 10; ++i) link += "&tr=http://t" + std::to_string(i) + "/a";
  for (size_t i = 0; i < kMaxMagnetPeers + 10; ++i) link += "&x.pe=10.1.0." + std::to_string(i % 250 + 1) + ":1";
  MagnetLink out;
  ASSERT_EQ(parse_magnet_link(link, out), MagnetError::kOk);
  // Extras beyond the bounds are dropped instead of failing the link.
  EXPECT_EQ(out.trackers.size(), kMaxMagnetTrackers);
  EXPECT_EQ(out.peers.size(), kMaxMagnetPeers);
}

}  // namespace
}  // namespace cx
