#include "storage/compact_io.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/errors.h"
#include "storage/file_layout.h"

namespace cx {
namespace {

constexpr uint64_t kRelocateChunk = 64 * 1024;

// Copies the piece in slot `from` to slot `to`, then records the move. The
// piece's own size is what is copied: a piece is never put in a slot that
// is shorter than it (only the last piece may go into the last slot).
int relocate(FileHandleCache& files, FileLayout& layout, PieceMap& map, uint32_t from, uint32_t to) {
  const uint32_t piece = map.piece_at(from);
  const uint64_t size = layout.piece_size(piece);
  if (piece == PieceMap::kNone || layout.piece_size(to) < size) return kErrorInvalidData;
  const uint64_t src = layout.piece_offset(from), dst = layout.piece_offset(to);
  auto chunk = std::make_unique<char[]>(kRelocateChunk);
  for (uint64_t done = 0; done < size;) {
    const uint64_t n = std::min(kRelocateChunk, size - done);
    // The piece may still be arriving: its blocks not yet written read as
    // zeroes and are written again into the new slot when they come.
    int e = range_operation(files, layout, RangeMode::kReadSparse, src + done, n, chunk.get(), nullptr);
    if (e == kErrorNone) e = range_operation(files, layout, RangeMode::kWrite, dst + done, n, chunk.get(), nullptr);
    if (e != kErrorNone) return e;
    done += n;
  }
  layout.relocated_bytes.fetch_add(size, std::memory_order_relaxed);
  map.place(piece, to);
  return kErrorNone;
}

// A slot for piece `n`, making room as compact allocation does: the first
// free slot F; a piece whose own position is F moves there (freeing its old
// slot, which becomes F); when F lies before n's own position the chain of
// slots from n on is followed to a piece whose own slot is free and that
// piece moves to F. Bounded: every step puts a piece in its own slot or
// advances along a chain, and a map that would cycle is invalid data.
int allocate_slot(FileHandleCache& files, FileLayout& layout, PieceMap& map, uint32_t n, uint32_t& slot) {
  uint32_t f = map.first_free();
  if (f == PieceMap::kNone) return kErrorInvalidData;
  const uint64_t limit = 4 * uint64_t{map.count()} + 4;
  uint64_t steps = 0;
  auto fail = [&](int e) {
    map.reset_hint();
    return e;
  };
  for (;;) {
    // The piece whose own position F is sits elsewhere: it goes home.
    while (map.slot_of(f) != PieceMap::kNone && map.slot_of(f) != f) {
      if (++steps > limit) return fail(kErrorInvalidData);
      const uint32_t s = map.slot_of(f);
      if (int e = relocate(files, layout, map, s, f)) return fail(e);
      f = s;
    }
    if (n >= f || map.piece_at(n) == PieceMap::kNone) {
      f = n >= f ? f : n;
      map.place(n, f);
      slot = f;
      return kErrorNone;
    }
    // Slot n is taken: follow it to a piece whose own slot is free.
    uint32_t s = n;
    for (;;) {
      if (++steps > limit) return fail(kErrorInvalidData);
      const uint32_t p = map.piece_at(s);
      if (p == PieceMap::kNone) return fail(kErrorInvalidData);
      if (map.piece_at(p) == PieceMap::kNone) break;
      s = p;
    }
    if (int e = relocate(files, layout, map, s, f)) return fail(e);
    f = s;
  }
}

}  // namespace

int compact_range(FileHandleCache& files, FileLayout& layout, RangeMode mode, uint64_t offset, uint64_t length,
                  char* buffer, Sha1* sha1) {
  if (offset > layout.total_size() || length > layout.total_size() - offset) return kErrorInvalidParameter;
  // A map appears only while no job of the layout is in flight, so a
  // layout without one needs no lock.
  if (!layout.compact()) return range_operation(files, layout, mode, offset, length, buffer, sha1);
  std::unique_lock<std::shared_mutex> exclusive;
  std::shared_lock<std::shared_mutex> shared;
  if (mode == RangeMode::kWrite) {
    exclusive = std::unique_lock(layout.piece_map_mutex());
  } else {
    shared = std::shared_lock(layout.piece_map_mutex());
  }
  PieceMap* map = layout.piece_map_locked();
  if (map == nullptr) return range_operation(files, layout, mode, offset, length, buffer, sha1);
  const uint64_t pl = layout.piece_length();
  while (length > 0) {
    const auto piece = static_cast<uint32_t>(offset / pl);
    const uint64_t n = std::min(length, layout.piece_offset(piece) + layout.piece_size(piece) - offset);
    uint32_t slot = map->slot_of(piece);
    if (slot == PieceMap::kNone) {
      if (mode != RangeMode::kWrite) return kErrorNotFound;
      if (int e = allocate_slot(files, layout, *map, piece, slot)) return e;
    }
    const uint64_t physical = offset - layout.piece_offset(piece) + layout.piece_offset(slot);
    if (int e = range_operation(files, layout, mode, physical, n, buffer, sha1)) return e;
    if (mode != RangeMode::kHash && buffer != nullptr) buffer += n;
    offset += n;
    length -= n;
  }
  return kErrorNone;
}

}  // namespace cx
