// Compact allocation on real files: pieces packed in arrival order, moved
// home as their positions free up, the piece map saved and restored.
#include "storage/compact_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>

#include "foundation/random.h"
#include "foundation/sha1.h"
#include "platform/errors.h"
#include "storage/file_handle_cache.h"
#include "storage_test_util.h"

namespace cx {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr uint32_t kPiece = 16384;

class CompactIo : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  // Three files over `pieces` pieces, the last one short, in compact mode.
  std::unique_ptr<FileLayout> make(uint32_t pieces) {
    const uint64_t total = uint64_t{pieces} * kPiece - 1000;
    content_ = test::pattern(static_cast<size_t>(total), 7);
    const uint64_t a = total / 3, b = total / 3 + 5;
    files_ = {{"d/a", a}, {"d/b", b}, {"c", total - a - b}};
    std::vector<LayoutFile> files = test::files_of(files_);
    auto l = std::make_unique<FileLayout>(dir_.wide(), u"t", true, std::move(files), kPiece, pieces);
    l->set_piece_map(PieceMap(pieces));
    return l;
  }
  std::string piece_data(const FileLayout& l, uint32_t p) const {
    return content_.substr(l.piece_offset(p), l.piece_size(p));
  }
  int write_range(FileLayout& l, uint64_t offset, uint64_t length) {
    std::string data = content_.substr(offset, length);
    return compact_range(cache_, l, RangeMode::kWrite, offset, length, data.data(), nullptr);
  }
  int write_piece(FileLayout& l, uint32_t p) { return write_range(l, l.piece_offset(p), l.piece_size(p)); }
  std::string read_piece(FileLayout& l, uint32_t p, int& e) {
    std::string out(l.piece_size(p), 'x');
    e = compact_range(cache_, l, RangeMode::kRead, l.piece_offset(p), out.size(), out.data(), nullptr);
    return out;
  }
  uint32_t slot_of(FileLayout& l, uint32_t p) {
    std::shared_lock lock(l.piece_map_mutex());
    return l.piece_map_locked()->slot_of(p);
  }
  // Bytes the files take on disk (compact files grow only as data comes).
  uint64_t bytes_on_disk() const {
    uint64_t n = 0;
    for (const auto& [name, length] : files_) {
      if (fs::exists(dir_.file(name))) n += fs::file_size(dir_.file(name));
    }
    return n;
  }
  void expect_pieces_read_back(FileLayout& l, const std::vector<uint32_t>& pieces) {
    for (uint32_t p : pieces) {
      int e = -1;
      const std::string got = read_piece(l, p, e);
      ASSERT_EQ(e, kErrorNone) << "piece " << p;
      ASSERT_EQ(got, piece_data(l, p)) << "piece " << p;
    }
  }

  TempDir dir_;
  FileHandleCache cache_;
  std::string content_;
  std::vector<std::pair<std::string, uint64_t>> files_;
};

TEST_F(CompactIo, PiecesArePackedAndMovedHomeWhenTheirSlotIsNeeded) {
  struct Case {
    std::vector<uint32_t> writes;
    std::vector<std::pair<uint32_t, uint32_t>> piece_slot;  // afterwards
    uint64_t relocated;
  };
  const Case cases[] = {
      // Piece 5 first takes slot 0. Piece 0 next: the first free slot is 1;
      // slot 0 holds 5, whose own slot is free, so 5 moves to 1 and 0 takes
      // its own slot.
      {{5, 0}, {{5, 1}, {0, 0}}, kPiece},
      // 0..3 in place: 4 goes to slot 4 with nothing moved.
      {{0, 1, 2, 3, 4}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, 0},
      // 3 in slot 0, 2 in slot 1; for 1 the first free slot is 2, piece 2's
      // own: 2 goes home from slot 1, which 1 then takes.
      {{3, 2, 1}, {{3, 0}, {2, 2}, {1, 1}}, kPiece},
  };
  for (const Case& c : cases) {
    auto l = make(8);
    for (uint32_t p : c.writes) ASSERT_EQ(write_piece(*l, p), kErrorNone);
    for (auto [p, s] : c.piece_slot) EXPECT_EQ(slot_of(*l, p), s) << "piece " << p;
    EXPECT_EQ(l->relocated_bytes.load(), c.relocated);
    expect_pieces_read_back(*l, c.writes);
    cache_.close_all();
    fs::remove_all(dir_.str() + "/d");
    fs::remove(dir_.file("c"));
  }
}

