// The extension protocol of a live connection against hand-driven peers:
// what our extension handshake offers, serving the metadata, and peer
// exchange in both directions (with its IP filter, self and rate rules).
#include "foundation/bvalue.h"
#include "foundation/sha1.h"
#include "peer/ut_metadata.h"
#include "peer/ut_pex.h"
#include "peer_test_util.h"

namespace cx {
namespace {

using testing_support::PeerFixture;
using testing_support::RawMessage;
using testing_support::RawPeer;

constexpr uint32_t kPiece = 16384;

// Builds an extended-message payload: the first byte is the extended id the receiver expects (0
// for the extended handshake, otherwise the id that side assigned), followed by the bencoded body,
// so extended(0, "d1:pi7002ee") is a zero byte and then that dictionary.
std::string extended(uint8_t id, std::string_view body) {
  std::string payload(1, static_cast<char>(id));
  payload += body;
  return payload;
}

class PeerExtensionsTest : public PeerFixture {
 protected:
  // A running torrent read from .torrent bytes, so that it holds its info
  // dictionary's bytes as every torrent added from a file does.
  Torrent& running_from_file(const std::string& name, uint64_t size, bool is_private) {
    // Only the piece hashes of `built` are reused; the info dictionary is rebuilt by hand and read
    // back through read_metainfo. ASSERT cannot be used because gtest's fatal assertions need a
    // void function, so a failed read is only recorded with EXPECT.
    const Metainfo built = make_data(name, {{"a.bin", size}}, kPiece, true);
    BValue file = BValue::dict();
    file.insert("length").set_integer(static_cast<int64_t>(size));
    file.insert("path").set_list();
    BValue path = BValue::list();
    path.append(BValue::string("a.bin"));
    file.insert("path") = std::move(path);
    BValue files = BValue::list();
    files.append(std::move(file));
    BValue info = BValue::dict();
    info.insert("files") = std::move(files);
    info.insert("name").set_string(name);
    info.insert("piece length").set_integer(kPiece);
    info.insert("pieces").set_string(built.piece_hashes);
    // The private flag is written only when asked for; the private-torrent test depends on it to
    // turn off peer exchange.
    if (is_private) info.insert("private").set_integer(1);
    BValue root = BValue::dict();
    root.insert("info") = std::move(info);
    Metainfo m;
    EXPECT_EQ(read_metainfo(bencode(root), m), MetainfoError::kOk);
    Torrent& t = add(std::move(m), true);
    peers_.attach(t);
    manager_.force_start(t);
    // If the torrent never reaches the running state, the failure is recorded but the reference is
    // still returned.
    EXPECT_TRUE(run_until([&] { return t.has(state::kRunning); }));
    return t;
  }

  // Every extended message the peer got until `done` (or a close).
  std::vector<std::string> extended_until(RawPeer& p, const std::function<bool(const std::vector<std::string>&)>& done,
                                          int passes = 3000) {
    // Each payload keeps its leading extended-id byte; messages of other ids are taken from the
    // peer and dropped. If the passes run out before `done`, whatever was collected is returned
    // anyway.
    std::vector<std::string> got;
    run_until(
        [&] {
          for (RawMessage& m : p.take_messages()) {
            if (m.id == static_cast<uint8_t>(MessageId::kExtended)) got.push_back(m.payload);
          }
          // Stopping on a close keeps a dropped connection from using up every pass.
          return done(got) || p.closed();
        },
        {&p}, passes);
    return got;
  }

