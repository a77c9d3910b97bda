// Block requests: which blocks a peer is asked for, end-game, late blocks,
// and the life of a block from request to hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "engine/piece_picker.h"
#include "foundation/random.h"

namespace cx {
namespace {

using namespace block_flag;

// The default block size, shortened because most geometry below is written in whole blocks.
constexpr uint32_t kB = kDefaultBlockSize;

Bitfield bits_of(uint32_t size, std::initializer_list<uint32_t> set) {
  Bitfield b(size);
  for (uint32_t i : set) b.set(i);
  return b;
}

Bitfield all_of(uint32_t size) {
  Bitfield b(size);
  b.set_all();
  return b;
}

LayoutFile file(uint64_t offset, uint64_t length, uint8_t priority) {
  LayoutFile f;
  f.offset = offset;
  f.length = length;
  f.priority = priority;
  return f;
}

// Offers the picker a buffer of n slots and trims it to the count pick returns. record identifies
// the peer for later calls.
std::vector<PickedBlock> pick(PiecePicker& p, const Bitfield& have, size_t n, int32_t record = 0) {
  std::vector<PickedBlock> out(n);
  out.resize(p.pick({have, record}, out));
  return out;
}

// The request the picker is expected to hand out for a block: offset is the index times the block
// size, and the length comes from the geometry, so a short last block is covered.
PickedBlock block(PiecePicker& p, uint32_t piece, uint32_t b) {
  return {piece, b, b * p.block_size(), p.block_length(piece, b)};
}

uint8_t flags_of(const PiecePicker& p, uint32_t piece, uint32_t b) {
  const PiecePicker::Partial* part = p.find_partial(piece);
  // 0xFF stands for "no partial entry", distinct from any flag combination these tests expect.
  return part ? part->flags.at(b) : 0xFF;
}

// Dereferences without a check; callers use it only for pieces known to be in progress.
uint32_t unrequested(const PiecePicker& p, uint32_t piece) { return p.find_partial(piece)->unrequested; }

// Passed as the random source, it makes every tie-break take the first candidate, so expected
// picks are exact.
uint32_t zero_random() { return 0; }

// Answers the picker's questions from a table the test fills in, and keeps
// the peer records' reference counts.
struct TableMediator : PickerMediator {
  // How many connections the test says have a given block outstanding, keyed by piece and block;
  // missing entries mean none.
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> others;
  // References per peer record. An entry is removed when its count returns to zero, so an empty
  // map means every reference was released.
  std::map<int32_t, int> refs;
  uint32_t requesters(uint32_t piece, uint32_t b) const override {
    auto it = others.find({piece, b});
    return it == others.end() ? 0 : it->second;
  }
  void add_reference(int32_t r) override { ++refs[r]; }
  void release_reference(int32_t r) override {
    if (--refs[r] == 0) refs.erase(r);
  }
};

// Hands a requested block back as if it arrived from the peer with the given record. The peer's
// own bitfield is left empty because block_received is not expected to need it.
ReceivedBlock deliver(PiecePicker& p, const PickedBlock& b, int32_t record) {
  const Bitfield none;
  return p.block_received({none, record}, b.piece, b.offset, b.length);
}

TEST(PiecePickerRequests, FewPresentPiecesIgnoreAvailability) {
  // 10 one-block pieces; piece 7 is the rarest. The tie-break always takes
  // the first candidate, so a choice that ignores availability shows.
  struct Case {
    uint32_t present, threshold, expected;
  };
  // Each case is present pieces, threshold and expected piece. With 3 present and threshold 4,
  // availability is ignored and the first missing piece, 3, wins. At 4 present the rarest piece,
  // 7, wins. Threshold 0 always uses availability; threshold 1 with nothing present ignores it and
  // takes piece 0.
  const Case cases[] = {{3, 4, 3}, {4, 4, 7}, {0, 0, 7}, {0, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.present << " present, threshold " << c.threshold);
    PiecePicker p(10 * kB, kB);
    p.set_random_source(&zero_random);
    p.set_few_pieces_threshold(c.threshold);
    Bitfield not_seven = all_of(10);
    not_seven.clear(7);
    // Piece 7 ends with one peer, every other piece with three.
    p.add_availability(all_of(10));
    p.add_availability(not_seven);
    p.add_availability(not_seven);
    for (uint32_t i = 0; i < c.present; ++i) ASSERT_TRUE(p.mark_present(i, true));
    const std::vector<PickedBlock> got = pick(p, all_of(10), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].piece, c.expected);
  }
}

TEST(PiecePickerRequests, RarestFirstWithRandomTies) {
  const std::set<uint32_t> rarest{5, 17, 33};
  std::set<uint32_t> chosen;
  seed_random_with(std::array<uint32_t, 1>{2024});
  for (int trial = 0; trial < 60; ++trial) {
    PiecePicker p(40 * kB, kB);
    // Four present pieces put the picker past the few-pieces start, where it goes by availability.
    for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(p.mark_present(i, true));  // past the few-pieces start
    Bitfield common = all_of(40);
    for (uint32_t r : rarest) common.clear(r);
    p.add_availability(all_of(40));
    // Pieces 5, 17 and 33 are left with one peer against two elsewhere. Over 60 fresh pickers,
    // random tie-breaks must reach all three and nothing else.
    p.add_availability(common);
    const std::vector<PickedBlock> got = pick(p, all_of(40), 1);
    ASSERT_EQ(got.size(), 1u);
    chosen.insert(got[0].piece);
  }
  EXPECT_EQ(chosen, rarest);
}

TEST(PiecePickerRequests, PriorityClassesComeBeforeAvailability) {
  // One-block pieces: a normal file on pieces 0..5, a high one on 6..9.
  // Availability is noise that may only order pieces within a class.
  for (uint32_t threshold : {4u, 0u}) {
    SCOPED_TRACE(threshold);
    seed_random_with(std::array<uint32_t, 1>{threshold + 11});
    PiecePicker p(10 * kB, kB);
    // Both thresholds are run. With 4, nothing is present, so availability is ignored throughout;
    // with 0, it orders pieces within each class.
    p.set_few_pieces_threshold(threshold);
    p.recompute_priorities(std::vector{file(0, 6 * kB, kPriorityNormal), file(6 * kB, 4 * kB, kPriorityHigh)});
    Mt19937 noise;
    for (int peer = 0; peer < 5; ++peer) {
      Bitfield b(10);
      for (uint32_t i = 0; i < 10; ++i) {
        if (noise.next() & 1) b.set(i);
      }
      p.add_availability(b);
    }
    std::vector<uint32_t> order;
    // Picks one block at a time until the picker has nothing to hand out. One-block pieces make
    // each pick a distinct piece, so order holds all ten.
    for (std::vector<PickedBlock> got; !(got = pick(p, all_of(10), 1)).empty();) order.push_back(got[0].piece);
    ASSERT_EQ(order.size(), 10u);
    auto rank = [&](uint32_t piece) { return std::find(order.begin(), order.end(), piece) - order.begin(); };
    // The high file's ends, its middle, the normal file's ends, its middle.
    const std::vector<std::set<uint32_t>> groups{{6, 9}, {7, 8}, {0, 5}, {1, 2, 3, 4}};
    // Each group must come entirely before the next; the order inside a group is not checked.
    for (size_t g = 0; g + 1 < groups.size(); ++g) {
      for (uint32_t earlier : groups[g]) {
        for (uint32_t later : groups[g + 1]) EXPECT_LT(rank(earlier), rank(later)) << earlier << " vs " << later;
      }
    }
    // Within a class, the rarest first once past the few-pieces start.
    if (threshold == 0) {
      for (size_t i = 0; i + 1 < order.size(); ++i) {
        if (p.priority_class(order[i]) == p.priority_class(order[i + 1])) {
          // Within a class, availability must not decrease from one pick to the next.
          EXPECT_LE(p.availability(order[i]), p.availability(order[i + 1]));
        }
      }
    }
  }
}

TEST(PiecePickerRequests, NewPieceAlwaysHasTheBestKeyThePeerOffers) {
  // One-block pieces, so that every pick starts a new piece; availability,
  // priorities and presence keep changing in between.
  constexpr uint32_t kCount = 700;
  seed_random_with(std::array<uint32_t, 1>{99});
  Mt19937 rng;
  rng.init_genrand(99);
  auto random_bits = [&](uint32_t percent) {
    Bitfield b(kCount);
    for (uint32_t i = 0; i < kCount; ++i) {
      if (rng.next() % 100 < percent) b.set(i);
    }
    return b;
  };
  PiecePicker p(uint64_t{kCount} * kB, kB);
  std::vector<Bitfield> peers;
  for (int i = 0; i < 12; ++i) {
    // Each of 12 peers holds between 10 and 99 percent of the pieces.
    peers.push_back(random_bits(10 + rng.next() % 90));
    p.add_availability(peers.back());
  }
  int picks = 0;
  for (int step = 0; step < 3000; ++step) {
    // Roughly one step in three is a pick (cases 6 to 8 fall to default). The others change
    // availability, presence, priorities or partial pieces in between.
    switch (rng.next() % 9) {
      case 0: p.add_availability(rng.next() % kCount); break;
      case 5: p.mark_present(rng.next() % kCount, true); break;
      case 1: {
        Bitfield& b = peers[rng.next() % peers.size()];
        p.remove_availability(b);
        b = random_bits(rng.next() % 100);
        p.add_availability(b);
        break;
      }
      case 2: {
        std::vector<LayoutFile> files;
        for (uint64_t at = 0; at < uint64_t{kCount} * kB;) {
          // Files of 1 to 90 blocks plus up to a block more, so file edges often fall inside a
          // piece and shift edge classes.
          const uint64_t len = std::min<uint64_t>(uint64_t{kCount} * kB - at, (1 + rng.next() % 90) * kB + rng.next() % kB);
          const uint8_t levels[] = {kPrioritySkip, kPriorityLow, kPriorityNormal, kPriorityHigh};
          files.push_back(file(at, len, levels[rng.next() % 4]));
          at += len;
        }
        p.recompute_priorities(files);
        break;
      }
      case 3:
        if (rng.next() % 8 == 0) p.drop_partial_pieces();
        break;
      case 4: p.clear_present(rng.next() % kCount, true); break;
      default: {
        const Bitfield& peer = peers[rng.next() % peers.size()];
        // Below four present pieces, availability is ignored and only the class bits of the key
        // count. After that the whole key does, so the picker must match the lowest key the peer
        // has among new pieces.
        const uint16_t mask = p.have_count() < 4 ? kPickKeyClassMask : 0xFFFF;
        uint32_t best = 0x10000;
        for (uint32_t i = 0; i < kCount; ++i) {
          if (peer.get(i) && p.new_pieces().get(i)) best = std::min<uint32_t>(best, p.pick_key(i) & mask);
        }
        const std::vector<PickedBlock> got = pick(p, peer, 1);
        // 0x10000 is above any 16-bit key, so it still being best means no candidate existed and
        // the pick must be empty.
        if (best == 0x10000) {
          EXPECT_TRUE(got.empty());
          break;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(p.pick_key(got[0].piece) & mask, best) << "step " << step;
        ++picks;
        // Completed at once, or left for a later drop to bring back.
        if (rng.next() % 2) {
          ASSERT_TRUE(deliver(p, got[0], 1).accepted);
          ASSERT_EQ(p.block_written(got[0].piece, 0, true), WriteOutcome::kHashPiece);
          ASSERT_TRUE(p.piece_passed(got[0].piece));
        }
      }
    }
  }
  // Ensures the random mix actually exercised the comparison many times rather than mostly hitting
  // the empty case.
  EXPECT_GT(picks, 1000);
}

TEST(PiecePickerRequests, PiecesInProgressComeFirstByTheirKey) {
  // Four pieces of four blocks.
  PiecePicker p(16 * kB, 4 * kB);
  // Starts pieces 0 and 2 with one block each, so two pieces are in progress.
  EXPECT_EQ(pick(p, bits_of(4, {0}), 1), (std::vector{block(p, 0, 0)}));
  EXPECT_EQ(pick(p, bits_of(4, {2}), 1), (std::vector{block(p, 2, 0)}));
  p.add_availability(bits_of(4, {0}));
  p.add_availability(bits_of(4, {0}));
  p.add_availability(bits_of(4, {2}));
  // Piece 2 is the rarer of the two in progress, then piece 0 is finished.
  EXPECT_EQ(pick(p, all_of(4), 4), (std::vector{block(p, 2, 1), block(p, 2, 2), block(p, 2, 3), block(p, 0, 1)}));
  EXPECT_EQ(pick(p, all_of(4), 2), (std::vector{block(p, 0, 2), block(p, 0, 3)}));
  // Nothing in progress is left to ask for: a new piece.
  const std::vector<PickedBlock> next = pick(p, all_of(4), 1);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_TRUE(next[0].piece == 1 || next[0].piece == 3);
  // A peer without the pieces in progress starts its own.
  EXPECT_EQ(pick(p, bits_of(4, {3}), 1).at(0).piece, 3u);
  // An empty peer bitfield offers nothing to request.
  EXPECT_TRUE(pick(p, Bitfield(), 4).empty());
}

TEST(PiecePickerRequests, RequestsCoverTheTorrentExactlyOnce) {
  // The last piece is 20,000 bytes: its second block is 3,616.
  PiecePicker p(2 * 32768 + 20000, 32768);
  std::vector<PickedBlock> all = pick(p, all_of(3), 100);
  ASSERT_EQ(all.size(), 6u);
  uint64_t bytes = 0;
  std::set<std::pair<uint32_t, uint32_t>> seen;
  for (const PickedBlock& b : all) {
    bytes += b.length;
    // No block may be handed out twice, and the lengths must add up to exactly the torrent size.
    EXPECT_TRUE(seen.insert({b.piece, b.offset}).second);
    EXPECT_EQ(b.offset, b.block * kB);
  }
  EXPECT_EQ(bytes, p.total_size());
  EXPECT_NE(std::find(all.begin(), all.end(), PickedBlock{2, 1, kB, 3616}), all.end());
  // With every block requested, a second peer gets nothing. No piece stays interesting, and the
  // end-game condition is met.
  EXPECT_TRUE(pick(p, all_of(3), 100).empty());
  EXPECT_FALSE(p.interesting().any());
  EXPECT_TRUE(p.end_game_due());
}

TEST(PiecePickerBlocks, ReceivedWrittenHashedAndPassed) {
  TableMediator m;
  PiecePicker p(2 * 3 * kB, 3 * kB);
  p.set_mediator(&m);
  p.set_random_source(&zero_random);
  // This peer holds only piece 1, so all three requests come from it.
  const std::vector<PickedBlock> req = pick(p, bits_of(2, {1}), 3);
  ASSERT_EQ(req.size(), 3u);
  for (const PickedBlock& b : req) {
    const ReceivedBlock r = deliver(p, b, 4);
    ASSERT_TRUE(r.accepted);
    // The write offset is the piece's start in the torrent, 3 blocks times piece index 1, plus the
    // offset in the piece.
    EXPECT_EQ(r.write_offset, 3 * kB + b.offset);
    EXPECT_EQ(r.length, kB);
    EXPECT_FALSE(r.cancel_elsewhere);
  }
  EXPECT_EQ(p.bytes_held(), 3 * kB);
  // Each received block holds one reference to its contributor until the piece is resolved.
  EXPECT_EQ(m.refs, (std::map<int32_t, int>{{4, 3}}));
  EXPECT_EQ(p.block_written(1, 2, true), WriteOutcome::kWritten);
  EXPECT_EQ(p.block_written(1, 2, true), WriteOutcome::kIgnored);  // a second completion counts nothing
  EXPECT_EQ(p.block_written(1, 0, true), WriteOutcome::kWritten);
  // Writes may finish in any order; the one that leaves nothing unwritten asks for the piece hash.
  EXPECT_EQ(p.block_written(1, 1, true), WriteOutcome::kHashPiece);
  EXPECT_FALSE(p.is_interesting(1));
  EXPECT_TRUE(p.piece_passed(1));
  EXPECT_TRUE(p.has_piece(1));
  EXPECT_EQ(p.have_count(), 1u);
  EXPECT_EQ(p.bytes_held(), 3 * kB);
  // Passing the hash releases all three references and removes the partial entry; the bytes
  // already counted stay held.
  EXPECT_TRUE(m.refs.empty());
  EXPECT_TRUE(p.partials().empty());
  EXPECT_FALSE(p.complete());
}

TEST(PiecePickerBlocks, DeliveriesNobodyAskedForAreRefused) {
  struct Case {
    const char* name;
    uint32_t piece, offset, length;
    // Set only for the case that first delivers block 0 properly, so the repeat must then be
    // refused.
    bool received_before = false;
  };
  // Piece 0 has two blocks; block 0 is requested, block 1 is not; piece 1
  // is not in progress.
  const Case cases[] = {
      {"short", 0, 0, kB - 1},
      {"long", 0, 0, kB + 1},
      {"misaligned", 0, 100, kB},
      {"not requested", 0, kB, kB},
      {"past the piece", 0, 2 * kB, kB},
      {"piece not in progress", 1, 0, kB},
      {"received already", 0, 0, kB, true},
  };
  PiecePicker p(4 * kB, 2 * kB);
  p.set_random_source(&zero_random);
  ASSERT_EQ(pick(p, bits_of(2, {0}), 1), (std::vector{block(p, 0, 0)}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.received_before) {
      ASSERT_TRUE(deliver(p, block(p, 0, 0), 1).accepted);
    }
    const uint64_t held = p.bytes_held();
    // A copy of the whole partial entry, to show that a refused delivery changes neither its flags
    // nor its contributors.
    const PiecePicker::Partial before = *p.find_partial(0);
    const Bitfield none;
    EXPECT_FALSE(p.block_received({none, 1}, c.piece, c.offset, c.length).accepted);
    EXPECT_EQ(p.bytes_held(), held);
    EXPECT_EQ(p.find_partial(0)->flags, before.flags);
    EXPECT_EQ(p.find_partial(0)->contributors, before.contributors);
  }
}

TEST(PiecePickerBlocks, FailedHashBlamesEachContributorOnceAndStartsOver) {
  TableMediator m;
  PiecePicker p(4 * kB, 4 * kB);
  p.set_mediator(&m);
  const std::vector<PickedBlock> req = pick(p, all_of(1), 4);
  ASSERT_EQ(req.size(), 4u);
  // Peer 3 supplied three of the four blocks and peer 5 one. The blame list must name each of them
  // once.
  const int32_t who[] = {3, 5, 3, 3};
  for (size_t i = 0; i < 4; ++i) ASSERT_TRUE(deliver(p, req[i], who[i]).accepted);
  for (uint32_t b = 0; b < 3; ++b) EXPECT_EQ(p.block_written(0, b, true), WriteOutcome::kWritten);
  EXPECT_EQ(p.block_written(0, 3, true), WriteOutcome::kHashPiece);
  // The piece is being hashed and no block is unrequested, so end-game is entered before the
  // failure to show that a reset leaves it.
  ASSERT_TRUE(p.end_game_due());
  p.enter_end_game();
  p.clear_interest_changed();

  // Resetting drops the received bytes, releases every reference, ends end-game and makes the
  // piece wanted again.
  EXPECT_EQ(p.reset_partial(0), (std::vector<int32_t>{3, 5}));
  EXPECT_EQ(p.bytes_held(), 0u);
  EXPECT_TRUE(m.refs.empty());
  EXPECT_FALSE(p.end_game());
  EXPECT_TRUE(p.is_interesting(0));
  EXPECT_TRUE(p.interest_changed());
  const PiecePicker::Partial* part = p.find_partial(0);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->unrequested, 4u);
  EXPECT_EQ(part->unwritten, 4u);
  EXPECT_EQ(part->flags, std::vector<uint8_t>(4, 0));
  EXPECT_EQ(part->contributors, std::vector<int32_t>(4, kNoContributor));
  // The reset piece is handed out again exactly as the first time, block for block.
  EXPECT_EQ(pick(p, all_of(1), 8), req);
}

TEST(PiecePickerBlocks, AChokeGivesEveryRequestBack) {
  PiecePicker p(4 * kB, 2 * kB);
  const std::vector<PickedBlock> req = pick(p, all_of(2), 8);
  ASSERT_EQ(req.size(), 4u);
  EXPECT_FALSE(p.interesting().any());
  p.clear_interest_changed();
  // Passing true marks each request as possibly still arriving after the choke (kReturnedLate). It
  // also makes the block requestable again, so the pieces become interesting once more.
  for (const PickedBlock& b : req) p.request_returned(b.piece, b.block, true);
  EXPECT_TRUE(p.is_interesting(0));
  EXPECT_TRUE(p.is_interesting(1));
  EXPECT_TRUE(p.interest_changed());
  for (const PickedBlock& b : req) EXPECT_EQ(flags_of(p, b.piece, b.block), kReturnedLate);
  EXPECT_EQ(unrequested(p, 0), 2u);
  // Returning twice counts once.
  p.request_returned(0, 0, true);
  EXPECT_EQ(unrequested(p, 0), 2u);
  // Another peer gets the same blocks.
  std::vector<PickedBlock> again = pick(p, all_of(2), 8);
  std::sort(again.begin(), again.end(), [](auto& a, auto& b) { return std::pair(a.piece, a.block) < std::pair(b.piece, b.block); });
  std::vector<PickedBlock> sorted = req;
  std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return std::pair(a.piece, a.block) < std::pair(b.piece, b.block); });
  EXPECT_EQ(again, sorted);
}