TEST_F(CompactIo, ReverseArrivalStaysPackedAndEndsWithEveryPieceHome) {
  constexpr uint32_t kCount = 24;
  auto l = make(kCount);
  std::vector<uint32_t> written;
  for (uint32_t p = kCount; p-- > 0;) {
    ASSERT_EQ(write_piece(*l, p), kErrorNone);
    written.push_back(p);
    expect_pieces_read_back(*l, written);
    // Never more room than the data: the pieces so far fill the front.
    EXPECT_LE(bytes_on_disk(), uint64_t{kPiece} * written.size()) << "after piece " << p;
  }
  for (uint32_t p = 0; p < kCount; ++p) EXPECT_EQ(slot_of(*l, p), p);
  cache_.close_all();
  std::string on_disk;
  for (const auto& [name, length] : files_) on_disk += test::slurp(dir_.file(name));
  EXPECT_EQ(on_disk, content_);
  EXPECT_GT(l->relocated_bytes.load(), 0u);
}

TEST_F(CompactIo, APieceStillArrivingIsMovedWithItsBlocksAndCompletesInItsNewSlot) {
  auto l = make(8);
  // First block of piece 5 lands in slot 0; piece 0 then takes slot 0 and
  // the half-written piece 5 moves out; its second block follows it.
  ASSERT_EQ(write_range(*l, l->piece_offset(5), kPiece / 2), kErrorNone);
  ASSERT_EQ(write_piece(*l, 0), kErrorNone);
  ASSERT_EQ(write_range(*l, l->piece_offset(5) + kPiece / 2, kPiece / 2), kErrorNone);
  EXPECT_EQ(slot_of(*l, 5), 1u);
  expect_pieces_read_back(*l, {0, 5});
}

TEST_F(CompactIo, AReadOrHashOfAPieceWithoutASlotIsNotFound) {
  auto l = make(4);
  int e = 0;
  read_piece(*l, 2, e);
  EXPECT_EQ(e, kErrorNotFound);
  Sha1 sha;
  EXPECT_EQ(compact_range(cache_, *l, RangeMode::kHash, l->piece_offset(2), kPiece, nullptr, &sha), kErrorNotFound);
}

TEST_F(CompactIo, ARestartInTheMiddleKeepsEveryPieceThroughTheSavedMap) {
  constexpr uint32_t kCount = 20;
  std::vector<uint32_t> order(kCount);
  std::iota(order.begin(), order.end(), 0);
  Mt19937 rng;
  rng.init_genrand(99);
  for (uint32_t i = kCount - 1; i > 0; --i) std::swap(order[i], order[rng.next() % (i + 1)]);

  auto first = make(kCount);
  const std::vector<uint32_t> before(order.begin(), order.begin() + kCount / 2);
  for (uint32_t p : before) ASSERT_EQ(write_piece(*first, p), kErrorNone);
  const std::optional<std::string> saved = first->saved_piece_map();
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 2u * kCount);
  cache_.close_all();
  first.reset();

  // The next run: a new layout over the same files, the map from the save.
  auto second = make(kCount);
  ASSERT_TRUE(second->load_piece_map(*saved));
  expect_pieces_read_back(*second, before);
  for (size_t i = kCount / 2; i < kCount; ++i) ASSERT_EQ(write_piece(*second, order[i]), kErrorNone);
  expect_pieces_read_back(*second, order);
  for (uint32_t p = 0; p < kCount; ++p) EXPECT_EQ(slot_of(*second, p), p);
}

TEST(PieceMapLoad, OnlyAWholeMapOfDistinctPiecesIsTaken) {
  auto bytes = [](std::initializer_list<uint16_t> v) {
    std::string s;
    for (uint16_t x : v) {
      s.push_back(static_cast<char>(x & 0xFF));
      s.push_back(static_cast<char>(x >> 8));
    }
    return s;
  };
  struct Case {
    std::string saved;
    bool ok;
  };
  const Case cases[] = {
      {bytes({2, 0xFFFF, 0, 1}), true},
      {bytes({2, 0xFFFF, 0}), false},        // one entry short
      {bytes({2, 2, 0, 1}), false},          // piece 2 twice
      {bytes({4, 0xFFFF, 0, 1}), false},     // no piece 4
      {bytes({2, 0xFFFF, 0, 1}) + "x", false},
  };
  for (const Case& c : cases) {
    auto m = PieceMap::load(c.saved, 4);
    EXPECT_EQ(m.has_value(), c.ok);
    if (m) {
      EXPECT_EQ(m->piece_at(0), 2u);
      EXPECT_EQ(m->slot_of(2), 0u);
      EXPECT_EQ(m->piece_at(1), PieceMap::kNone);
      EXPECT_EQ(*m->save(), c.saved);
    }
  }
}

}  // namespace
}  // namespace cx
