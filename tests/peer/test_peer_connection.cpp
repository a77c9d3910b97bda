// A whole engine on loopback against a hand-driven peer: the first messages,
// serving, the request pipeline, time-outs and every kind of bad input.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "net/ipv4.h"
#include "peer_test_util.h"

namespace cx {
namespace {

using testing_support::kLoopbackIp;
using testing_support::PeerFixture;
using testing_support::RawMessage;
using testing_support::RawPeer;

// Each test builds a running torrent with `running`, opens a `RawPeer` on loopback (usually
// through `handshaken`), writes raw wire bytes, then steps `run_until` on the fake clock while
// draining the peer's input with `take_messages`. It then checks the log lines, the torrent's
// counters, the swarm's connections and what came back over the socket. `kPiece` is both the piece
// length of every torrent here and the largest block a request or piece may carry. A 40000-byte
// file at this length makes three pieces: 16384 + 16384 + 7232.
constexpr uint32_t kPiece = 16384;

class PeerConnectionTest : public PeerFixture {
 protected:
  // Waits for the first message with `id`, answering nothing.
  std::optional<RawMessage> wait_for(RawPeer& p, uint8_t id, std::vector<RawMessage>* seen = nullptr) {
    // Every message taken here is consumed, including any that arrive after the match in the same
    // batch, so a later wait never sees them; `seen` keeps all of them.
    std::optional<RawMessage> found;
    run_until(
        [&] {
          for (RawMessage& m : p.take_messages()) {
            if (seen) seen->push_back(m);
            if (!found && m.id == id) found = m;
          }
          // Stopping on a hang-up avoids spinning through all 3000 passes. It also makes the
          // result empty when the engine drops the peer instead of answering.
          return found.has_value() || p.closed();
        },
        {&p});
    return found;
  }

  // The ASSERT inside this void helper leaves only the helper, so the calling test carries on even
  // if no unchoke arrived.
  void unchoked(RawPeer& p) {
    p.send_message(MessageId::kInterested);
    ASSERT_TRUE(wait_for(p, static_cast<uint8_t>(MessageId::kUnchoke)));
  }