TEST(PiecePickerBlocks, ARequestEndingWithItsConnectionIsNotExpectedLate) {
  PiecePicker p(2 * kB, 2 * kB);
  ASSERT_EQ(pick(p, all_of(1), 2).size(), 2u);
  // Passing false, for a closed connection, clears the block's flags entirely, so nothing late is
  // expected for it.
  p.request_returned(0, 1, false);
  EXPECT_EQ(flags_of(p, 0, 1), 0);
  EXPECT_EQ(unrequested(p, 0), 1u);
  const Bitfield none;
  // Because the block was not marked returned-late, data arriving for it later is refused.
  EXPECT_FALSE(p.accept_late_block({none, 1}, 0, kB, kB).accepted);
}

TEST(PiecePickerBlocks, AFailedWriteMakesTheBlockRequestableAgain) {
  TableMediator m;
  PiecePicker p(2 * kB, 2 * kB);
  p.set_mediator(&m);
  const std::vector<PickedBlock> req = pick(p, all_of(1), 2);
  ASSERT_TRUE(deliver(p, req[0], 7).accepted);
  ASSERT_TRUE(deliver(p, req[1], 8).accepted);
  p.enter_end_game();
  // Peer 8's block 1 failed to write, so it goes back to unrequested. Its bytes are dropped, its
  // reference released and end-game left, because a block needs requesting again.
  EXPECT_EQ(p.block_written(0, 1, false), WriteOutcome::kReturned);
  EXPECT_EQ(p.bytes_held(), kB);
  EXPECT_EQ(m.refs, (std::map<int32_t, int>{{7, 1}}));
  EXPECT_FALSE(p.end_game());
  EXPECT_TRUE(p.is_interesting(0));
  // Only the returned block is handed out; block 0 is still received and awaiting its write.
  EXPECT_EQ(pick(p, all_of(1), 2), (std::vector{block(p, 0, 1)}));
  // The retried block completes the piece as usual.
  ASSERT_TRUE(deliver(p, block(p, 0, 1), 9).accepted);
  EXPECT_EQ(p.block_written(0, 0, true), WriteOutcome::kWritten);
  EXPECT_EQ(p.block_written(0, 1, true), WriteOutcome::kHashPiece);
}