  // Our extended handshake must be the first extended message the peer gets. Its id byte 0 is
  // stripped before decoding, and an empty BValue is returned when nothing came or the first
  // message was something else.
  BValue our_extension_handshake(RawPeer& p) {
    const auto got = extended_until(p, [](const auto& g) { return !g.empty(); });
    EXPECT_FALSE(got.empty());
    if (got.empty() || got[0][0] != 0) return BValue();
    return *bdecode_whole(std::string_view(got[0]).substr(1));
  }
};

TEST_F(PeerExtensionsTest, ServesTheInfoDictionaryInPiecesAndRejectsWhatItDoesNotHave) {
  Torrent& t = running_from_file("meta", 900 * kPiece, false);  // 18,000 piece-hash bytes and more
  const Metainfo& meta = t.metainfo();
  ASSERT_GT(meta.info_size(), kMetadataPieceSize);  // two metadata pieces
  RawPeer p = handshaken(t);
  const BValue hs = our_extension_handshake(p);
  const BValue* m = hs.find("m");
  ASSERT_TRUE(m && m->is_dict());
  // The "m" dictionary carries the ids we chose, which a peer must put first on its messages to
  // us. metadata_size lets the peer work out how many metadata pieces to ask for.
  EXPECT_EQ(m->get_int64("ut_metadata", 0), kOurUtMetadataId);
  EXPECT_EQ(m->get_int64("ut_pex", 0), kOurUtPexId);
  EXPECT_EQ(hs.get_int64("metadata_size", 0), static_cast<int64_t>(meta.info_size()));
  EXPECT_EQ(hs.get_int64("reqq", 0), 2048);

  // Asked before the peer named its id for the extension: nobody to answer.
  p.send_message(MessageId::kExtended, extended(kOurUtMetadataId, metadata_request_payload(0)));
  // The peer's handshake assigns 3 as its own ut_metadata id, so from here on our replies start
  // with byte 3. The request sent just before got no answer, which is why exactly three replies
  // are expected below.
  p.send_message(MessageId::kExtended, extended(0, "d1:md11:ut_metadatai3eee"));
  // Pieces 0 and 1 exist for this info dictionary and piece 2 is one past the end, so the third
  // answer has to be a reject.
  for (uint32_t piece : {0u, 1u, 2u}) {
    p.send_message(MessageId::kExtended, extended(kOurUtMetadataId, metadata_request_payload(piece)));
  }
  const auto got = extended_until(p, [](const auto& g) { return g.size() >= 3; });
  ASSERT_EQ(got.size(), 3u);
  std::string assembled;
  for (uint32_t piece = 0; piece < 3; ++piece) {
    ASSERT_EQ(got[piece][0], 3) << "sent with the peer's own id";
    MetadataMessage msg;
    ASSERT_EQ(parse_metadata_message(std::string_view(got[piece]).substr(1), msg), MetadataParseError::kOk);
    EXPECT_EQ(msg.piece, piece);
    if (piece < 2) {
      ASSERT_EQ(msg.type, MetadataMessageType::kData);
      EXPECT_EQ(msg.total_size, static_cast<int64_t>(meta.info_size()));
      // The data pieces are appended in order, so the SHA-1 check below holds only if the served
      // bytes are exactly the info dictionary that was hashed.
      assembled += msg.data;
    } else {
      EXPECT_EQ(msg.type, MetadataMessageType::kReject);  // past the end
    }
  }
  EXPECT_EQ(sha1(assembled), t.info_hash().bytes);
  // A malformed metadata message is a protocol breach.
  p.send_message(MessageId::kExtended, extended(kOurUtMetadataId, "d8:msg_typei0ee"));
  EXPECT_TRUE(run_until([&] { return p.closed(); }, {&p}));
  EXPECT_TRUE(logged(u"Disconnect: Bad packet"));
}

TEST_F(PeerExtensionsTest, APrivateTorrentOffersNoPeerExchangeAndTakesNone) {
  Torrent& t = running_from_file("private", 3 * kPiece, true);
  RawPeer p = handshaken(t);
  const BValue hs = our_extension_handshake(p);
  const BValue* m = hs.find("m");
  ASSERT_TRUE(m && m->is_dict());
  // The private torrent leaves ut_pex out of "m" entirely instead of giving it id 0, while
  // metadata is still offered.
  EXPECT_EQ(m->find("ut_pex"), nullptr);
  EXPECT_EQ(m->get_int64("ut_metadata", 0), kOurUtMetadataId);
  PexMessage pex;
  pex.added = {PexPeer{PeerAddress::from_v4(0x0A010001), 1000, 0}};
  // The peer uses our pex id even though it was never offered; the connection closes and the
  // address it named is never recorded.
  p.send_message(MessageId::kExtended, extended(kOurUtPexId, pex_payload(pex)));
  EXPECT_TRUE(run_until([&] { return p.closed(); }, {&p}));
  EXPECT_EQ(t.peer_records.find(PeerAddress::from_v4(0x0A010001)), kNoPeerRecord);
}

TEST_F(PeerExtensionsTest, PeersFromPeerExchangePassTheIpFilterAndSelfChecksAndAreTakenAtMostTwiceAMinute) {
  Torrent& t = running("pex-in", {{"a.bin", 40000}}, kPiece, true);
  // The range begins and ends at the same address, so it blocks exactly 10.1.0.2.
  peers_.ip_filter().set({{0x0A010002, 0x0A010002}});
  RawPeer p = handshaken(t);
  // The peer declares ut_pex as its id 4 before sending any peer exchange.
  p.send_message(MessageId::kExtended, extended(0, "d1:md6:ut_pexi4eee"));
  PexMessage pex;
  pex.added = {PexPeer{PeerAddress::from_v4(0x0A010001), 1000, 0},   // taken
               PexPeer{PeerAddress::from_v4(0x0A010002), 1001, 0},   // blocked by the filter
               PexPeer{PeerAddress::from_v4(testing_support::kLoopbackIp), peers_.listen_port(), 0},  // ourselves
               PexPeer{PeerAddress::from_v4(0xE0000001), 1002, 0},   // multicast
               PexPeer{*PeerAddress::parse("2001:db8::1"), 1004, 0}};  // not dialled yet: no record
  p.send_message(MessageId::kExtended, extended(kOurUtPexId, pex_payload(pex)));
  ASSERT_TRUE(run_until([&] { return logged(u"Got Peer Exchange: 5 added (1 new)"); }, {&p}, 200));
  const int32_t r = t.peer_records.find(PeerAddress::from_v4(0x0A010001));
  ASSERT_NE(r, kNoPeerRecord);
  EXPECT_EQ(t.peer_records.get(r)->port, 1000);
  EXPECT_EQ(t.peer_records.find(PeerAddress::from_v4(0x0A010002)), kNoPeerRecord);
  EXPECT_EQ(t.peer_records.find(PeerAddress::from_v4(0xE0000001)), kNoPeerRecord);
  EXPECT_EQ(t.peer_records.live_count(), 2u);  // the sender and 10.1.0.1
  // Sooner than the exchange's pace: not taken, and the peer stays.
  pex.added = {PexPeer{PeerAddress::from_v4(0x0A010003), 1003, 0}};
  p.send_message(MessageId::kExtended, extended(kOurUtPexId, pex_payload(pex)));
  // One pass is 50 ms of the fake clock (20 a second), so 100 passes is the five seconds.
  run_until([] { return false; }, {&p}, 100);  // five seconds
  EXPECT_EQ(t.peer_records.find(PeerAddress::from_v4(0x0A010003)), kNoPeerRecord);
  EXPECT_FALSE(p.closed());
  // Another 30 seconds brings the time since the accepted message past half a minute. The early
  // message was dropped, not queued, so it must be sent again.
  run_until([] { return false; }, {&p}, 30 * 20);
  p.send_message(MessageId::kExtended, extended(kOurUtPexId, pex_payload(pex)));
  EXPECT_TRUE(run_until([&] { return t.peer_records.find(PeerAddress::from_v4(0x0A010003)) != kNoPeerRecord; },
                        {&p}, 200));
}

TEST_F(PeerExtensionsTest, TellsEachPeerOfTheOthersThenOnlyOfChangesAtMostOnceAMinute) {
  Torrent& t = running("pex-out", {{"a.bin", 40000}}, kPiece, true);
  RawPeer a = handshaken(t, 'A', 0x7F000002);
  // A names 5 as its ut_pex id and 7001 as its listen port ("p"). Every pex message to A therefore
  // starts with byte 5, which is what `collect` filters on.
  a.send_message(MessageId::kExtended, extended(0, "d1:md6:ut_pexi5ee1:pi7001ee"));
  RawPeer b = handshaken(t, 'B', 0x7F000003);
  // B offers no peer exchange: it is named to A, but told nothing itself.
  b.send_message(MessageId::kExtended, extended(0, "d1:pi7002ee"));
  std::vector<PexMessage> to_a;
  auto collect = [&](RawPeer& p, std::vector<PexMessage>& out) {
    for (RawMessage& m : p.take_messages()) {
      if (m.id != static_cast<uint8_t>(MessageId::kExtended) || m.payload.empty() || m.payload[0] != 5) continue;
      PexMessage pex;
      EXPECT_EQ(parse_pex_message(std::string_view(m.payload).substr(1), pex), PexParseError::kOk);
      out.push_back(pex);
    }
  };
  std::vector<PexMessage> to_b;
  ASSERT_TRUE(run_until(
      [&] {
        collect(a, to_a);
        collect(b, to_b);
        return !to_a.empty();
      },
      {&a, &b}, 200));
  ASSERT_EQ(to_a.size(), 1u);
  ASSERT_EQ(to_a[0].added.size(), 1u);
  // A is told B's address with the port B advertised (7002), not the port its connection came
  // from.
  EXPECT_EQ(to_a[0].added[0].address, PeerAddress::from_v4(0x7F000003));
  EXPECT_EQ(to_a[0].added[0].port, 7002);
  EXPECT_EQ(to_a[0].added[0].flags, 0);  // it dialled us, and has no piece
  EXPECT_TRUE(to_a[0].dropped.empty());
  // B leaves at once; A hears of it only when a minute has passed.
  b = RawPeer(0);
  // The clock is read once B is gone, so the wait below measures how long the drop notice is held
  // back.
  const int64_t sent_at = clock_.unix_seconds();
  ASSERT_TRUE(run_until(
      [&] {
        collect(a, to_a);
        return to_a.size() > 1;
      },
      {&a}, 2000));
  // The one-second slack allows for unix_seconds counting whole seconds.
  EXPECT_GE(clock_.unix_seconds() - sent_at, kPexInterval - 1);
  EXPECT_TRUE(to_a[1].added.empty());
  // B's drop is identified by port 7002, the same port A was given when B was added.
  ASSERT_EQ(to_a[1].dropped.size(), 1u);
  EXPECT_EQ(to_a[1].dropped[0].port, 7002);
  // B never offered ut_pex, so nothing carrying A's id 5 ever reached it.
  EXPECT_TRUE(to_b.empty());
  EXPECT_FALSE(a.closed());
}

}  // namespace
}  // namespace cx