  // The path is joined to the fixture's `dir_`. A file that cannot be opened yields an empty
  // string, which then fails the caller's comparison.
  std::string file_bytes(const std::string& path) {
    std::ifstream f(std::filesystem::path(dir_) / path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
};

TEST_F(PeerConnectionTest, SeedAnswersWithHandshakeExtensionHandshakeAndBitfield) {
  Torrent& t = running("seed", {{"a.bin", 40000}}, kPiece, true);
  RawPeer p(peers_.listen_port());
  // These are the first 15 bytes (length byte plus 14 name characters). `rest` below starts at
  // offset 15, so the engine has to reassemble a handshake split across reads.
  p.send("\x13" "BitTorrent pro");  // the handshake in two parts
  // A condition that never holds just runs three passes, so the first part is read on its own
  // before the rest arrives.
  run_until([] { return false; }, {&p}, 3);
  std::string rest = build_handshake(t.info_hash(), std::string(20, 'R')).substr(15);
  p.send(rest);
  ASSERT_TRUE(run_until([&] { return p.input().size() >= kHandshakeLength; }, {&p}));
  const std::string hs = *p.take_handshake();
  // Handshake layout: 1 length byte + 19 name bytes + 8 reserved bytes put the info hash at 28..47
  // and the peer id at 48..67.
  EXPECT_EQ(hs.substr(28, 20), std::string(reinterpret_cast<const char*>(t.info_hash().bytes.data()), 20));
  EXPECT_EQ(hs.substr(48, 20), std::string(20, '\0'));  // the engine's id in this fixture
  EXPECT_EQ(hs[kReservedExtensionByte], '\x10');

  std::vector<RawMessage> seen;
  ASSERT_TRUE(wait_for(p, static_cast<uint8_t>(MessageId::kBitfield), &seen));
  // Exactly two messages arrive before or with the bitfield: the extended handshake (id 20, sub-id
  // 0 as its first payload byte), then the bitfield itself.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].id, 20);
  const std::string port = std::to_string(peers_.listen_port());
  // "reqq" is the upload-queue bound: a peer sizing its pipeline by rate stays under it.
  // Peer exchange is offered (a public torrent); the metadata exchange is
  // not, since this torrent was not read from a file and has no info bytes.
  EXPECT_EQ(seen[0].payload,
            std::string(1, '\0') + "d1:md6:ut_pexi1ee1:pi" + port + "e4:reqqi2048e1:v16:Corvexia 1.1.2.0e");
  // Three pieces need one byte, 1110 0000; the five spare bits must be zero.
  EXPECT_EQ(seen[1].payload, "\xE0");  // three pieces, spare bits clear
  EXPECT_TRUE(logged(u"Handshake completed"));
}

TEST_F(PeerConnectionTest, ServesBlocksUpToThePieceEndAndDropsARequestPastIt) {
  // 40000 − 2 × 16384 = 7232, so piece 2 ends at offset 7232.
  Torrent& t = running("serve", {{"a.bin", 40000}}, kPiece, true);  // last piece 7,232 bytes
  RawPeer p = handshaken(t);
  unchoked(p);
  struct Ask {
    uint32_t piece, offset, length;
  } asks[] = {{2, 7222, 10}, {0, 0, kPiece}, {1, 100, 1000}};
  for (const Ask& a : asks) {
    p.send_message(MessageId::kRequest, block_payload(a.piece, a.offset, a.length));
    auto m = wait_for(p, static_cast<uint8_t>(MessageId::kPiece));
    ASSERT_TRUE(m) << a.piece;
    EXPECT_EQ(read_be32(m->payload.data()), a.piece);
    EXPECT_EQ(read_be32(m->payload.data() + 4), a.offset);
    EXPECT_EQ(m->payload.substr(8), content_.substr(size_t{a.piece} * kPiece + a.offset, a.length));
  }
  // Only payload bytes count as uploaded: 10 + 16384 + 1000 = 17394.
  EXPECT_EQ(t.uploaded, 10u + kPiece + 1000u);
  // 7223 + 10 = 7233 runs one byte past piece 2, which is a protocol error that drops the peer.
  p.send_message(MessageId::kRequest, block_payload(2, 7223, 10));
  EXPECT_TRUE(run_until([&] { return p.closed(); }, {&p}));
  EXPECT_TRUE(logged(u"Disconnect: Bad packet"));
  EXPECT_TRUE(swarm(t).connections().empty());
}

TEST_F(PeerConnectionTest, RequestsWhileChokedAreIgnoredAndAChokeDropsReadsInFlight) {
  Torrent& t = running("choked", {{"a.bin", 40000}}, kPiece, true);
  RawPeer p = handshaken(t);
  p.send_message(MessageId::kRequest, block_payload(0, 0, 100));
  // A request before the unchoke is logged and ignored, not treated as bad input.
  EXPECT_TRUE(run_until([&] { return logged(u"Got Request while choked: 0:0->100"); }, {&p}));
  unchoked(p);
  PeerConnection* c = swarm(t).connections().at(0);
  // With the tick held, the manager never processes disk completions. The step of 0 ms below also
  // keeps the clock still while the request is queued.
  ticker_.hold = true;  // the read's completion waits
  p.send_message(MessageId::kRequest, block_payload(0, 0, 100));
  ASSERT_TRUE(run_until([&] { return c->upload_queue_size() == 1; }, {&p}, 100, 0));
  // The block read is already at the disk thread, so the choke must make the connection discard
  // its completion instead of sending a piece.
  c->set_choke(true);  // the read already went to the disk thread
  ticker_.hold = false;
  ASSERT_TRUE(run_until([&] { return t.layout().outstanding_jobs.load() == 0; }, {&p}));
  // After the disk work drains, 20 more passes give any wrongly sent piece time to reach the peer
  // before the check.
  run_until([] { return false; }, {&p}, 20);
  bool piece_sent = false;
  for (const RawMessage& m : p.take_messages()) piece_sent |= m.id == static_cast<uint8_t>(MessageId::kPiece);
  EXPECT_FALSE(piece_sent);
  EXPECT_EQ(t.uploaded, 0u);
}

TEST_F(PeerConnectionTest, BadInputDropsThePeerAndTheTorrentCarriesOn) {
  Torrent& t = running("bad", {{"a.bin", 40000}}, kPiece, true);
  // Frames any id, including ones `MessageId` does not name, so malformed and unknown messages can
  // be built.
  auto message = [](uint8_t id, std::string payload) {
    std::string m;
    append_message(m, static_cast<MessageId>(id), payload);
    return m;
  };
  std::string flood;
  // `kMaxUploadQueue` + 1 requests, each distinct: i = 0, 1, 2, 3 gives (0,0), (1,0), (2,0),
  // (0,1). Repeats cannot be collapsed, so the queue bound is passed by one. This case unchokes
  // first because a choked peer's requests are only ignored.
  for (uint32_t i = 0; i <= kMaxUploadQueue; ++i) flood += message(6, block_payload(i % 3, i / 3, 1));
  struct Case {
    const char* name;
    bool unchoke_first;
    std::string bytes;
  } cases[] = {
      {"length past the bound", false, std::string("\x00\x01\x00\x0A", 4)},
      {"bitfield one byte long", false, message(5, std::string("\xE0\x00", 2))},
      {"bitfield one byte short", false, message(5, "")},
      {"have past the piece count", false, message(4, have_payload(3))},
      {"extended id we never offered", false, message(20, std::string(1, '\7') + "de")},
      {"metadata message on a torrent without info bytes (not offered)", false,
       message(20, std::string(1, '\2') + "d8:msg_typei0e5:piecei0ee")},
      {"peer exchange list not whole entries", false, message(20, std::string(1, '\1') + "d5:added5:abcdee")},
      {"peer exchange not a dictionary", false, message(20, std::string(1, '\1') + "le")},
      {"extended deep nesting", false, message(20, std::string(1, '\0') + std::string(100, 'l') + std::string(100, 'e'))},
      {"extended trailing bytes", false, message(20, std::string(1, '\0') + "dee")},
      {"request larger than a block", false, message(6, block_payload(0, 0, kPiece + 1))},
      {"piece larger than a block", false, message(7, block_payload(0, 0, 0).substr(0, 8) + std::string(kPiece + 1, 'x'))},
      {"unknown message id", false, message(9, "")},
      {"request flood", true, flood},
  };
  // Each case gets a fresh peer and a cleared log, so the "Bad packet" line belongs to that case.
  // The torrent must stay running with all three pieces after every drop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    RawPeer p = handshaken(t);
    if (c.unchoke_first) unchoked(p);
    p.send(c.bytes);
    EXPECT_TRUE(run_until([&] { return p.closed(); }, {&p}));
    EXPECT_TRUE(logged(u"Disconnect: Bad packet"));
    EXPECT_TRUE(t.has(state::kRunning));
    EXPECT_EQ(t.have_count(), 3u);
  }
  // A repeated request is served once.
  RawPeer p = handshaken(t);
  unchoked(p);
  // Both identical requests go out in one write. A hundred passes should give exactly one piece
  // and no disconnect.
  p.send(message(6, block_payload(1, 0, 500)) + message(6, block_payload(1, 0, 500)));
  int pieces = 0;
  run_until(
      [&] {
        for (const RawMessage& m : p.take_messages()) pieces += m.id == 7;
        return false;
      },
      {&p}, 100);
  EXPECT_EQ(pieces, 1);
  EXPECT_FALSE(p.closed());
}

TEST_F(PeerConnectionTest, SpareBitsAreClearedAndUnrequestedDataIsWasted) {
  Torrent& t = running("leech", {{"a.bin", 40000}}, kPiece, false);
  RawPeer p = handshaken(t);
  // 0xFF sets the five spare bits of a three-piece bitfield. This is accepted and masked to 0xE0
  // rather than dropped, unlike a bitfield of the wrong length.
  p.send_message(MessageId::kBitfield, "\xFF");
  ASSERT_TRUE(wait_for(p, static_cast<uint8_t>(MessageId::kInterested)));
  PeerConnection* c = swarm(t).connections().at(0);
  EXPECT_EQ(c->peer_have_count(), 3u);
  EXPECT_EQ(c->peer_have().bytes(), std::vector<uint8_t>{0xE0});
  // Piece 2's availability of 1 shows the masked bitfield was counted in the picker.
  EXPECT_EQ(t.picker().availability(2), 1u);
  // A full block nobody requested is counted whole as wasted (16384) and is neither held by the
  // picker nor a reason to drop the peer.
  p.send_message(MessageId::kPiece, block_payload(0, 0, 0).substr(0, 8) + std::string(kPiece, 'x'));
  EXPECT_TRUE(run_until([&] { return t.wasted_bytes == kPiece; }, {&p}));
  EXPECT_FALSE(p.closed());
  EXPECT_EQ(t.picker().bytes_held(), 0u);
}

TEST_F(PeerConnectionTest, DownloadsFromAPeerAndAnnouncesThePieces) {
  // 50000 + 3 + 20000 = 70003 bytes make five pieces, the last 70003 − 65536 = 4467 bytes long;
  // the bitfield 0xF8 sets exactly those five bits.
  Torrent& t = running("dl", {{"x/a.bin", 50000}, {"x/b.bin", 3}, {"c.bin", 20000}}, kPiece, false);
  const std::string data = content_;
  RawPeer p = handshaken(t);
  p.send_message(MessageId::kBitfield, "\xF8");  // five pieces
  p.send_message(MessageId::kUnchoke);
  std::vector<uint32_t> haves;
  ASSERT_TRUE(run_until(
      [&] {
        for (const RawMessage& m : p.take_messages()) {
          if (m.id == 6) {
            const uint32_t piece = read_be32(m.payload.data()), offset = read_be32(m.payload.data() + 4),
                           length = read_be32(m.payload.data() + 8);
            // Every request (id 6) is answered at once with the matching slice of the expected
            // content, so the torrent completes from this peer alone.
            p.send_message(MessageId::kPiece, m.payload.substr(0, 8) + data.substr(size_t{piece} * kPiece + offset, length));
          }
          if (m.id == 4) haves.push_back(read_be32(m.payload.data()));
        }
        return t.complete();
      },
      {&p}));
  // The files are concatenated in torrent order, so the bytes must equal the content across all
  // three file boundaries.
  EXPECT_EQ(file_bytes("dl/x/a.bin") + file_bytes("dl/x/b.bin") + file_bytes("dl/c.bin"), data);
  EXPECT_EQ(t.downloaded, data.size());
  EXPECT_EQ(t.wasted_bytes, 0u);
  // The peer has every piece: no haves for it, and a complete torrent drops
  // a seed.
  EXPECT_TRUE(haves.empty());
  EXPECT_TRUE(run_until([&] { return p.closed(); }, {&p}));
}

// A change of what the torrent wants (new priorities, a piece gone) makes
// every connection look again, but a peer that still chokes us is never
// sent a request; its unchoke is what opens the pipeline.
TEST_F(PeerConnectionTest, NoRequestGoesToAPeerThatChokesUs) {
  Torrent& t = running("choked", {{"a.bin", 5 * kPiece}}, kPiece, false);
  RawPeer p = handshaken(t);
  p.send_message(MessageId::kBitfield, "\xF8");
  ASSERT_TRUE(wait_for(p, static_cast<uint8_t>(MessageId::kInterested)));
  size_t requests = 0;
  for (int round = 0; round < 3; ++round) {
    // Each round forces the interest re-evaluation and then runs 10 passes, three times,
    // collecting any request the choked peer is sent.
    t.interest_changed = true;
    run_until(
        [&] {
          for (const RawMessage& m : p.take_messages()) requests += m.id == 6 ? 1 : 0;
          return false;
        },
        {&p}, 10);
  }
  EXPECT_EQ(requests, 0u);
  p.send_message(MessageId::kUnchoke);
  EXPECT_TRUE(wait_for(p, static_cast<uint8_t>(MessageId::kRequest)));
}

TEST_F(PeerConnectionTest, APoisonerIsBannedAfterTheSixthFailedPiece) {
  Torrent& t = running("poison", {{"a.bin", 8 * kPiece}}, kPiece, false);
  RawPeer p = handshaken(t);
  // With eight pieces, 0xFF claims every piece and has no spare bits.
  p.send_message(MessageId::kBitfield, "\xFF");
  p.send_message(MessageId::kUnchoke);
  const int32_t record = t.peer_records.find(PeerAddress::from_v4(kLoopbackIp));
  ASSERT_GE(record, 0);
  ASSERT_TRUE(run_until(
      [&] {
        for (const RawMessage& m : p.take_messages()) {
          // Each requested block is answered with 'z' bytes of the asked length, so every piece
          // fails its hash check.
          if (m.id == 6) p.send_message(MessageId::kPiece, m.payload.substr(0, 8) + std::string(read_be32(m.payload.data() + 8), 'z'));
        }
        return p.closed();
      },
      {&p}));
  EXPECT_TRUE(t.peer_records[static_cast<size_t>(record)].never_connect);
  // Pieces already in flight when the sixth failed count too.
  EXPECT_GE(t.hash_failures, 6u);
  EXPECT_EQ(t.have_count(), 0u);
  EXPECT_TRUE(t.has(state::kRunning));
}

TEST_F(PeerConnectionTest, DiallingOurselvesMarksTheRecordForGood) {
  Torrent& t = running("self", {{"a.bin", 40000}}, kPiece, true);
  // The engine dials its own listening port, and the connection lands on itself.
  ASSERT_TRUE(peers_.add_peer(t, PeerAddress::from_v4(kLoopbackIp), peers_.listen_port()));
  const int32_t record = t.peer_records.find(PeerAddress::from_v4(kLoopbackIp));
  ASSERT_GE(record, 0);
  EXPECT_TRUE(run_until([&] { return t.peer_records[static_cast<size_t>(record)].never_connect; }));
  EXPECT_TRUE(run_until([&] { return peers_.connections == 0; }));
  // Later seconds do not dial it again.
  run_until([] { return false; }, {}, 200, 1000);
  EXPECT_EQ(peers_.connections, 0);
}

TEST_F(PeerConnectionTest, SilenceTimesOutButAKeepAliveRearmsTheTimer) {
  Torrent& t = running("quiet", {{"a.bin", 40000}}, kPiece, true);
  // `mute` connects but never sends a handshake.
  RawPeer mute(peers_.listen_port());
  RawPeer chatty = handshaken(t);
  // 150 fake seconds pass, well beyond the 30 s allowed for a handshake, while `chatty` stays
  // handshaken.
  run_until([] { return false; }, {&mute, &chatty}, 150, 1000);
  EXPECT_TRUE(mute.closed());  // no handshake within 30 s
  EXPECT_TRUE(logged(u"Disconnect: Timed out"));
  chatty.send(std::string(4, '\0'));
  run_until([] { return false; }, {&chatty}, 120, 1000);  // 270 s: past 200 s, but not since the keep-alive
  EXPECT_FALSE(chatty.closed());
  EXPECT_TRUE(logged(u"Got KeepAlive"));
  // With no further traffic, `chatty` must time out within 250 more fake seconds.
  EXPECT_TRUE(run_until([&] { return chatty.closed(); }, {&chatty}, 250, 1000));
}

TEST_F(PeerConnectionTest, AnOutgoingConnectionToAWrongTorrentIsRefused) {
  Torrent& t = running("out", {{"a.bin", 40000}}, kPiece, false);
  uint16_t port = 0;
  RawPeer listener = RawPeer::listening(port);
  ASSERT_TRUE(peers_.add_peer(t, PeerAddress::from_v4(kLoopbackIp), port));
  ASSERT_TRUE(run_until([&] { return listener.accept() && listener.input().size() >= kHandshakeLength; }, {&listener}));
  EXPECT_EQ(listener.take_handshake()->substr(28, 20),
            std::string(reinterpret_cast<const char*>(t.info_hash().bytes.data()), 20));
  InfoHash other;
  // Any hash other than the torrent's own will do; all 7s is simply different from it.
  other.bytes.fill(7);
  listener.send_handshake(other);
  EXPECT_TRUE(run_until([&] { return listener.closed(); }, {&listener}));
  EXPECT_TRUE(logged(u"Disconnect: Invalid header"));
}

TEST_F(PeerConnectionTest, OurOwnListeningEndpointIsRecognised) {
  const uint16_t port = peers_.listen_port();
  struct Case {
    const char* ip;
    int32_t port;
    bool own;
  } cases[] = {
      {"127.0.0.1", port, true},       // the address we listen on
      {"127.0.0.9", port, false},      // another loopback address: not ours, we listen on one
      {"127.0.0.1", port + 1, false},  // another program on this machine
      {"10.1.2.3", port, false},       // another machine
      {"127.0.0.1", -1, false},        // no port known
  };
  for (const Case& c : cases) {
    // The match needs both the listening address and port; a port of −1 stands for an unknown port
    // and never matches.
    EXPECT_EQ(peers_.is_own_endpoint(PeerAddress::from_v4(parse_ipv4(c.ip).value()), c.port), c.own) << c.ip;
  }
}

TEST_F(PeerConnectionTest, PeersNamedByATrackerAreDialledAtTheNextPass) {
  Torrent& t = running("early", {{"a.bin", 40000}}, kPiece, false);
  uint16_t port = 0;
  RawPeer listener = RawPeer::listening(port);
  PeerMention m;
  m.address = PeerAddress::from_v4(kLoopbackIp);
  m.port = port;
  t.peer_records.find_or_add(m, peers_.now());
  // The record exists, but nothing was queued with `top_up_soon`, so the early pass dials nobody.
  peers_.run_early_top_ups();
  EXPECT_EQ(peers_.half_open, 0);  // nobody asked: the record waits for the second
  peers_.top_up_soon(t);
  // Two requests for the same torrent collapse into one pending top-up, so exactly one dial
  // (`half_open` 1) follows.
  peers_.top_up_soon(t);  // asked twice, dialled once
  peers_.run_early_top_ups();
  EXPECT_EQ(peers_.half_open, 1);
  // Steps of 1 ms keep fake time from reaching the next second while the dial completes.
  ASSERT_TRUE(run_until([&] { return listener.accept() && listener.input().size() >= kHandshakeLength; }, {&listener},
                        100, 1));
  // Dialled now, it is not a candidate again at the second.
  peers_.top_up_soon(t);
  peers_.run_early_top_ups();
  // A record already dialled is not a candidate again, so at most one attempt, half-open or
  // connected, exists.
  EXPECT_LE(peers_.half_open + peers_.connections, 1);
}

}  // namespace
}  // namespace cx

namespace cx {
namespace {

TEST_F(PeerConnectionTest, SuperSeedingOffersOnePieceAndServesOnlyThat) {
  Torrent& t = running("super", {{"a.bin", 8 * kPiece}}, kPiece, true);
  // The flag is set after the torrent is running and before the peer connects, so the peer's
  // greeting follows super-seeding rules.
  t.run_flags |= run::kSuperSeeding;
  RawPeer p = handshaken(t);
  std::vector<RawMessage> seen;
  uint32_t offered = 0;
  ASSERT_TRUE(run_until(
      [&] {
        for (RawMessage& m : p.take_messages()) {
          seen.push_back(m);
          if (m.id == static_cast<uint8_t>(MessageId::kHave)) {
            offered = read_be32(m.payload.data());
            // Returning at the first have leaves any later messages of that batch taken and
            // dropped, so `seen` covers only what came before the offer.
            return true;
          }
        }
        return false;
      },
      {&p}, 3000, 250));
  for (const RawMessage& m : seen) EXPECT_NE(m.id, static_cast<uint8_t>(MessageId::kBitfield));
  unchoked(p);
  p.send_message(MessageId::kRequest, block_payload(offered, 0, 100));
  auto piece = wait_for(p, static_cast<uint8_t>(MessageId::kPiece));
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->payload.substr(8), content_.substr(size_t{offered} * kPiece, 100));
  // (offered + 1) % 8 is always a piece other than the offered one among the eight. Requesting it
  // must drop the peer with the super-seeding log line.
  p.send_message(MessageId::kRequest, block_payload((offered + 1) % 8, 0, 100));
  EXPECT_TRUE(run_until([&] { return p.closed(); }, {&p}));
  EXPECT_TRUE(logged(u"Got Bad Request in SS mode"));
}

}  // namespace
}  // namespace cx