TEST(PiecePickerEndGame, DueOnlyWhenEveryWantedBlockIsRequested) {
  PiecePicker p(4 * kB, 2 * kB);
  p.recompute_priorities(std::vector{file(0, 2 * kB, kPriorityNormal), file(2 * kB, 2 * kB, kPrioritySkip)});
  // Nothing is in progress, and a wanted piece is still unstarted, so end-game is not due.
  EXPECT_FALSE(p.end_game_due());  // nothing in progress
  ASSERT_EQ(pick(p, all_of(2), 1).size(), 1u);
  EXPECT_FALSE(p.end_game_due());  // a block of piece 0 is unrequested
  // Piece 1 is skipped, so the remaining room goes only to piece 0's second block.
  ASSERT_EQ(pick(p, all_of(2), 5).size(), 1u);  // the skipped piece 1 is never asked for
  EXPECT_TRUE(p.end_game_due());
  EXPECT_EQ(p.skipped_count(), 1u);

  // Wanting the skipped file again makes its piece a candidate and leaves end-game.
  p.enter_end_game();
  p.clear_interest_changed();
  // Un-skipping piece 1 gives it unrequested blocks, so end-game ends and the piece is wanted and
  // a new candidate again.
  p.recompute_priorities(std::vector{file(0, 2 * kB, kPriorityNormal), file(2 * kB, 2 * kB, kPriorityNormal)});
  EXPECT_FALSE(p.end_game());
  EXPECT_FALSE(p.end_game_due());
  EXPECT_TRUE(p.new_pieces().get(1));
  EXPECT_TRUE(p.interest_changed());
  EXPECT_EQ(p.skipped_count(), 0u);
  EXPECT_EQ(pick(p, all_of(2), 5), (std::vector{block(p, 1, 0), block(p, 1, 1)}));
}

