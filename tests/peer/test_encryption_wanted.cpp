// Peers that want an encrypted connection, which is not offered: an
// incoming encrypted opener and a dialled peer that hangs up on our plain
// handshake are logged once per address, counted for the torrent and shown
// in its status; a peer that talks plain after all is no longer counted.
#include "net/ipv4.h"
#include "peer/encryption_wanted.h"
#include "peer_test_util.h"

namespace cx {
namespace {

using testing_support::kLoopbackIp;
using testing_support::PeerFixture;
using testing_support::RawPeer;

constexpr uint32_t kPiece = 16384;

class EncryptionWantedTest : public PeerFixture {
 protected:
  size_t times_logged(std::u16string_view text) const {
    size_t n = 0;
    for (const auto& l : log_) n += l.find(text) != std::u16string::npos;
    return n;
  }
  // A record of the torrent at `ip` (port unknown, so it is not dialled).
  void known(Torrent& t, uint32_t ip) {
    PeerMention m;
    m.address = PeerAddress::from_v4(ip);
    ASSERT_GE(t.peer_records.find_or_add(m, 0), 0);
  }
  // Sends `opener` from `ip` and waits for the engine to hang up.
  void open_with(uint32_t ip, const std::string& opener) {
    RawPeer p(peers_.listen_port(), ip);
    ASSERT_TRUE(p.connected());
    p.send(opener);
    EXPECT_TRUE(run_until([&] { return p.closed(); }, {&p}));
  }
};

// What an encrypting peer sends first: its 96-byte public value and some
// padding, all of it random-looking.
std::string encrypted_opener(uint8_t seed) {
  std::string s;
  uint32_t x = 0x9E3779B9u * (seed + 1u);
  for (int i = 0; i < 96 + 40; ++i) {
    x = x * 1664525u + 1013904223u;
    s.push_back(static_cast<char>(x >> 24));
  }
  if (s[0] == '\x13') s[0] = '\x14';
  return s;
}

constexpr std::u16string_view kIncomingLine = u"Wants an encrypted connection";

TEST_F(EncryptionWantedTest, IncomingOpenersThatAreNotPlainAreCountedOncePerAddress) {
  Torrent& t = running("enc-in", {{"a.bin", 40000}}, kPiece, true);
  const uint32_t a = kLoopbackIp + 4, b = kLoopbackIp + 5, stranger = kLoopbackIp + 6, odd = kLoopbackIp + 7;
  for (uint32_t ip : {a, b, odd}) known(t, ip);
  struct Case {
    const char* name;
    uint32_t ip;
    std::string opener;
    uint32_t counted_after;  // by the torrent
  };
  const std::string wrong_name = std::string("\x13" "BitTorrent protocoX") + std::string(48, '\0');
  const Case cases[] = {
      {"encrypted opener", a, encrypted_opener(1), 1},
      {"the same address again", a, encrypted_opener(2), 1},
      {"another address the torrent knows", b, encrypted_opener(3), 2},
      {"an address no torrent knows", stranger, encrypted_opener(4), 2},
      {"plain header with a wrong protocol name", odd, wrong_name, 2},
      {"HTTP request while the tracker is off", odd, "GET /announce?x HTTP/1.1\r\nHost: y\r\n\r\n" + wrong_name, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_with(c.ip, c.opener);
    EXPECT_TRUE(logged(u"Disconnect: Bad header"));
    EXPECT_EQ(swarm(t).peers_needing_encryption(), c.counted_after);
  }
  EXPECT_EQ(times_logged(kIncomingLine), 3u);  // a, b and the stranger, once each
  EXPECT_EQ(peers_.encryption_wanted_addresses(), 3u);
  EXPECT_EQ(t.status_text(), u"Seeding [F] (2 peers need encryption)");

  // A peer that comes back talking plain is not counted any more.
  RawPeer plain = handshaken(t, 'P', a);
  EXPECT_TRUE(run_until([&] { return swarm(t).peers_needing_encryption() == 1; }, {&plain}));
  EXPECT_EQ(t.status_text(), u"Seeding [F] (1 peers need encryption)");
}

TEST_F(EncryptionWantedTest, ADialledPeerThatHangsUpOnOurPlainHandshakeIsCounted) {
  Torrent& t = running("enc-out", {{"a.bin", 40000}}, kPiece, false);
  struct Case {
    const char* name;
    uint32_t ip;
    std::string reply_before_closing;
    uint32_t counted_after;
  };
  const Case cases[] = {
      {"a few bytes, then gone: something else went wrong", kLoopbackIp + 8, "\x13" "BitTor", 0},
      {"nothing, then gone", kLoopbackIp + 9, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t port = 0;
    RawPeer peer = RawPeer::listening(port, c.ip);
    ASSERT_TRUE(peers_.add_peer(t, PeerAddress::from_v4(c.ip), port));
    ASSERT_TRUE(run_until([&] { return peer.accept() && peer.input().size() >= kHandshakeLength; }, {&peer}));
    peer.send(c.reply_before_closing);
    peer.close();
    EXPECT_TRUE(run_until([&] { return logged(u"Disconnect: Peer EOF."); }));
    EXPECT_EQ(swarm(t).peers_needing_encryption(), c.counted_after);
    EXPECT_EQ(times_logged(u"it may want an encrypted one"), c.counted_after);
    log_.clear();
  }
  EXPECT_EQ(t.status_text(), u"Downloading [F] (1 peers need encryption)");
}

TEST(EncryptionOpener, PlainHandshakesAndHttpAreNotEncrypted) {
  EXPECT_TRUE(looks_like_encrypted_opener(encrypted_opener(9)));
  EXPECT_TRUE(looks_like_encrypted_opener(std::string(48, '\0')));
  EXPECT_FALSE(looks_like_encrypted_opener("\x13" "BitTorrent protocol"));
  EXPECT_FALSE(looks_like_encrypted_opener("\x13" "Something else"));
  EXPECT_FALSE(looks_like_encrypted_opener("GET /announce"));
  EXPECT_FALSE(looks_like_encrypted_opener("POST /x"));
  EXPECT_FALSE(looks_like_encrypted_opener(""));
}

}  // namespace
}  // namespace cx
