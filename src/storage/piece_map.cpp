/*
 * Keeps two mirrored arrays, slot to piece and piece to slot, and every mutator updates both
 * together, so a placed piece sits in exactly one slot. The hint is the lowest slot that might be
 * free: each call that frees a slot lowers it, and first_free moves it forward. A saved map holds
 * two little-endian bytes per slot.
 */
#include "storage/piece_map.h"

namespace cx {

PieceMap::PieceMap(uint32_t count) : pieces_(count, kNone), slots_(count, kNone) {}

PieceMap PieceMap::identity(uint32_t count) {
  PieceMap m(count);
  for (uint32_t i = 0; i < count; ++i) m.pieces_[i] = m.slots_[i] = i;
  return m;
}

std::optional<PieceMap> PieceMap::load(std::string_view saved, uint32_t count) {
  if (count >= kMaxSavedPieces || saved.size() != size_t{count} * 2) return std::nullopt;
  PieceMap m(count);
  for (uint32_t slot = 0; slot < count; ++slot) {
    // Little-endian: bytes 0x2A then 0x01 give 0x012A, piece 298.
    const uint32_t piece = static_cast<uint8_t>(saved[2 * slot]) | uint32_t{static_cast<uint8_t>(saved[2 * slot + 1])} << 8;
    if (piece == 0xFFFF) continue;
    // A slots_ entry that is already set means the piece appeared in an earlier slot, so one
    // duplicate rejects the whole map.
    if (piece >= count || m.slots_[piece] != kNone) return std::nullopt;
    m.pieces_[slot] = piece;
    m.slots_[piece] = slot;
  }
  return m;
}

std::optional<std::string> PieceMap::save() const {
  if (count() >= kMaxSavedPieces) return std::nullopt;
  std::string out;
  out.reserve(pieces_.size() * 2);
  for (uint32_t piece : pieces_) {
    const uint32_t v = piece == kNone ? 0xFFFF : piece;
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  }
  return out;
}

void PieceMap::place(uint32_t piece, uint32_t slot) {
  if (piece >= count() || slot >= count()) return;
  if (const uint32_t old = slots_[piece]; old != kNone) {
    pieces_[old] = kNone;
    if (old < hint_) hint_ = old;
  }
  if (pieces_[slot] != kNone) slots_[pieces_[slot]] = kNone;
  pieces_[slot] = piece;
  slots_[piece] = slot;
}

void PieceMap::clear_slot(uint32_t slot) {
  if (slot >= count()) return;
  if (pieces_[slot] != kNone) slots_[pieces_[slot]] = kNone;
  pieces_[slot] = kNone;
  if (slot < hint_) hint_ = slot;
}

uint32_t PieceMap::first_free() {
  while (hint_ < count() && pieces_[hint_] != kNone) ++hint_;
  return hint_ < count() ? hint_ : kNone;
}

}  // namespace cx