TEST(PiecePickerEndGame, BlocksAreDoubledUpThenCancelled) {
  // Two pieces of two blocks; piece 1 is rarer.
  PiecePicker p(4 * kB, 2 * kB);
  p.set_random_source(&zero_random);
  // Piece 1 has one peer and piece 0 two.
  p.add_availability(all_of(2));
  p.add_availability(bits_of(2, {0}));
  ASSERT_EQ(pick(p, all_of(2), 4).size(), 4u);  // peer A has everything outstanding
  ASSERT_TRUE(p.end_game_due());
  p.clear_interest_changed();
  // Entering end-game makes the outstanding pieces interesting again, so peers are asked for
  // duplicates.
  p.enter_end_game();
  EXPECT_TRUE(p.interest_changed());
  EXPECT_TRUE(p.is_interesting(0));
  EXPECT_TRUE(p.is_interesting(1));

  // One end-game request per pick, for the rarest piece first.
  EXPECT_EQ(pick(p, all_of(2), 4), (std::vector{block(p, 1, 0)}));  // B
  // An end-game duplicate carries kEndGameRequested and kTaken on top of kRequested; kTaken stops
  // it being handed out once more.
  EXPECT_EQ(flags_of(p, 1, 0), kRequested | kEndGameRequested | kTaken);
  const ReceivedBlock r = deliver(p, block(p, 1, 0), 2);
  // The block arrived while a second request for it was outstanding, so the caller is told to
  // cancel the other copy. Only kRequested remains.
  EXPECT_TRUE(r.cancel_elsewhere);  // A's copy gets a cancel
  EXPECT_EQ(flags_of(p, 1, 0), kRequested);
  EXPECT_EQ(pick(p, all_of(2), 4), (std::vector{block(p, 1, 1)}));  // B again
  // Each end-game pick yields at most one block, the first untaken one in the rarest piece that
  // has any.
  EXPECT_EQ(pick(p, all_of(2), 4), (std::vector{block(p, 0, 0)}));  // C: piece 1 has nothing untaken
  EXPECT_EQ(pick(p, all_of(2), 4), (std::vector{block(p, 0, 1)}));  // D
  // E: every missing block is doubled; one piece's marks are freed at random.
  const std::vector<PickedBlock> e = pick(p, all_of(2), 4);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_TRUE(e[0] == block(p, 1, 1) || e[0] == block(p, 0, 0)) << e[0].piece << ":" << e[0].block;
  // A peer without the pieces gets nothing; a received block is not asked for again.
  EXPECT_TRUE(pick(p, Bitfield(2), 4).empty());
  ASSERT_TRUE(deliver(p, block(p, 1, 1), 2).accepted);
  ASSERT_TRUE(deliver(p, block(p, 0, 0), 2).accepted);
  ASSERT_TRUE(deliver(p, block(p, 0, 1), 2).accepted);
  // Every block has been received, so even in end-game nothing is left to request.
  EXPECT_TRUE(pick(p, all_of(2), 4).empty());
}

