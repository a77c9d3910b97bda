// Compact allocation's bookkeeping: which piece each slot (the byte range of
// a piece's own position) holds, which slot holds each piece, and a hint
// below which every slot is in use. Saved in resume.dat as 16-bit entries,
// 0xFFFF for a free slot.
//
// Not thread-safe on its own: FileLayout guards it (storage/file_layout.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cx {

class PieceMap {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  // Saved entries are 16 bits wide and 0xFFFF means free: larger torrents
  // keep a map in memory only.
  static constexpr uint32_t kMaxSavedPieces = 0xFFFF;

  // Every slot free.
  explicit PieceMap(uint32_t count);
  // Every slot holding its own piece.
  static PieceMap identity(uint32_t count);
  // Valid when the length is 2 x count and every entry is free or a piece
  // below the count that occurs once.
  static std::optional<PieceMap> load(std::string_view saved, uint32_t count);
  // Nothing when the torrent has too many pieces for 16-bit entries.
  std::optional<std::string> save() const;

  uint32_t count() const { return static_cast<uint32_t>(pieces_.size()); }
  uint32_t piece_at(uint32_t slot) const { return slot < pieces_.size() ? pieces_[slot] : kNone; }
  uint32_t slot_of(uint32_t piece) const { return piece < slots_.size() ? slots_[piece] : kNone; }
  // Puts `piece` into `slot`, taking it out of wherever it was; whatever the
  // slot held loses it.
  void place(uint32_t piece, uint32_t slot);
  // The slot becomes free and its piece unplaced.
  void clear_slot(uint32_t slot);
  // The first free slot at or after the hint (which moves there); kNone
  // when every slot is taken.
  uint32_t first_free();
  void reset_hint() { hint_ = 0; }

 private:
  std::vector<uint32_t> pieces_;  // slot -> piece
  std::vector<uint32_t> slots_;   // piece -> slot
  uint32_t hint_ = 0;
};

}  // namespace cx
