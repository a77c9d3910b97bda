// Piece state of the picker: geometry, priorities from files, availability,
// presence bookkeeping for verification, super-seed offers and the figures
// shown in the user interface.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <map>
#include <set>
#include <vector>

#include "engine/piece_picker.h"
#include "foundation/random.h"

namespace cx {
namespace {

// Builds a bitfield of the given size with only the listed indexes set. The indexes go straight to
// set, so each must be below size.
Bitfield bits_of(uint32_t size, std::initializer_list<uint32_t> set) {
  Bitfield b(size);
  for (uint32_t i : set) b.set(i);
  return b;
}

// A bitfield with every piece set, as a seed or a peer holding the whole torrent would send.
Bitfield all_of(uint32_t size) {
  Bitfield b(size);
  b.set_all();
  return b;
}

// Describes one file by its byte range and priority byte, the input recompute_priorities turns
// into per-piece classes.
LayoutFile file(uint64_t offset, uint64_t length, uint8_t priority) {
  LayoutFile f;
  f.offset = offset;
  f.length = length;
  f.priority = priority;
  return f;
}

// Collects the priority class of every piece in index order, so a whole layout is checked with one
// vector comparison.
std::vector<uint8_t> classes(const PiecePicker& p) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < p.piece_count(); ++i) out.push_back(p.priority_class(i));
  return out;
}

// Collects the peer count of every piece in index order, for the same whole-vector comparisons.
std::vector<uint32_t> availabilities(const PiecePicker& p) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < p.piece_count(); ++i) out.push_back(p.availability(i));
  return out;
}

// Every observable field, to show that an operation changed nothing.
struct Snapshot {
  // The raw bytes of the have, interesting and new-piece bitfields. Comparing bytes rather than
  // counts also catches a bit that moved from one piece to another.
  std::vector<uint8_t> have, interesting, fresh;
  // One pick key per piece; a key carries the class and the availability together, so both are
  // covered.
  std::vector<uint16_t> keys;
  uint32_t have_count, skipped;
  uint64_t skipped_bytes, held;
  size_t partials;
  bool end_game;
  // The defaulted equality compares every member, so one EXPECT_EQ on two snapshots checks all of
  // the observable state at once.
  bool operator==(const Snapshot&) const = default;
};

// The aggregate initializer follows member order, leaving keys empty; the keys are filled from the
// loop below.
Snapshot snapshot(const PiecePicker& p) {
  Snapshot s{p.have().bytes(), p.interesting().bytes(), p.new_pieces().bytes(), {}, p.have_count(),
             p.skipped_count(), p.skipped_bytes(), p.bytes_held(), p.partials().size(), p.end_game()};
  for (uint32_t i = 0; i < p.piece_count(); ++i) s.keys.push_back(p.pick_key(i));
  return s;
}