TEST(PiecePickerEndGame, ReturnedRequestDependsOnWhoElseHasIt) {
  struct Case {
    uint32_t others;
    uint8_t flags;
    bool end_game;
    uint32_t unrequested;
  };
  // Each case sets the number of other connections still asking and the flags, end-game state and
  // unrequested count that follow. Two others still asking keep the end-game mark; one keeps only
  // kRequested. With none, the block becomes unrequested, which ends end-game.
  const Case cases[] = {
      {2, kRequested | kEndGameRequested | kReturnedLate, true, 0},
      {1, kRequested | kReturnedLate, true, 0},
      {0, kReturnedLate, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.others);
    TableMediator m;
    PiecePicker p(2 * kB, 2 * kB);
    p.set_mediator(&m);
    ASSERT_EQ(pick(p, all_of(1), 2).size(), 2u);  // A
    p.enter_end_game();
    ASSERT_EQ(pick(p, all_of(1), 2), (std::vector{block(p, 0, 0)}));  // B
    // The mediator's answer is set only after B's pick, so the picker consults it when the block
    // is returned.
    m.others[{0, 0}] = c.others;
    p.request_returned(0, 0, true);  // A is choked
    EXPECT_EQ(flags_of(p, 0, 0), c.flags);
    EXPECT_EQ(p.end_game(), c.end_game);
    EXPECT_EQ(unrequested(p, 0), c.unrequested);
  }
}

TEST(PiecePickerEndGame, ReturnedBlockThenOneEndGameRequestWithinRoom) {
  // End-game with a block given back: the pick asks for it, then adds one
  // end-game request if the caller's array has room for it.
  for (size_t room : {8u, 2u, 1u}) {
    SCOPED_TRACE(room);
    PiecePicker p(3 * kB, 3 * kB);
    ASSERT_EQ(pick(p, all_of(1), 3).size(), 3u);
    // Passing false makes block 2 unrequested again, while blocks 0 and 1 remain outstanding.
    p.request_returned(0, 2, false);
    p.enter_end_game();
    const std::vector<PickedBlock> got = pick(p, all_of(1), room);
    std::vector<PickedBlock> expected{block(p, 0, 2)};
    // After the returned block comes one end-game request, here block 0, but only if the buffer
    // has a second slot.
    if (room > 1) expected.push_back(block(p, 0, 0));
    EXPECT_EQ(got, expected);
  }
}

