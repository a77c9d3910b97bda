// The metadata exchange: the messages as peers send them, and an info
// dictionary assembled from several peers, including peers that lie.
#include <gtest/gtest.h>

#include <optional>

#include "engine/metainfo.h"
#include "foundation/bvalue.h"
#include "foundation/sha1.h"
#include "peer/ut_metadata.h"

namespace cx {
namespace {

// Each row is parsed, and the expected error must match. The type, piece and data-length fields
// are checked only for rows that parse successfully, so the error rows leave them at their
// defaults.
TEST(UtMetadataCodec, TableOfMessages) {
  // A data body exactly kMetadataPieceSize bytes long is the largest accepted; the last row adds
  // one "y" byte to get kPieceTooLong.
  const std::string piece(kMetadataPieceSize, 'x');
  struct Case {
    const char* name;
    std::string payload;
    MetadataParseError error;
    MetadataMessageType type = MetadataMessageType::kRequest;
    uint32_t piece = 0;
    size_t data = 0;
  } cases[] = {
      {"request", metadata_request_payload(3), MetadataParseError::kOk, MetadataMessageType::kRequest, 3},
      {"reject", metadata_reject_payload(255), MetadataParseError::kOk, MetadataMessageType::kReject, 255},
      {"data, a full piece after the dictionary", metadata_data_payload(1, 40000, piece), MetadataParseError::kOk,
       MetadataMessageType::kData, 1, kMetadataPieceSize},
      {"data, keys in another order", "d5:piecei0e10:total_sizei5e8:msg_typei1eeabcde", MetadataParseError::kOk,
       MetadataMessageType::kData, 0, 5},
      {"a later message type", "d8:msg_typei7e5:piecei0ee", MetadataParseError::kUnknownType},
      {"no dictionary", "i1e", MetadataParseError::kNotDictionary},
      {"not bencoded", "d8:msg_type", MetadataParseError::kNotDictionary},
      {"msg_type missing", "d5:piecei0ee", MetadataParseError::kBadType},
      {"msg_type a string", "d8:msg_type1:05:piecei0ee", MetadataParseError::kBadType},
      {"negative piece", "d8:msg_typei0e5:piecei-1ee", MetadataParseError::kBadPiece},
      {"piece past the largest dictionary", "d8:msg_typei0e5:piecei256ee", MetadataParseError::kBadPiece},
      {"request with bytes after it", metadata_request_payload(0) + "x", MetadataParseError::kTrailingBytes},
      {"data without total_size", "d8:msg_typei1e5:piecei0eexx", MetadataParseError::kBadTotalSize},
      {"data with a total size past the bound",
       "d8:msg_typei1e5:piecei0e10:total_sizei" + std::to_string(kMaxMetadataSize + 1) + "eex",
       MetadataParseError::kBadTotalSize},
      {"data longer than a piece", metadata_data_payload(0, 40000, piece + "y"), MetadataParseError::kPieceTooLong},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE puts the row's name on any failure inside the loop.
    SCOPED_TRACE(c.name);
    MetadataMessage m;
    const MetadataParseError e = parse_metadata_message(c.payload, m);
    // On a mismatch the message shows the text of the error actually returned.
    EXPECT_EQ(e, c.error) << metadata_parse_error_text(e);
    if (e != MetadataParseError::kOk) continue;
    EXPECT_EQ(m.type, c.type);
    EXPECT_EQ(m.piece, c.piece);
    EXPECT_EQ(m.data.size(), c.data);
  }
}

// A torrent read from bytes whose info dictionary spans three metadata
// pieces (the last one short).
Metainfo three_piece_torrent() {
  // A single-file dictionary of 2000 pieces: its "pieces" string is 2000 × 20 = 40,000 bytes. Each
  // 20-byte entry repeats one letter, cycling a to z. Together with the other keys this makes the
  // dictionary span three metadata pieces, as the check at the end confirms.
  BValue info = BValue::dict();
  info.insert("length").set_integer(int64_t{2000} * 16384);
  info.insert("name").set_string("big.bin");
  info.insert("piece length").set_integer(16384);
  std::string pieces;
  for (int i = 0; i < 2000; ++i) pieces += std::string(20, static_cast<char>('a' + i % 26));
  info.insert("pieces").set_string(pieces);
  BValue root = BValue::dict();
  root.insert("info") = std::move(info);
  Metainfo m;
  EXPECT_EQ(read_metainfo(bencode(root), m), MetainfoError::kOk);
  EXPECT_EQ(metadata_piece_count(static_cast<uint32_t>(m.info_size())), 3u);
  return m;
}

// The data of what our serving side answers to a request.
std::string served(const Metainfo& m, uint32_t piece, int64_t* total = nullptr) {
  // metadata_answer builds the whole reply for a request; it is parsed back and only its data is
  // returned. "<reject>" stands for any non-data answer, and `total` is written only when data
  // came back.
  const std::string answer = metadata_answer(m, piece);
  MetadataMessage msg;
  EXPECT_EQ(parse_metadata_message(answer, msg), MetadataParseError::kOk);
  if (msg.type != MetadataMessageType::kData) return "<reject>";
  if (total) *total = msg.total_size;
  // The data is copied into a string the caller owns.
  return std::string(msg.data);
}

TEST(UtMetadataServing, AnswersWithTheExactInfoBytesAndRejectsWhatDoesNotExist) {
  const Metainfo m = three_piece_torrent();
  const std::string info = m.info_slice(0, m.info_size());
  int64_t total = 0;
  // Appending pieces 0, 1 and 2 in order must give back the raw dictionary byte for byte, the
  // short last piece included.
  EXPECT_EQ(served(m, 0, &total) + served(m, 1) + served(m, 2), info);
  EXPECT_EQ(total, static_cast<int64_t>(info.size()));
  EXPECT_EQ(served(m, 3), "<reject>");
  // A default Metainfo holds no info bytes, so even piece 0 is rejected.
  EXPECT_EQ(served(Metainfo{}, 0), "<reject>");  // no info bytes held
}

// Each test gets a fresh assembler bound to the torrent's info hash; size_ is the true dictionary
// size that honest peers report.
class AssemblerTest : public ::testing::Test {
 protected:
  Metainfo meta_ = three_piece_torrent();
  uint32_t size_ = static_cast<uint32_t>(meta_.info_size());
  MetadataAssembler a_{meta_.info_hash};
};

TEST_F(AssemblerTest, CollectsPiecesFromTwoPeersAndChecksTheHash) {
  EXPECT_EQ(a_.peer_size(1, size_), MetadataAssembler::SizeVerdict::kAccepted);
  EXPECT_EQ(a_.peer_size(2, size_), MetadataAssembler::SizeVerdict::kAccepted);
  // Pieces are handed out lowest first, whichever peer asks: 0 to peer 1, 1 to peer 2, then 2 to
  // peer 1 again.
  const auto p0 = a_.next_request(1, 100);
  const auto p1 = a_.next_request(2, 100);
  const auto p2 = a_.next_request(1, 100);
  ASSERT_TRUE(p0 && p1 && p2);
  EXPECT_EQ(*p0, 0u);
  EXPECT_EQ(*p1, 1u);
  EXPECT_EQ(*p2, 2u);
  EXPECT_FALSE(a_.next_request(2, 100));  // everything is asked for
  // Only the peer a piece was asked of may fill it.
  EXPECT_EQ(a_.on_data(2, 0, size_, served(meta_, 0)).outcome, MetadataAssembler::DataOutcome::kUnrequested);
  EXPECT_EQ(a_.on_data(1, 0, size_, served(meta_, 0)).outcome, MetadataAssembler::DataOutcome::kStored);
  EXPECT_EQ(a_.on_data(1, 0, size_, served(meta_, 0)).outcome, MetadataAssembler::DataOutcome::kUnrequested);
  EXPECT_EQ(a_.on_data(1, 2, size_, served(meta_, 2)).outcome, MetadataAssembler::DataOutcome::kStored);
  EXPECT_FALSE(a_.complete());
  EXPECT_EQ(a_.take_metadata(), "");  // nothing handed on before the check
  // The last missing piece triggers the hash check over all three, and a match completes the
  // assembly.
  EXPECT_EQ(a_.on_data(2, 1, size_, served(meta_, 1)).outcome, MetadataAssembler::DataOutcome::kComplete);
  EXPECT_TRUE(a_.complete());
  const std::string got = a_.take_metadata();
  EXPECT_EQ(got, meta_.info_slice(0, meta_.info_size()));
  EXPECT_EQ(sha1(got), meta_.info_hash.bytes);
  // Once complete, no peer is asked for anything more.
  EXPECT_FALSE(a_.next_request(1, 100));
}

TEST_F(AssemblerTest, WrongMetadataNamesItsSendersWhoAreNotAskedAgainAndAnHonestPeerFinishes) {
  // Peer 7 announces the right size but sends altered bytes in one piece.
  a_.peer_size(7, size_);
  // Peer 7 is asked for all three pieces in turn. One bit of byte 5 in piece 1 is flipped, so the
  // hash check after the third piece fails and peer 7 is the only suspect.
  for (uint32_t i = 0; i < 3; ++i) {
    const auto p = a_.next_request(7, 10);
    ASSERT_TRUE(p);
    std::string data = served(meta_, *p);
    if (*p == 1) data[5] ^= 1;
    const auto r = a_.on_data(7, *p, size_, data);
    if (i < 2) {
      EXPECT_EQ(r.outcome, MetadataAssembler::DataOutcome::kStored);
    } else {
      EXPECT_EQ(r.outcome, MetadataAssembler::DataOutcome::kHashMismatch);
      EXPECT_EQ(r.suspects, std::vector<MetadataAssembler::Peer>{7});
    }
  }
  EXPECT_FALSE(a_.complete());
  // A failed check throws away every stored piece, not just the one that was altered.
  EXPECT_EQ(a_.pieces_received(), 0u);  // its pieces are gone
  EXPECT_FALSE(a_.next_request(7, 20));
  a_.peer_gone(7);
  EXPECT_FALSE(a_.next_request(7, 20));  // still not, should it come back

  // An honest peer then fetches all three pieces again from the start and completes the assembly.
  a_.peer_size(8, size_);
  for (uint32_t i = 0; i < 3; ++i) {
    const auto p = a_.next_request(8, 20);
    ASSERT_TRUE(p);
    a_.on_data(8, *p, size_, served(meta_, *p));
  }
  EXPECT_TRUE(a_.complete());
  EXPECT_EQ(sha1(a_.take_metadata()), meta_.info_hash.bytes);
}

TEST_F(AssemblerTest, ALyingSizeIsDroppedWithItsPeerAndTheNextSourceSetsTheSize) {
  // Peer 1 fixes a wrong size first: peer 2, which has the right one, waits.
  EXPECT_EQ(a_.peer_size(1, size_ - 20000), MetadataAssembler::SizeVerdict::kAccepted);
  // The first size reported is fixed; a peer reporting another size is answered kDiffers and gets
  // no requests while that size stands.
  EXPECT_EQ(a_.peer_size(2, size_), MetadataAssembler::SizeVerdict::kDiffers);
  EXPECT_FALSE(a_.next_request(2, 0));
  // The false size spans only two pieces, so peer 1 is asked twice and the second delivery
  // completes the false set.
  for (uint32_t i = 0; i < 2; ++i) {
    const auto p = a_.next_request(1, 0);
    ASSERT_TRUE(p);
    // Each piece is cut to its length under the false size, so the length checks pass and only the
    // hash check can catch the lie.
    const std::string data = served(meta_, *p).substr(0, metadata_piece_length(size_ - 20000, *p));
    const auto r = a_.on_data(1, *p, size_ - 20000, data);
    if (i == 1) {
      EXPECT_EQ(r.outcome, MetadataAssembler::DataOutcome::kHashMismatch);
    }
  }
  // Now peer 2's size counts.
  for (uint32_t i = 0; i < 3; ++i) {
    const auto p = a_.next_request(2, 0);
    ASSERT_TRUE(p) << i;
    a_.on_data(2, *p, size_, served(meta_, *p));
  }
  EXPECT_TRUE(a_.complete());
}

TEST_F(AssemblerTest, ASilentPeerWithAFalseSizeHoldsTheLinkOnlyUntilItsRequestsLapseOrItLeaves) {
  // Peer 1 announces a false size and never answers; peer 2 has the truth.
  struct Case {
    const char* name;
    bool liar_first;
    std::optional<int64_t> liar_leaves_at;
    int64_t honest_asked_at;
  };
  // When the liar reports first, the honest peer waits until the liar's requests lapse at
  // kMetadataRequestTimeout, or until the liar leaves at t = 5. When the honest peer reports
  // first, its size wins and it is asked at time 0.
  const Case cases[] = {
      {"liar first and staying", true, std::nullopt, kMetadataRequestTimeout},
      {"liar first, leaves", true, 5, 5},
      {"liar second", false, std::nullopt, 0},
  };
  // 40,000 bytes over the true size.
  const int64_t lie = int64_t{size_} + 40000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MetadataAssembler a(meta_.info_hash);
    if (c.liar_first) a.peer_size(1, lie);
    a.peer_size(2, size_);
    if (!c.liar_first) a.peer_size(1, lie);
    int64_t asked_at = -1;
    MetadataAssembler::DataResult last;
    // Time moves in steps of one unit, for up to four time-outs, and stops as soon as the assembly
    // is complete.
    for (int64_t t = 0; t < 4 * kMetadataRequestTimeout && !a.complete(); ++t) {
      // An empty optional never compares equal to t, so the staying cases never remove peer 1.
      if (c.liar_leaves_at == t) a.peer_gone(1);
      // The liar takes every request it is offered and never answers.
      while (a.next_request(1, t)) {
      }
      while (const auto p = a.next_request(2, t)) {
        if (asked_at < 0) asked_at = t;
        last = a.on_data(2, *p, size_, served(meta_, *p));
      }
    }
    EXPECT_EQ(asked_at, c.honest_asked_at);
    ASSERT_TRUE(a.complete());
    EXPECT_EQ(sha1(a.take_metadata()), meta_.info_hash.bytes);
    EXPECT_EQ(last.outcome, MetadataAssembler::DataOutcome::kComplete);
    // The liar is blamed, unless it left already.
    EXPECT_EQ(last.suspects, c.liar_leaves_at ? std::vector<MetadataAssembler::Peer>{}
                                              : std::vector<MetadataAssembler::Peer>{1});
  }
}

TEST_F(AssemblerTest, SizesAndPiecesOutsideTheBoundsAreRefused) {
  // A size of zero or below is invalid and one above kMaxMetadataSize is too large; neither sets a
  // size, so neither peer is asked for anything.
  EXPECT_EQ(a_.peer_size(1, 0), MetadataAssembler::SizeVerdict::kInvalid);
  EXPECT_EQ(a_.peer_size(2, -5), MetadataAssembler::SizeVerdict::kInvalid);
  EXPECT_EQ(a_.peer_size(3, int64_t{kMaxMetadataSize} + 1), MetadataAssembler::SizeVerdict::kTooLarge);
  EXPECT_FALSE(a_.next_request(1, 0));
  EXPECT_FALSE(a_.next_request(3, 0));
  EXPECT_FALSE(a_.next_request(9, 0));  // never told its size
  a_.peer_size(4, size_);
  const auto p = a_.next_request(4, 0);
  ASSERT_TRUE(p);
  const std::string data = served(meta_, *p);
  using O = MetadataAssembler::DataOutcome;
  // Each malformed delivery is refused without cancelling the request: the correct data sent last
  // is still stored. Piece 3 is past the count of three, and the later rows use a different total
  // size, a body one byte short, and a last piece one byte too long.
  EXPECT_EQ(a_.on_data(4, 3, size_, data).outcome, O::kBadPiece);                     // past the count
  EXPECT_EQ(a_.on_data(4, *p, size_ + 1, data).outcome, O::kBadPiece);                // another total size
  EXPECT_EQ(a_.on_data(4, *p, size_, data.substr(1)).outcome, O::kBadPiece);          // short
  EXPECT_EQ(a_.on_data(4, 2, size_, served(meta_, 2) + "x").outcome, O::kBadPiece);   // last piece too long
  EXPECT_EQ(a_.on_data(4, *p, size_, data).outcome, O::kStored);
}

TEST_F(AssemblerTest, RejectsTimeOutsAndDepartedPeersHandThePieceToAnother) {
  a_.peer_size(1, size_);
  a_.peer_size(2, size_);
  ASSERT_EQ(a_.next_request(1, 0), 0u);
  ASSERT_EQ(a_.next_request(1, 0), 1u);
  ASSERT_EQ(a_.next_request(1, 0), 2u);
  EXPECT_FALSE(a_.next_request(2, 0));
  // A reject frees piece 0 for another peer at once, while peer 1 itself is held back for a while.
  a_.on_reject(1, 0, 0);
  EXPECT_EQ(a_.next_request(2, 1), 0u);
  EXPECT_FALSE(a_.next_request(1, 1));  // it said no: left alone for a while
  // A departing peer gives back pieces 1 and 2, which go straight to peer 2.
  a_.peer_gone(1);
  EXPECT_EQ(a_.next_request(2, 1), 1u);
  EXPECT_EQ(a_.next_request(2, 1), 2u);
  // Unanswered: after the time-out another peer may be asked.
  a_.peer_size(3, size_);
  // Peer 2's requests date from time 1, so they lapse exactly kMetadataRequestTimeout later; one
  // unit earlier there is still nothing for peer 3.
  EXPECT_FALSE(a_.next_request(3, 1 + kMetadataRequestTimeout - 1));
  EXPECT_EQ(a_.next_request(3, 1 + kMetadataRequestTimeout), 0u);
}

}  // namespace
}  // namespace cx