TEST(PiecePickerGeometry, PieceAndBlockSizes) {
  struct Case {
    uint64_t total;
    uint32_t piece_length, block_size;
    uint32_t pieces;
    uint32_t last_piece_size, last_piece_blocks, last_block_length;
    uint32_t full_piece_blocks;
  };
  // Worked case: 120000 bytes in 40000-byte pieces gives 3 pieces, and 40000 = 16384 + 16384 +
  // 7232 gives 3 blocks, the last one 7232. In the last case 3 * 262144 + 16385 bytes gives a
  // fourth piece of 16385, which at 8192-byte blocks is 8192 + 8192 + 1. A full piece there has
  // 262144 / 8192 = 32 blocks.
  const Case cases[] = {
      {100000, 32768, 16384, 4, 1696, 1, 1696, 2},
      {65536, 16384, 16384, 4, 16384, 1, 16384, 1},
      {120000, 40000, 16384, 3, 40000, 3, 7232, 3},  // piece length not a multiple of the block
      {1, 262144, 16384, 1, 1, 1, 1, 1},
      {3 * 262144 + 16385, 262144, 8192, 4, 16385, 3, 1, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    PiecePicker p(c.total, c.piece_length);
    // set_block_size is only called when the case needs a size other than the default, and the
    // picker must accept that size.
    ASSERT_TRUE(c.block_size == kDefaultBlockSize || p.set_block_size(c.block_size));
    ASSERT_EQ(p.piece_count(), c.pieces);
    const uint32_t last = c.pieces - 1;
    EXPECT_EQ(p.piece_size(last), c.last_piece_size);
    EXPECT_EQ(p.block_count(last), c.last_piece_blocks);
    EXPECT_EQ(p.block_length(last, c.last_piece_blocks - 1), c.last_block_length);
    // Asking for the block one past the last one gives length zero rather than a value from a
    // neighbouring piece.
    EXPECT_EQ(p.block_length(last, c.last_piece_blocks), 0u);
    EXPECT_EQ(p.block_count(0), last == 0 ? c.last_piece_blocks : c.full_piece_blocks);
    // Geometry queries one past the last piece also answer zero.
    EXPECT_EQ(p.piece_size(c.pieces), 0u);
    EXPECT_EQ(p.block_count(c.pieces), 0u);
  }
  // A zero piece length yields no pieces at all. With nothing left to want, such a picker already
  // reports complete.
  PiecePicker empty(12345, 0);
  EXPECT_EQ(empty.piece_count(), 0u);
  EXPECT_TRUE(empty.complete());
}

TEST(PiecePickerGeometry, BlockSizeBounds) {
  PiecePicker p(1 << 20, 1 << 18);
  // Zero, one, and sizes just outside the min and max bounds are all refused.
  for (uint32_t bad : {0u, 1u, kMinBlockSize - 1, kMaxBlockSize + 1}) EXPECT_FALSE(p.set_block_size(bad)) << bad;
  EXPECT_TRUE(p.set_block_size(kMinBlockSize));
  // 2^18-byte pieces at the minimum block size: the block count is exactly their quotient.
  EXPECT_EQ(p.block_count(0), (1u << 18) / kMinBlockSize);
  ASSERT_TRUE(p.start_partial(0));
  // Blocks in progress are numbered in the old size.
  EXPECT_FALSE(p.set_block_size(kDefaultBlockSize));
  EXPECT_EQ(p.block_size(), kMinBlockSize);
}

TEST(PiecePickerPriorities, ClassesFromFiles) {
  // 100-byte pieces throughout.
  struct Case {
    const char* name;
    uint64_t total;
    std::vector<LayoutFile> files;
    std::vector<uint8_t> classes;
    uint32_t skipped;
    uint64_t skipped_bytes;
  };
  // Reading the expectations: high, normal and low files give their middle pieces classes 4, 8 and
  // 12. A file's first and last pieces get one less (3, 7, 11), and lower classes are picked
  // earlier. A piece shared by two files takes the lower class, and a wanted file outranks a
  // skipped one in a shared piece. Class 15 marks a skipped piece.
  const Case cases[] = {
      {"high then normal",
       1000,
       {file(0, 250, kPriorityHigh), file(250, 750, kPriorityNormal)},
       // Piece 2 holds the high file's end and the normal file's start.
       {3, 4, 3, 8, 8, 8, 8, 8, 8, 7},
       0,
       0},
      {"skipped file shares a piece with a wanted one",
       400,
       {file(0, 150, kPrioritySkip), file(150, 250, kPriorityNormal)},
       {15, 7, 8, 7},
       1,
       100},
      {"low file, an empty high file inside it, an out-of-range priority",
       450,
       {file(0, 100, kPriorityLow), file(100, 0, kPriorityHigh), file(100, 200, kPriorityLow),
        file(300, 150, 200)},
       // The empty file touches nothing; 200 counts as high.
       {11, 11, 11, 3, 3},
       0,
       0},
      {"empty file at the very end", 400, {file(0, 400, kPriorityNormal), file(400, 0, kPriorityHigh)}, {7, 8, 8, 7}, 0, 0},
      {"single piece file gets its edge bonus once", 300, {file(0, 50, kPriorityLow), file(50, 250, kPrioritySkip)},
       {11, 15, 15}, 2, 200},
      {"everything skipped", 250, {file(0, 250, kPrioritySkip)}, {15, 15, 15}, 3, 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PiecePicker p(c.total, 100);
    // Classes, skip counts and the interesting and new-piece bits are all derived from the file
    // list in this one call.
    p.recompute_priorities(c.files);
    EXPECT_EQ(classes(p), c.classes);
    EXPECT_EQ(p.skipped_count(), c.skipped);
    EXPECT_EQ(p.skipped_bytes(), c.skipped_bytes);
    // Every piece that is not skipped, and not present, must be both interesting and a new-piece
    // candidate; a skipped one must be neither.
    for (uint32_t i = 0; i < p.piece_count(); ++i) {
      const bool wanted = c.classes[i] != kClassSkipped;
      EXPECT_EQ(p.is_interesting(i), wanted) << i;
      EXPECT_EQ(p.new_pieces().get(i), wanted) << i;
    }
    // In these cases the picker is complete exactly when every piece is skipped, as in the last
    // case.
    EXPECT_EQ(p.complete(), c.skipped == p.piece_count());
  }
}

TEST(PiecePickerPriorities, KeysKeepAvailabilityAndPresentPiecesStayPresent) {
  // Availability and presence are set before the priorities, to show that recomputing keeps both.
  PiecePicker p(400, 100);
  p.add_availability(bits_of(4, {0, 1, 2}));
  p.add_availability(bits_of(4, {1}));
  ASSERT_TRUE(p.mark_present(3, true));
  p.recompute_priorities(std::vector{file(0, 200, kPriorityHigh), file(200, 200, kPrioritySkip)});
  // The class sits in the top four bits and the availability in the low bits: piece 0 is class 3
  // with one peer (0x3001), and piece 1 is class 3 with two peers (0x3002). Piece 2 is class 15,
  // skipped, yet keeps its one peer (0xF001).
  EXPECT_EQ(p.pick_key(0), 0x3001);
  EXPECT_EQ(p.pick_key(1), 0x3002);
  EXPECT_EQ(p.pick_key(2), 0xF001);
  // A present piece of a skipped file is neither skipped nor wanted.
  EXPECT_TRUE(p.has_piece(3));
  // Only piece 2 counts as skipped: the present piece 3 is left out of both the count and the
  // bytes.
  EXPECT_EQ(p.skipped_count(), 1u);
  EXPECT_EQ(p.skipped_bytes(), 100u);
  EXPECT_FALSE(p.is_interesting(3));
}

TEST(PiecePickerAvailability, BitfieldsOfAnySizeCountOnlyOurPieces) {
  struct Case {
    const char* name;
    Bitfield peer;
    std::vector<uint32_t> expected;
  };
  // 10 pieces: two bytes, six spare bits in the second.
  const Case cases[] = {
      {"same size", bits_of(10, {0, 9}), {1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"shorter", bits_of(3, {0, 2}), {1, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"longer, bits past our end", bits_of(40, {1, 9, 10, 15, 39}), {0, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"spare bits of the last byte set", Bitfield::from_bytes(16, std::array<uint8_t, 2>{0x00, 0x7F}),
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"empty", Bitfield(), std::vector<uint32_t>(10, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PiecePicker p(1000, 100);
    p.add_availability(c.peer);
    EXPECT_EQ(availabilities(p), c.expected);
    // Removing the same bitfield must undo exactly what adding it did, whatever its length.
    p.remove_availability(c.peer);
    EXPECT_EQ(availabilities(p), std::vector<uint32_t>(10, 0));
    // No recompute_priorities runs here, so every piece keeps the default class 8, and the
    // availability changes must not disturb it.
    EXPECT_EQ(classes(p), std::vector<uint8_t>(10, 8));
  }
}

TEST(PiecePickerAvailability, HavesAndWholeBitfieldsAddUp) {
  PiecePicker p(900, 100);
  const Bitfield seed = all_of(9);
  const Bitfield some = bits_of(9, {2, 3, 8});
  p.add_availability(seed);
  p.add_availability(some);
  // The single-index form acts like a have message. Indexes at or past the piece count are dropped
  // rather than wrapped or clamped.
  p.add_availability(3u);
  p.add_availability(9u);           // one past the end
  p.add_availability(0xFFFFFFFFu);  // far past it
  // Trace: the seed gives 1 everywhere, {2, 3, 8} adds one to those pieces, and the have for 3
  // adds another, giving 1,1,2,3,1,1,1,1,2.
  EXPECT_EQ(availabilities(p), (std::vector<uint32_t>{1, 1, 2, 3, 1, 1, 1, 1, 2}));
  p.remove_availability(seed);
  EXPECT_EQ(availabilities(p), (std::vector<uint32_t>{0, 0, 1, 2, 0, 0, 0, 0, 1}));
}

TEST(PiecePickerAvailability, CountsNeverSpillIntoTheClass) {
  PiecePicker p(200, 100);
  p.recompute_priorities(std::vector{file(0, 100, kPriorityHigh), file(100, 100, kPriorityLow)});
  const Bitfield one = bits_of(2, {0});
  // 5000 additions overflow the availability field, which stops at 4095. The class in the bits
  // above it stays 3.
  for (int i = 0; i < 5000; ++i) p.add_availability(one);
  EXPECT_EQ(p.availability(0), 4095u);
  EXPECT_EQ(p.priority_class(0), 3);
  // Removing what was never added stops at zero.
  const Bitfield other = bits_of(2, {1});
  p.remove_availability(other);
  // Piece 1 is a single-piece low file, class 11 (0xB), and its count stays at zero, so the key is
  // 0xB000.
  EXPECT_EQ(p.pick_key(1), 0xB000);
}

TEST(PiecePickerPresence, ByteAccountingAndCompletion) {
  // Pieces of 100, 100, 100, 50; the last two belong to a skipped file.
  PiecePicker p(350, 100);
  // Pieces 2 and 3 are skipped: 100 + 50 = 150 bytes.
  p.recompute_priorities(std::vector{file(0, 200, kPriorityNormal), file(200, 150, kPrioritySkip)});
  EXPECT_EQ(p.skipped_count(), 2u);
  EXPECT_EQ(p.skipped_bytes(), 150u);

  EXPECT_TRUE(p.mark_present(0, true));
  EXPECT_FALSE(p.mark_present(0, true));  // already present: nothing counts twice
  // With the second argument false, the piece becomes present but its bytes are not added to
  // bytes_held; with true they are, so only piece 0's 100 bytes are counted.
  EXPECT_TRUE(p.mark_present(1, false));
  EXPECT_EQ(p.have_count(), 2u);
  EXPECT_EQ(p.bytes_held(), 100u);
  EXPECT_FALSE(p.is_interesting(0));
  EXPECT_FALSE(p.new_pieces().get(1));
  // complete looks only at wanted pieces, so the skipped pieces 2 and 3 do not hold it back.
  EXPECT_TRUE(p.complete());  // both wanted pieces present

  // A check finds the skipped last piece: it stops counting as skipped.
  EXPECT_TRUE(p.mark_present(3, true));
  // Piece 3 is present and leaves the skip tally; only piece 2's 100 bytes stay skipped, and
  // bytes_held grows by piece 3's 50 bytes.
  EXPECT_EQ(p.skipped_count(), 1u);
  EXPECT_EQ(p.skipped_bytes(), 100u);
  EXPECT_EQ(p.bytes_held(), 150u);

  // ...and loses it again: skipped once more, not wanted.
  EXPECT_TRUE(p.clear_present(3, true));
  EXPECT_EQ(p.skipped_count(), 2u);
  EXPECT_EQ(p.skipped_bytes(), 150u);
  EXPECT_FALSE(p.is_interesting(3));
  EXPECT_FALSE(p.new_pieces().get(3));

  // A wanted piece lost is wanted again, which makes us interested.
  p.clear_interest_changed();
  EXPECT_TRUE(p.clear_present(0, true));
  // A second clear of an absent piece returns false and changes no count.
  EXPECT_FALSE(p.clear_present(0, true));
  EXPECT_EQ(p.bytes_held(), 0u);
  EXPECT_TRUE(p.is_interesting(0));
  EXPECT_TRUE(p.new_pieces().get(0));
  EXPECT_TRUE(p.interest_changed());
  EXPECT_FALSE(p.complete());

  // The incremental bookkeeping agrees with a fresh computation.
  const Snapshot before = snapshot(p);
  p.recompute_priorities(std::vector{file(0, 200, kPriorityNormal), file(200, 150, kPrioritySkip)});
  EXPECT_EQ(snapshot(p), before);
}

TEST(PiecePickerPresence, PieceInProgressIsCompletedOnlyThroughItsHash) {
  // Three 32768-byte pieces of two default blocks each.
  PiecePicker p(3 * 32768, 32768);
  ASSERT_TRUE(p.start_partial(1));
  // A piece with a partial entry cannot be marked present directly; it only becomes present
  // through piece_passed, which also removes the partial entry.
  EXPECT_FALSE(p.mark_present(1, true));
  EXPECT_FALSE(p.start_partial(1));
  EXPECT_TRUE(p.piece_passed(1));
  EXPECT_TRUE(p.has_piece(1));
  EXPECT_EQ(p.find_partial(1), nullptr);
  // No block of piece 1 was received, so passing it adds nothing here; the blocks of a partial
  // piece are counted as they arrive.
  EXPECT_EQ(p.bytes_held(), 0u);  // its blocks would have been counted as they arrived
  // Without a partial piece, passing counts the whole piece.
  EXPECT_TRUE(p.piece_passed(2));
  EXPECT_EQ(p.bytes_held(), 32768u);
  // Passing an already present piece is refused, and so is starting a partial for it.
  EXPECT_FALSE(p.piece_passed(2));
  EXPECT_FALSE(p.start_partial(2));
}

TEST(PiecePickerPresence, AllPresent) {
  // 1000 bytes in 300-byte pieces: four pieces, the last 100 bytes, all in one skipped file.
  PiecePicker p(1000, 300);
  p.recompute_priorities(std::vector{file(0, 1000, kPrioritySkip)});
  ASSERT_TRUE(p.start_partial(0));
  // Marking everything present discards the partial piece and clears the skip tally. It counts the
  // full 1000 bytes, and leaves nothing interesting and no new pieces.
  p.mark_all_present();
  EXPECT_EQ(p.have_count(), 4u);
  EXPECT_EQ(p.bytes_held(), 1000u);
  EXPECT_EQ(p.skipped_count(), 0u);
  EXPECT_TRUE(p.partials().empty());
  EXPECT_FALSE(p.interesting().any());
  EXPECT_FALSE(p.new_pieces().any());
  EXPECT_TRUE(p.complete());
}

TEST(PiecePickerPresence, RestoredBlocksNeverCompleteAPiece) {
  PiecePicker p(3 * 32768 + 100, 32768);  // two blocks a piece; the last piece one 100-byte block
  ASSERT_TRUE(p.start_partial(0));
  // Block 1 is restored with no known contributor. Repeating it, restoring block 0 (which would
  // leave nothing unwritten), or a block index past the piece is refused.
  EXPECT_TRUE(p.restore_written_block(0, 1));
  EXPECT_FALSE(p.restore_written_block(0, 1));  // once
  EXPECT_FALSE(p.restore_written_block(0, 0));  // the last unwritten one
  EXPECT_FALSE(p.restore_written_block(0, 2));
  ASSERT_TRUE(p.start_partial(3));
  // The last piece has a single block, so restoring it would complete the piece and is refused.
  EXPECT_FALSE(p.restore_written_block(3, 0));
  EXPECT_FALSE(p.restore_written_block(1, 0));  // not in progress
  const PiecePicker::Partial* part = p.find_partial(0);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->unwritten, 1u);
  EXPECT_EQ(part->unrequested, 1u);
  EXPECT_EQ(part->contributors[1], kUnknownContributor);
  // Only the restored block's 16384 bytes count as held.
  EXPECT_EQ(p.bytes_held(), 16384u);
  // Nobody is blamed for restored data, but it is thrown away with the rest.
  EXPECT_TRUE(p.reset_partial(0).empty());
  EXPECT_EQ(p.bytes_held(), 0u);
}

TEST(PiecePickerPresence, OutOfRangeIndexesChangeNothing) {
  PiecePicker p(5 * 16384, 16384);
  p.recompute_priorities(std::vector{file(0, 5 * 16384, kPriorityNormal)});
  // A partial piece is present, so the index checks inside block-level calls are exercised as well
  // as the piece-level ones.
  ASSERT_TRUE(p.start_partial(2));
  const Snapshot before = snapshot(p);
  // Indexes just past the end, at the signed limit and at the unsigned maximum. None may touch
  // state or wrap around into a valid piece.
  for (uint32_t bad : {5u, 6u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(p.mark_present(bad, true));
    EXPECT_FALSE(p.clear_present(bad, true));
    EXPECT_FALSE(p.piece_passed(bad));
    EXPECT_FALSE(p.start_partial(bad));
    EXPECT_TRUE(p.reset_partial(bad).empty());
    EXPECT_FALSE(p.restore_written_block(bad, 0));
    EXPECT_FALSE(p.restore_written_block(2, bad));
    p.mark_interesting(bad);
    p.clear_interesting(bad);
    p.add_availability(bad);
    p.request_returned(bad, 0, true);
    p.request_returned(2, bad, true);
    const Bitfield peer = all_of(8);
    EXPECT_FALSE(p.block_received({peer, 1}, bad, 0, 16384).accepted);
    EXPECT_FALSE(p.accept_late_block({peer, 1}, bad, 0, 16384).accepted);
    EXPECT_FALSE(p.block_received({peer, 1}, 2, bad, 16384).accepted);
    EXPECT_EQ(p.block_written(bad, 0, true), WriteOutcome::kIgnored);
    EXPECT_EQ(p.block_written(2, bad, false), WriteOutcome::kIgnored);
    // Offset 16384 in a one-block piece is block-aligned but names block 1, which does not exist.
    EXPECT_FALSE(p.block_received({peer, 1}, 2, 16384, 16384).accepted);  // aligned, one block too far
    EXPECT_EQ(p.pick_key(bad), 0);
    EXPECT_FALSE(p.has_piece(bad));
    // After every bad call, all observable state is still the one captured before the loop.
    EXPECT_EQ(snapshot(p), before);
  }
}

TEST(PiecePickerSuperSeed, OffersARarePieceNobodyElseIsOffered) {
  PiecePicker p(6 * 100, 100);
  // We hold pieces 0..4. Super-seeding may offer only those, never piece 5, which we lack.
  for (uint32_t i : {0u, 1u, 2u, 3u, 4u}) ASSERT_TRUE(p.mark_present(i, true));
  // Availability: 0:1, 1:0, 2:1, 3:0, 4:0, 5:0 (piece 5 we lack).
  p.add_availability(bits_of(6, {0, 2}));
  const Bitfield peer = bits_of(6, {1});
  struct Case {
    std::vector<uint32_t> offered;
    std::set<uint32_t> expected;  // the possible answers; empty for none
  };
  // Trace for the first case: the candidates are present pieces the peer lacks, that is 0, 2, 3
  // and 4. Of those, 3 and 4 have availability 0 and 0 and 2 have 1, so only 3 and 4 are picked
  // while neither is offered.
  const Case cases[] = {
      {{}, {3, 4}},             // 1 the peer has; 5 we lack
      {{3}, {4}},               // 3 is offered elsewhere
      {{3, 4}, {0, 2}},         // the next rarest
      {{0, 2, 3, 4}, {}},       // nothing left
      {{4, 3, 99, 0xFFFFFFFF}, {0, 2}},  // stray offers are harmless
  };
  // A fixed seed makes the 64 draws repeatable; 64 draws are enough to see every equally rare
  // candidate.
  seed_random_with(std::array<uint32_t, 1>{7});
  for (const Case& c : cases) {
    std::set<uint32_t> seen;
    // A choice is not recorded as an offer, so each draw in a case sees the same offered list and
    // answers from the same set.
    for (int i = 0; i < 64; ++i) {
      std::optional<uint32_t> choice = p.super_seed_choice(peer, c.offered);
      if (!choice) {
        EXPECT_TRUE(c.expected.empty());
        break;
      }
      seen.insert(*choice);
    }
    EXPECT_EQ(seen, c.expected);  // every equally rare piece is offered sometimes
  }
}

TEST(PiecePickerDisplay, AvailabilitySummaryAndDistributedCopies) {
  PiecePicker p(400, 100);
  p.add_availability(bits_of(4, {0, 1, 2, 3}));
  p.add_availability(bits_of(4, {0, 3}));
  p.add_availability(bits_of(4, {3}));
  ASSERT_TRUE(p.mark_present(1, true));
  // Availability counting our copy: 2, 2, 1, 3.
  EXPECT_EQ(p.availability_summary(), (std::vector<uint8_t>{2, 2, 1, 3}));
  const DistributedCopies d = p.distributed_copies();
  // Distributed copies is the minimum summary value plus the share of pieces above it, in 16.16
  // fixed point: minimum 1, and 3 of 4 pieces above it, gives 1.75.
  EXPECT_EQ(d.fixed_16_16, 65536u + 3u * 65536u / 4u);  // 1.75 copies
  EXPECT_EQ(d.highest, 3u);

  // Piece 2 reaches 301 peers; the summary saturates at 255 per piece. The copies now have minimum
  // 2 with pieces 2 and 3 above it, giving 2 + 2/4.
  for (int i = 0; i < 300; ++i) p.add_availability(2u);
  EXPECT_EQ(p.availability_summary()[2], 255);
  EXPECT_EQ(p.distributed_copies().fixed_16_16, 2u * 65536u + 2u * 65536u / 4u);

  // With no pieces, distributed copies is zero rather than a division by zero.
  EXPECT_EQ(PiecePicker(0, 100).distributed_copies().fixed_16_16, 0u);
}

TEST(PiecePickerInterest, PeerInterestFollowsOurWantedPieces) {
  PiecePicker p(8 * 100, 100);
  p.recompute_priorities(std::vector{file(0, 400, kPriorityNormal), file(400, 400, kPrioritySkip)});
  const Bitfield skipped_only = bits_of(8, {4, 5, 6, 7});
  const Bitfield mixed = bits_of(8, {1, 2, 6});
  // A peer holding only skipped pieces is of no interest.
  EXPECT_FALSE(p.wants_from(skipped_only));
  EXPECT_TRUE(p.wants_from(mixed));
  // Of the peer's pieces 1, 2 and 6, only 1 and 2 are wanted; once piece 1 is present, one is
  // left.
  EXPECT_EQ(p.interesting_count(mixed), 2u);
  ASSERT_TRUE(p.mark_present(1, true));
  EXPECT_EQ(p.interesting_count(mixed), 1u);
  EXPECT_FALSE(p.wants_from(Bitfield()));
  // A peer bitfield longer than ours is counted only over our pieces: wanted and missing 0, 2 and
  // 3.
  EXPECT_EQ(p.interesting_count(all_of(200)), 3u);
}

}  // namespace
}  // namespace cx