TEST(PiecePickerLateBlocks, AcceptedOnlyWhenStillMissing) {
  // Pieces 0 to 2 have two full blocks, piece 3 one short block; piece 2 is
  // present. Peer A had every other block and was choked (its request for
  // 0:1 ended with a closed connection instead); then peer B asks for piece
  // 0 again.
  struct Case {
    const char* name;
    uint32_t piece, offset, length;
    bool accepted, cancel_elsewhere;
    bool b_delivered_first = false;
  };
  // accepted and cancel_elsewhere give the expected answer for each late delivery. Blocks handed
  // back with kReturnedLate are taken; if B has asked again since, the caller is told to cancel
  // B's request. Bad lengths, offsets, blocks given back by a closed connection, blocks already
  // received and verified pieces are refused.
  const Case cases[] = {
      {"returned, nobody else asked", 1, kB, kB, true, false},
      {"returned, asked of B since", 0, 0, kB, true, true},
      {"short length", 1, 0, kB - 1, false, false},
      {"misaligned", 1, 10, kB, false, false},
      {"short last block", 3, 0, 5000, false, false},
      {"past the piece", 1, 2 * kB, kB, false, false},
      {"given back when a connection closed", 0, kB, kB, false, false},
      {"received from B already", 0, 0, kB, false, false, true},
      {"piece already verified", 2, 0, kB, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableMediator m;
    PiecePicker p(3 * 2 * kB + 5000, 2 * kB);
    p.set_mediator(&m);
    ASSERT_TRUE(p.mark_present(2, true));
    // Five blocks: two each of pieces 0 and 1, one of piece 3; piece 2 is present and skipped by
    // the pick.
    const std::vector<PickedBlock> a = pick(p, all_of(4), 10);
    ASSERT_EQ(a.size(), 5u);
    // Every request comes back as a choke except 0:1, which comes back as a closed connection.
    for (const PickedBlock& b : a) p.request_returned(b.piece, b.block, !(b.piece == 0 && b.block == 1));
    ASSERT_EQ(pick(p, bits_of(4, {0}), 1), (std::vector{block(p, 0, 0)}));  // B
    if (c.b_delivered_first) {
      ASSERT_TRUE(deliver(p, block(p, 0, 0), 2).accepted);
    }
    const uint64_t held = p.bytes_held();
    const Bitfield none;
    const ReceivedBlock r = p.accept_late_block({none, 1}, c.piece, c.offset, c.length);
    EXPECT_EQ(r.accepted, c.accepted);
    EXPECT_EQ(r.cancel_elsewhere, c.cancel_elsewhere);
    // An accepted late block counts one full block of bytes and takes a reference to its sender.
    // It is marked requested again, as a normal delivery would leave it.
    EXPECT_EQ(p.bytes_held(), held + (c.accepted ? kB : 0));
    if (c.accepted) {
      EXPECT_EQ(r.write_offset, uint64_t{c.piece} * 2 * kB + c.offset);
      EXPECT_EQ(m.refs[1], 1);
      EXPECT_TRUE(flags_of(p, c.piece, c.offset / kB) & kRequested);
    }
  }
}

TEST(PiecePickerLateBlocks, LastMissingBlockArrivingLateEndsInterest) {
  PiecePicker p(2 * kB, 2 * kB);
  ASSERT_EQ(pick(p, all_of(1), 2).size(), 2u);
  p.request_returned(0, 0, true);
  p.request_returned(0, 1, true);
  ASSERT_TRUE(p.is_interesting(0));
  const Bitfield none;
  ASSERT_TRUE(p.accept_late_block({none, 1}, 0, 0, kB).accepted);
  // Block 1 is still unrequested after the first late block, so the piece stays interesting.
  EXPECT_TRUE(p.is_interesting(0));
  ASSERT_TRUE(p.accept_late_block({none, 1}, 0, kB, kB).accepted);
  // The second late block leaves nothing unrequested, so the piece is no longer interesting and
  // has nothing to pick.
  EXPECT_FALSE(p.is_interesting(0));
  EXPECT_EQ(unrequested(p, 0), 0u);
  EXPECT_TRUE(pick(p, all_of(1), 2).empty());
}

TEST(PiecePickerPartials, DroppingForgetsReceivedBytesAndContributors) {
  TableMediator m;
  // Pieces 0..2 of two blocks; piece 2 belongs to a file skipped after it started.
  PiecePicker p(6 * kB, 2 * kB);
  p.set_mediator(&m);
  // Piece 1 is present, so the four picks cover pieces 0 and 2.
  ASSERT_TRUE(p.mark_present(1, true));
  const std::vector<PickedBlock> req = pick(p, all_of(3), 4);
  ASSERT_EQ(req.size(), 4u);
  ASSERT_TRUE(deliver(p, req[0], 1).accepted);
  ASSERT_TRUE(deliver(p, req[3], 2).accepted);
  p.recompute_priorities(std::vector{file(0, 4 * kB, kPriorityNormal), file(4 * kB, 2 * kB, kPrioritySkip)});
  // Piece 2 already has blocks in progress, so skipping its file does not count it as skipped yet.
  EXPECT_EQ(p.skipped_count(), 0u);  // in progress: not skipped
  // The present piece 1 gives 2 blocks of bytes, plus one received block each from pieces 0 and 2.
  EXPECT_EQ(p.bytes_held(), 2 * kB + 2 * kB);

  ASSERT_TRUE(p.end_game_due());
  p.enter_end_game();

  // Dropping every partial piece forgets their received bytes and releases all contributor
  // references. Piece 0 returns to the candidates and piece 2, now without progress, falls under
  // its file's skip.
  p.drop_partial_pieces();
  EXPECT_TRUE(p.partials().empty());
  EXPECT_FALSE(p.end_game());  // piece 0 has unrequested blocks again
  EXPECT_TRUE(m.refs.empty());
  EXPECT_EQ(p.bytes_held(), 2 * kB);
  EXPECT_TRUE(p.new_pieces().get(0));
  EXPECT_TRUE(p.is_interesting(0));
  EXPECT_FALSE(p.new_pieces().get(2));
  EXPECT_FALSE(p.is_interesting(2));
  EXPECT_EQ(p.skipped_count(), 1u);
  EXPECT_EQ(p.skipped_bytes(), 2 * kB);
  // Piece 0 starts over from block 0; the skipped piece 2 is never picked.
  EXPECT_EQ(pick(p, all_of(3), 8), (std::vector{block(p, 0, 0), block(p, 0, 1)}));
}

// ---- A whole download ----

// Connections that follow the peer-wire rules: they forget a request
// before giving it back, cancel on the picker's word, ask in end-game only
// with nothing outstanding, and may deliver a block after a choke.
class FakeSwarm : public PickerMediator {
 public:
  // One connection: the pieces it holds, its peer record, whether it is choked, requests awaiting
  // data, and requests handed back on a choke whose data may still arrive.
  struct Conn {
    Bitfield have;
    int32_t record;
    bool choked = false;
    std::vector<PickedBlock> outstanding, late;
  };
  std::vector<Conn> conns;
  std::map<int32_t, int> refs;

  // Counts the outstanding requests for a block across all connections, so the picker's end-game
  // decisions can be checked against a real tally.
  uint32_t requesters(uint32_t piece, uint32_t b) const override {
    uint32_t n = 0;
    for (const Conn& c : conns) {
      for (const PickedBlock& r : c.outstanding) n += r.piece == piece && r.block == b;
    }
    return n;
  }
  void add_reference(int32_t r) override { ++refs[r]; }
  void release_reference(int32_t r) override {
    if (--refs[r] == 0) refs.erase(r);
  }
  // Drops the block from every other connection's outstanding list, as a cancel would; the
  // answering connection already removed its own entry.
  void cancel_elsewhere(const Conn& except, uint32_t piece, uint32_t b) {
    for (Conn& c : conns) {
      if (&c == &except) continue;
      std::erase_if(c.outstanding, [&](const PickedBlock& r) { return r.piece == piece && r.block == b; });
    }
  }
};

// Checks the picker's state against a recount from its own partial entries and against the swarm.
// Byte totals, availability, reference counts and the block flag rules must all agree after every
// step.
void check_invariants(const PiecePicker& p, const FakeSwarm& s) {
  uint64_t held = 0;
  for (uint32_t i = 0; i < p.piece_count(); ++i) {
    // Held bytes are recounted as whole present pieces plus each received block of a partial
    // piece.
    if (p.has_piece(i)) held += p.piece_size(i);
    ASSERT_FALSE(p.has_piece(i) && p.is_interesting(i)) << i;
    // A new-piece candidate must be missing, not in progress and interesting.
    ASSERT_FALSE(p.new_pieces().get(i) && (p.has_piece(i) || p.find_partial(i) || !p.is_interesting(i))) << i;
    uint32_t avail = 0;
    for (const FakeSwarm::Conn& c : s.conns) avail += c.have.get(i);
    ASSERT_EQ(p.availability(i), avail) << i;
  }
  ASSERT_EQ(p.have_count(), p.have().count());
  std::map<int32_t, int> refs;
  std::set<uint32_t> pieces;
  for (const PiecePicker::Partial& part : p.partials()) {
    // No piece may have two partial entries or be both present and partial.
    ASSERT_TRUE(pieces.insert(part.piece).second);
    ASSERT_FALSE(p.has_piece(part.piece));
    uint32_t unreq = 0, unwritten = 0;
    for (uint32_t b = 0; b < part.block_count(); ++b) {
      const uint8_t f = part.flags[b];
      const int32_t c = part.contributors[b];
      unreq += !(f & kRequested);
      unwritten += !(f & kWritten);
      if (c != kNoContributor) held += p.block_length(part.piece, b);
      if (c >= 0) ++refs[c];
      // The flag rules are: written implies received, and received implies requested.
      // kEndGameRequested implies kRequested, and kTaken implies kEndGameRequested.
      ASSERT_TRUE(!(f & kWritten) || c != kNoContributor);
      ASSERT_TRUE(c == kNoContributor || (f & kRequested));
      ASSERT_TRUE(!(f & kEndGameRequested) || (f & kRequested));
      ASSERT_TRUE(!(f & kTaken) || (f & kEndGameRequested));
      // No block is left marked requested with nobody fetching it.
      const uint32_t asking = s.requesters(part.piece, b);
      // A block marked requested but not received must have at least one connection still waiting
      // for it.
      ASSERT_TRUE(!(f & kRequested) || c != kNoContributor || asking >= 1) << part.piece << ":" << b;
      // Two connections may share a request only if the block is marked as an end-game duplicate.
      ASSERT_TRUE(asking < 2 || (f & kEndGameRequested)) << part.piece << ":" << b;
    }
    ASSERT_EQ(part.unrequested, unreq);
    ASSERT_EQ(part.unwritten, unwritten);
    // Outside end-game, a partial piece with unrequested blocks must stay interesting, or it could
    // never be finished.
    ASSERT_TRUE(p.end_game() || part.unrequested == 0 || p.is_interesting(part.piece)) << part.piece;
  }
  ASSERT_EQ(p.bytes_held(), held);
  ASSERT_EQ(s.refs, refs);
  for (const FakeSwarm::Conn& c : s.conns) {
    // Every outstanding request must point at a partial piece, at a block marked requested and not
    // yet received, and at a piece its connection holds.
    for (const PickedBlock& r : c.outstanding) {
      const PiecePicker::Partial* part = p.find_partial(r.piece);
      ASSERT_NE(part, nullptr);
      ASSERT_TRUE(part->flags[r.block] & kRequested);
      ASSERT_EQ(part->contributors[r.block], kNoContributor);
      ASSERT_TRUE(c.have.get(r.piece));
    }
  }
}

TEST(PiecePickerSwarm, DownloadsEverythingWantedThroughChokesFailuresAndEndGame) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    seed_random_with(std::array<uint32_t, 1>{seed});
    Mt19937 rng;
    rng.init_genrand(seed);
    auto below = [&](uint32_t n) { return rng.next() % n; };

    // 40 pieces of three blocks, the last one shorter; the last file is skipped.
    const uint32_t piece_length = 3 * kB;
    // 39 full pieces plus a 20000-byte last piece. The last file, from 35 pieces plus 500 bytes to
    // the end, is skipped, so piece 35 is shared and stays wanted.
    const uint64_t total = 39ull * piece_length + 20000;
    PiecePicker p(total, piece_length);
    FakeSwarm s;
    p.set_mediator(&s);
    p.recompute_priorities(std::vector{file(0, 10 * piece_length + 500, kPriorityHigh),
                                       file(10 * piece_length + 500, 25 * piece_length, kPriorityNormal),
                                       file(35 * piece_length + 500, total - 35 * piece_length - 500, kPrioritySkip)});
    const uint32_t n = p.piece_count();
    auto random_have = [&](int32_t record) {
      Bitfield b(n);
      // Record 0 holds every piece, so a source always exists for each wanted block; the others
      // hold random halves.
      if (record == 0) {
        b.set_all();
      } else {
        for (uint32_t i = 0; i < n; ++i) {
          if (below(2)) b.set(i);
        }
      }
      return b;
    };
    for (int32_t r = 0; r < 6; ++r) {
      s.conns.push_back({random_have(r), r, false, {}, {}});
      p.add_availability(s.conns.back().have);
    }
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    std::vector<uint32_t> hashes;
    int hash_failures = 0, write_failures = 0, late_taken = 0, end_games = 0;

    int step = 0;
    for (; step < 200000 && !p.complete(); ++step) {
      FakeSwarm::Conn& c = s.conns[below(static_cast<uint32_t>(s.conns.size()))];
      const uint32_t action = below(100);
      // The action ranges set rough odds. About 30 percent are picks and 30 percent arrivals; the
      // rest are writes, hashes, chokes, unchokes, late arrivals, reconnects and end-game entry.
      if (action < 30) {
        // Like a peer-wire connection, a choked one asks for nothing. In end-game a connection
        // asks only when it has nothing outstanding.
        if (c.choked || (p.end_game() && !c.outstanding.empty())) continue;
        const size_t target = 1 + below(8);
        if (c.outstanding.size() >= target) continue;
        std::vector<PickedBlock> got(target - c.outstanding.size());
        got.resize(p.pick({c.have, c.record}, got));
        c.outstanding.insert(c.outstanding.end(), got.begin(), got.end());
      } else if (action < 60) {
        if (c.outstanding.empty()) continue;
        const size_t i = below(static_cast<uint32_t>(c.outstanding.size()));
        const PickedBlock r = c.outstanding[i];
        c.outstanding.erase(c.outstanding.begin() + static_cast<ptrdiff_t>(i));
        const ReceivedBlock got = p.block_received({c.have, c.record}, r.piece, r.offset, r.length);
        ASSERT_TRUE(got.accepted);
        // Every arrival for a request still outstanding must be accepted, at its offset in the
        // torrent.
        ASSERT_EQ(got.write_offset, uint64_t{r.piece} * piece_length + r.offset);
        if (got.cancel_elsewhere) s.cancel_elsewhere(c, r.piece, r.block);
        writes.push_back({r.piece, r.block});
      } else if (action < 75) {
        if (writes.empty()) continue;
        const size_t i = below(static_cast<uint32_t>(writes.size()));
        const auto [piece, b] = writes[i];
        writes.erase(writes.begin() + static_cast<ptrdiff_t>(i));
        // One write in twenty fails.
        const bool ok = below(20) != 0;
        const WriteOutcome w = p.block_written(piece, b, ok);
        // A successful write hashes the piece exactly when it leaves nothing unwritten; a failed
        // one always returns the block.
        ASSERT_EQ(w, ok ? (p.find_partial(piece)->unwritten == 0 ? WriteOutcome::kHashPiece : WriteOutcome::kWritten)
                        : WriteOutcome::kReturned);
        write_failures += !ok;
        if (w == WriteOutcome::kHashPiece) hashes.push_back(piece);
      } else if (action < 83) {
        if (hashes.empty()) continue;
        const size_t i = below(static_cast<uint32_t>(hashes.size()));
        const uint32_t piece = hashes[i];
        hashes.erase(hashes.begin() + static_cast<ptrdiff_t>(i));
        // One hash in four fails. Every blamed record must be a real connection, since
        // restored-block placeholders are never returned.
        if (below(4) == 0) {
          for (int32_t blamed : p.reset_partial(piece)) ASSERT_TRUE(blamed >= 0 && blamed < 6);
          ++hash_failures;
        } else {
          ASSERT_TRUE(p.piece_passed(piece));
        }
      } else if (action < 88) {
        // Choked: each request is forgotten, then handed back; some arrive anyway.
        c.choked = true;
        // The connection forgets each request before handing it back, then keeps it in late in
        // case its data arrives anyway.
        while (!c.outstanding.empty()) {
          const PickedBlock r = c.outstanding.back();
          c.outstanding.pop_back();
          p.request_returned(r.piece, r.block, true);
          c.late.push_back(r);
        }
      } else if (action < 92) {
        c.choked = false;
      } else if (action < 95) {
        if (c.late.empty()) continue;
        const PickedBlock r = c.late.back();
        c.late.pop_back();
        // Asked for again meanwhile: the data answers that request.
        const PickerPeer peer{c.have, c.record};
        ReceivedBlock got;
        // If the same block was asked of this connection again after the choke, the late data
        // answers that request through the normal path.
        if (auto it = std::find(c.outstanding.begin(), c.outstanding.end(), r); it != c.outstanding.end()) {
          c.outstanding.erase(it);
          got = p.block_received(peer, r.piece, r.offset, r.length);
          ASSERT_TRUE(got.accepted);
        } else {
          got = p.accept_late_block(peer, r.piece, r.offset, r.length);
        }
        if (got.accepted) {
          ++late_taken;
          if (got.cancel_elsewhere) s.cancel_elsewhere(c, r.piece, r.block);
          // The block index comes from the picker's answer rather than from the stored request.
          writes.push_back({r.piece, got.block});
        }
      } else if (action < 97) {
        // Reconnected with a different set of pieces.
        while (!c.outstanding.empty()) {
          const PickedBlock r = c.outstanding.back();
          c.outstanding.pop_back();
          p.request_returned(r.piece, r.block, false);
        }
        c.late.clear();
        p.remove_availability(c.have);
        c.have = random_have(c.record);
        p.add_availability(c.have);
      } else if (!p.end_game() && p.end_game_due()) {
        p.enter_end_game();
        ++end_games;
      }
      check_invariants(p, s);
      // A failed invariant would make every later step fail too, so the run stops at the first
      // one.
      if (::testing::Test::HasFatalFailure()) return;
    }
    ASSERT_TRUE(p.complete()) << "stalled after " << step << " steps";
    EXPECT_TRUE(p.partials().empty());
    EXPECT_TRUE(s.refs.empty());
    uint64_t wanted = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (p.priority_class(i) != kClassSkipped) {
        EXPECT_TRUE(p.has_piece(i)) << i;
        wanted += p.piece_size(i);
      } else {
        EXPECT_FALSE(p.has_piece(i)) << i;
      }
    }
    EXPECT_EQ(p.bytes_held(), wanted);
    // Held plus skipped bytes must equal the torrent exactly: every wanted piece is present and no
    // skipped piece is.
    EXPECT_EQ(p.bytes_held() + p.skipped_bytes(), total);
    // The run went through the paths it is meant to exercise.
    EXPECT_GT(hash_failures, 0);
    EXPECT_GT(write_failures, 0);
    EXPECT_GT(late_taken, 0);
    EXPECT_GT(end_games, 0);
  }
}

}  // namespace
}  // namespace cx
