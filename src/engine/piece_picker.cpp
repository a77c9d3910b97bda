// Piece state: presence, pieces in progress, priorities, availability, the
// choice of a new piece and the super-seed offer.
#include "engine/piece_picker.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "foundation/random.h"

namespace cx {
namespace {

// The class goes in the top four bits and availability in the rest. Since a lower key wins, a
// lower class is picked first. For example, class 14 and 5 peers give 0xE005.
uint16_t with_class(uint16_t key, uint32_t cls) {
  return static_cast<uint16_t>((cls << 12) | (key & kPickKeyAvailabilityMask));
}

// Eight bytes of a bitfield as one word whose most significant bit is the
// lowest piece, so that counting leading zeros walks pieces in order.
uint64_t load_word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  // In memory, byte 0 holds pieces 0 to 7 in its high bit first. Swapping on little-endian hosts
  // puts byte 0 at the top of the word, so bit 63 is piece 0.
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

// Calls f(piece) in ascending order for every piece set in `a` (and in `b`
// when given) below `bits`, except in the 64-piece words for which
// skip(word) says so. Most words of a scan are zero and cost one test.
template <class F, class Skip>
void for_each_set(const Bitfield& a, const Bitfield* b, uint32_t bits, F&& f, Skip&& skip) {
  const uint8_t* pa = a.bytes().data();
  const uint8_t* pb = b ? b->bytes().data() : nullptr;
  // For example, 100 pieces cover 13 bytes. A shorter bitfield limits the scan, and its missing
  // tail counts as unset.
  size_t n = std::min<size_t>(a.bytes().size(), (uint64_t{bits} + 7) / 8);
  if (b) n = std::min(n, b->bytes().size());
  auto visit = [&](uint64_t w, uint64_t first) {
    while (w) {
      const int j = std::countl_zero(w);
      // These are the padding bits past the last piece in the final byte. Bits come out in
      // ascending order, so nothing valid follows.
      if (first + static_cast<uint64_t>(j) >= bits) return;
      f(static_cast<uint32_t>(first + static_cast<uint64_t>(j)));
      // Clears the bit just visited so the next countl_zero finds the following set piece.
      w &= ~(uint64_t{1} << (63 - j));
    }
  };
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t w = load_word(pa + i) & (pb ? load_word(pb + i) : ~uint64_t{0});
    if (w != 0 && !skip(i / 8)) visit(w, i * 8);
  }
  // A tail of fewer than 8 bytes is copied into a zeroed buffer, so the load never reads past
  // either bitfield.
  if (i < n) {
    std::array<uint8_t, 8> ta{}, tb{};
    std::memcpy(ta.data(), pa + i, n - i);
    if (pb) std::memcpy(tb.data(), pb + i, n - i);
    const uint64_t w = load_word(ta.data()) & (pb ? load_word(tb.data()) : ~uint64_t{0});
    if (w != 0 && !skip(i / 8)) visit(w, i * 8);
  }
}

template <class F>
void for_each_set(const Bitfield& a, const Bitfield* b, uint32_t bits, F&& f) {
  for_each_set(a, b, bits, std::forward<F>(f), [](size_t) { return false; });
}

}  // namespace

// A piece length of 0 makes an empty picker. Otherwise the count rounds up: 1000 bytes in 256-byte
// pieces make 4 pieces, the last of them 232 bytes.
PiecePicker::PiecePicker(uint64_t total_size, uint32_t piece_length)
    : total_size_(piece_length ? total_size : 0),
      piece_length_(piece_length),
      piece_count_(piece_length ? static_cast<uint32_t>((total_size + piece_length - 1) / piece_length) : 0),
      have_(piece_count_),
      interesting_(piece_count_),
      new_pieces_(piece_count_),
      unwanted_(piece_count_),
      keys_(piece_count_, kPickKeyInitial),
      floors_((uint64_t{piece_count_} + 63) / 64, kPickKeyInitial),
      random_(&random_u32) {
  // Every piece starts wanted and new until recompute_priorities says otherwise.
  interesting_.set_all();
  new_pieces_.set_all();
}

PickerMediator& PiecePicker::mediator() const {
  // Without a mediator a shared default object stands in, so callers such as release_reference
  // never test for null.
  static PickerMediator none;
  return mediator_ ? *mediator_ : none;
}

bool PiecePicker::set_block_size(uint32_t bytes) {
  // Block size is fixed once any piece is in progress, because each partial's flags and
  // contributors are sized by it.
  if (!partials_.empty() || bytes < kMinBlockSize || bytes > kMaxBlockSize) return false;
  block_size_ = bytes;
  return true;
}

uint32_t PiecePicker::piece_size(uint32_t piece) const {
  if (piece >= piece_count_) return 0;
  if (piece + 1 < piece_count_) return piece_length_;
  // The last piece takes the remainder. For 1000 bytes in 256-byte pieces, piece 3 is 1000 - 768 =
  // 232 bytes.
  return static_cast<uint32_t>(total_size_ - uint64_t{piece} * piece_length_);
}

uint32_t PiecePicker::block_count(uint32_t piece) const {
  const uint32_t size = piece_size(piece);
  // Ceiling division, with 0 blocks for an out-of-range piece.
  return size ? (size - 1) / block_size_ + 1 : 0;
}

uint32_t PiecePicker::block_length(uint32_t piece, uint32_t block) const {
  if (block >= block_count(piece)) return 0;
  // Only the last block of a piece can be short.
  return std::min(block_size_, piece_size(piece) - block * block_size_);
}

// ---- Interest ----

void PiecePicker::set_interesting(uint32_t piece) {
  // interest_changed_ is raised only on a real change from clear to set.
  if (interesting_.get(piece)) return;
  interesting_.set(piece);
  interest_changed_ = true;
}

void PiecePicker::mark_interesting(uint32_t piece) {
  if (piece < piece_count_) set_interesting(piece);
}

void PiecePicker::clear_interesting(uint32_t piece) {
  if (piece < piece_count_) interesting_.clear(piece);
}

// ---- Presence ----

void PiecePicker::leaves_absent(uint32_t piece) {
  // The same test under which becomes_absent counted an unwanted piece as skipped, so the skipped
  // totals are undone exactly once.
  if (unwanted_.get(piece) && !have_.get(piece) && !partial_of(piece)) {
    --skipped_count_;
    skipped_bytes_ -= piece_size(piece);
  }
}

void PiecePicker::becomes_absent(uint32_t piece) {
  if (unwanted_.get(piece)) {
    ++skipped_count_;
    skipped_bytes_ += piece_size(piece);
    interesting_.clear(piece);
    clear_new(piece);
    return;
  }
  // A wanted piece nobody is fetching: not every remaining block is
  // requested any more, so end-game no longer holds.
  end_game_ = false;
  set_new(piece);
  set_interesting(piece);
}

bool PiecePicker::mark_present(uint32_t piece, bool count_bytes) {
  // A piece in progress becomes present through piece_passed, which knows
  // its blocks were counted as they arrived.
  if (piece >= piece_count_ || have_.get(piece) || partial_of(piece)) return false;
  leaves_absent(piece);
  have_.set(piece);
  ++have_count_;
  // bytes_held_ changes only when the caller asks.
  if (count_bytes) bytes_held_ += piece_size(piece);
  interesting_.clear(piece);
  clear_new(piece);
  return true;
}

bool PiecePicker::clear_present(uint32_t piece, bool count_bytes) {
  if (piece >= piece_count_ || !have_.get(piece)) return false;
  have_.clear(piece);
  --have_count_;
  // The subtraction is clamped so the unsigned total cannot wrap below zero.
  if (count_bytes) bytes_held_ -= std::min<uint64_t>(bytes_held_, piece_size(piece));
  becomes_absent(piece);
  return true;
}

void PiecePicker::mark_all_present() {
  for (const Partial& p : partials_) {
    for (int32_t c : p.contributors) {
      // Indices of 0 or more are peer records holding a reference. The negative markers hold none.
      if (c >= 0) mediator().release_reference(c);
    }
  }
  partials_.clear();
  have_.set_all();
  interesting_.clear_all();
  new_pieces_.clear_all();
  // A floor of 0xFFFF marks a word with no new piece, so pick_new_piece skips every word.
  std::fill(floors_.begin(), floors_.end(), 0xFFFF);
  have_count_ = piece_count_;
  bytes_held_ = total_size_;
  skipped_count_ = 0;
  skipped_bytes_ = 0;
  end_game_ = false;
}

// ---- Pieces in progress ----

PiecePicker::Partial* PiecePicker::partial_of(uint32_t piece) {
  // A linear scan, so its cost grows with the number of pieces in progress.
  for (Partial& p : partials_) {
    if (p.piece == piece) return &p;
  }
  return nullptr;
}

const PiecePicker::Partial* PiecePicker::find_partial(uint32_t piece) const {
  return const_cast<PiecePicker*>(this)->partial_of(piece);
}

PiecePicker::Partial& PiecePicker::start(uint32_t piece) {
  leaves_absent(piece);
  const uint32_t blocks = block_count(piece);
  Partial& p = partials_.emplace_back();
  p.piece = piece;
  // A fresh partial has every block unrequested, unwritten and without a contributor.
  p.unrequested = p.unwritten = blocks;
  p.flags.assign(blocks, 0);
  p.contributors.assign(blocks, kNoContributor);
  // Leaving the new set takes the piece out of pick_new_piece's choices while it is in progress.
  clear_new(piece);
  return p;
}

const PiecePicker::Partial* PiecePicker::start_partial(uint32_t piece) {
  if (piece >= piece_count_ || have_.get(piece) || partial_of(piece)) return nullptr;
  Partial& p = start(piece);
  set_interesting(piece);
  return &p;
}

bool PiecePicker::restore_written_block(uint32_t piece, uint32_t block) {
  Partial* p = partial_of(piece);
  // A restore is refused when only one block is still unwritten, so a restored partial never reads
  // as fully written.
  if (!p || block >= p->block_count() || p->unwritten <= 1) return false;
  uint8_t& f = p->flags[block];
  if (f & (block_flag::kRequested | block_flag::kWritten)) return false;
  f = block_flag::kRequested | block_flag::kWritten;
  // This marker is negative, so no reference is released for the block later.
  p->contributors[block] = kUnknownContributor;
  --p->unrequested;
  --p->unwritten;
  bytes_held_ += block_length(piece, block);
  return true;
}

void PiecePicker::forget_partial(size_t index) {
  for (int32_t c : partials_[index].contributors) {
    if (c >= 0) mediator().release_reference(c);
  }
  // A swap-remove: the order of partials_ is not kept, and a pointer to the former last entry no
  // longer points at it.
  if (index + 1 != partials_.size()) partials_[index] = std::move(partials_.back());
  partials_.pop_back();
}

bool PiecePicker::piece_passed(uint32_t piece) {
  if (piece >= piece_count_ || have_.get(piece)) return false;
  Partial* p = partial_of(piece);
  // A piece with no partial is counted whole through mark_present.
  if (!p) return mark_present(piece, true);
  forget_partial(static_cast<size_t>(p - partials_.data()));
  have_.set(piece);
  ++have_count_;
  interesting_.clear(piece);
  clear_new(piece);
  return true;
}

// Returns each peer record that supplied a block, sorted and without duplicates. The partial stays
// but is emptied.
std::vector<int32_t> PiecePicker::reset_partial(uint32_t piece) {
  Partial* p = partial_of(piece);
  if (!p) return {};
  std::vector<int32_t> blame;
  uint64_t held = 0;
  for (uint32_t b = 0; b < p->block_count(); ++b) {
    const int32_t c = p->contributors[b];
    if (c == kNoContributor) continue;
    held += block_length(piece, b);
    if (c >= 0) {
      blame.push_back(c);
      mediator().release_reference(c);
    }
  }
  std::sort(blame.begin(), blame.end());
  blame.erase(std::unique(blame.begin(), blame.end()), blame.end());
  // Bytes of every block that had arrived, including restored ones, are taken back, clamped at
  // zero.
  bytes_held_ -= std::min(bytes_held_, held);
  std::fill(p->flags.begin(), p->flags.end(), 0);
  std::fill(p->contributors.begin(), p->contributors.end(), kNoContributor);
  p->unrequested = p->unwritten = p->block_count();
  set_interesting(piece);
  end_game_ = false;
  return blame;
}

void PiecePicker::drop_partial_pieces() {
  std::vector<uint32_t> pieces;
  for (const Partial& p : partials_) {
    pieces.push_back(p.piece);
    for (uint32_t b = 0; b < p.block_count(); ++b) {
      const int32_t c = p.contributors[b];
      if (c == kNoContributor) continue;
      bytes_held_ -= std::min<uint64_t>(bytes_held_, block_length(p.piece, b));
      if (c >= 0) mediator().release_reference(c);
    }
  }
  partials_.clear();
  // Pieces become absent only after partials_ is empty, so each counts as skipped or new like any
  // other absent piece.
  for (uint32_t piece : pieces) becomes_absent(piece);
}

// ---- Availability ----

void PiecePicker::add_availability(const Bitfield& peer_have) { shift_availability(peer_have, +1); }

// Never borrows from the class bits, whatever the caller's bookkeeping.
void PiecePicker::remove_availability(const Bitfield& peer_have) { shift_availability(peer_have, -1); }

// Adds `delta` (+1 or -1) to the availability of every piece set in
// `peer`, without a carry into or a borrow from the class bits, and brings
// the floors of the words it touches up to date in the same pass.
// Branch-free within a word, since a typical peer has every other piece.
void PiecePicker::shift_availability(const Bitfield& peer, int delta) {
  // A tail shorter than 8 bytes is read through a zeroed buffer.
  auto word_of = [](const std::vector<uint8_t>& bytes, size_t i, size_t n) {
    if (i + 8 <= n) return load_word(bytes.data() + i);
    std::array<uint8_t, 8> t{};
    std::memcpy(t.data(), bytes.data() + i, n - i);
    return load_word(t.data());
  };
  const size_t n = std::min<size_t>(peer.bytes().size(), (uint64_t{piece_count_} + 7) / 8);
  // Raising stops at the mask (4095) and lowering stops at 0. For example, with delta -1, key
  // 0xE005 becomes 0xE004 but 0xE000 stays as it is.
  const uint16_t limit = delta > 0 ? kPickKeyAvailabilityMask : 0;
  for (size_t i = 0; i < n; i += 8) {
    const uint64_t w = word_of(peer.bytes(), i, n);
    if (w == 0) continue;
    const uint64_t fresh = word_of(new_pieces_.bytes(), i, n);
    const size_t first = i * 8;
    const size_t count = std::min<size_t>(64, piece_count_ - first);
    uint16_t* k = keys_.data() + first;
    uint16_t floor = 0xFFFF;
    for (size_t j = 0; j < count; ++j) {
      const uint16_t set = static_cast<uint16_t>((w >> (63 - j)) & 1);
      const uint16_t room = (k[j] & kPickKeyAvailabilityMask) != limit;
      // set & room is 0 or 1, so the key moves by delta or not at all, with no branch.
      k[j] = static_cast<uint16_t>(k[j] + delta * (set & room));
      // Only new pieces count toward the floor. Any other piece counts as 0xFFFF.
      floor = std::min<uint16_t>(floor, ((fresh >> (63 - j)) & 1) ? k[j] : 0xFFFF);
    }
    // Words with no bit from the peer are skipped. Their keys did not change, so their floors
    // still hold.
    floors_[i / 8] = floor;
  }
}

void PiecePicker::refresh_floor(size_t word) {
  const std::vector<uint8_t>& bytes = new_pieces_.bytes();
  uint64_t w;
  if ((word + 1) * 8 <= bytes.size()) {
    w = load_word(bytes.data() + word * 8);
  } else {
    std::array<uint8_t, 8> t{};
    std::memcpy(t.data(), bytes.data() + word * 8, bytes.size() - word * 8);
    w = load_word(t.data());
  }
  uint16_t floor = 0xFFFF;
  if (w != 0) {
    const size_t first = word * 64;
    const size_t count = std::min<size_t>(64, piece_count_ - first);
    const uint16_t* k = keys_.data() + first;
    for (size_t j = 0; j < count; ++j) floor = std::min<uint16_t>(floor, ((w >> (63 - j)) & 1) ? k[j] : 0xFFFF);
  }
  floors_[word] = floor;
}

void PiecePicker::tighten_floors() {
  for (size_t word = 0; word < floors_.size(); ++word) refresh_floor(word);
}

void PiecePicker::set_new(uint32_t piece) {
  new_pieces_.set(piece);
  // Adding a piece can only lower its word's floor, so taking the minimum is enough.
  floors_[piece / 64] = std::min(floors_[piece / 64], keys_[piece]);
}

void PiecePicker::clear_new(uint32_t piece) {
  if (!new_pieces_.get(piece)) return;
  new_pieces_.clear(piece);
  // The rarest pieces go first, so the piece leaving is often the one that
  // set its word's floor.
  if (keys_[piece] <= floors_[piece / 64]) refresh_floor(piece / 64);
}

void PiecePicker::add_availability(uint32_t piece) {
  if (piece >= piece_count_) return;
  // 4,095 peers with one piece is far beyond the connection limits, but a
  // carry would silently lower the piece's priority class.
  const uint16_t before = keys_[piece];
  // The key saturates rather than carrying into the class bits.
  if ((before & kPickKeyAvailabilityMask) == kPickKeyAvailabilityMask) return;
  ++keys_[piece];
  // Only when this piece set its word's floor can the floor rise. Otherwise raising the key leaves
  // the floor as it is.
  if (before == floors_[piece / 64] && new_pieces_.get(piece)) refresh_floor(piece / 64);
}

// ---- Priorities ----

void PiecePicker::recompute_priorities(std::span<const LayoutFile> files) {
  // A piece's priority is the highest of the files touching it, and 0 means unwanted.
  std::vector<uint8_t> priority(piece_count_, 0);
  if (piece_length_ > 0) {
    for (const LayoutFile& f : files) {
      if (f.length == 0) continue;  // touches no piece
      // For example, offset 300 and length 500 with 256-byte pieces give pieces 1 through 799 /
      // 256 = 3.
      const uint64_t first64 = f.offset / piece_length_;
      if (first64 >= piece_count_) continue;
      const uint32_t first = static_cast<uint32_t>(first64);
      const uint32_t last =
          static_cast<uint32_t>(std::min<uint64_t>((f.offset + f.length - 1) / piece_length_, piece_count_ - 1));
      // Saved progress may carry any byte here; above high there is no class.
      const uint8_t fp = std::min<uint8_t>(f.priority, kPriorityHigh);
      for (uint32_t p = first; p <= last; ++p) priority[p] = std::max(priority[p], fp);
      if (fp > 0) {
        // A file's ends first: players and archive tools look there.
        const uint8_t edge = static_cast<uint8_t>(fp + 1);
        priority[first] = std::max(priority[first], edge);
        priority[last] = std::max(priority[last], edge);
      }
    }
  }
  Bitfield in_progress(piece_count_);
  for (const Partial& p : partials_) in_progress.set(p.piece);
  skipped_count_ = 0;
  skipped_bytes_ = 0;
  for (uint32_t p = 0; p < piece_count_; ++p) {
    const bool present = have_.get(p), busy = in_progress.get(p);
    if (priority[p] > 0) {
      unwanted_.clear(p);
      // A piece wanted again that is absent and not in progress returns as new, so end-game no
      // longer holds.
      if (!interesting_.get(p) && !new_pieces_.get(p) && !present && !busy) {
        end_game_ = false;
        new_pieces_.set(p);
        set_interesting(p);
      }
      keys_[p] = with_class(keys_[p], 16u - priority[p]);
    } else {
      unwanted_.set(p);
      // Unwanted pieces are never new. They count as skipped only while absent and not in
      // progress, matching leaves_absent.
      new_pieces_.clear(p);
      if (!present && !busy) {
        interesting_.clear(p);
        skipped_bytes_ += piece_size(p);
        ++skipped_count_;
      }
      keys_[p] = with_class(keys_[p], kClassSkipped);
    }
  }
  // Any class may have changed, so every floor is rebuilt.
  tighten_floors();
}

// ---- Choosing a new piece ----

std::optional<uint32_t> PiecePicker::pick_new_piece(const Bitfield& peer_have) {
  // While the torrent has almost nothing to share, any piece of the best
  // class will do: a rare piece takes longer to finish.
  const uint16_t mask = have_count_ < few_pieces_ ? kPickKeyClassMask : 0xFFFF;
  uint32_t best = std::numeric_limits<uint32_t>::max();
  candidates_.clear();
  for_each_set(
      peer_have, &new_pieces_, piece_count_,
      [&](uint32_t p) {
        // Only pieces the peer has and that are still new reach this point.
        const uint32_t k = keys_[p] & mask;
        if (k > best) return;
        if (k < best) {
          best = k;
          candidates_.clear();
        }
        candidates_.push_back(p);
      },
      // Nothing in a word whose floor lies above the best so far can win.
      [&](size_t word) { return static_cast<uint32_t>(floors_[word] & mask) > best; });
  if (candidates_.empty()) return std::nullopt;
  if (candidates_.size() == 1) return candidates_.front();
  // Ties within the best key are broken at random.
  return candidates_[random_below(static_cast<uint32_t>(candidates_.size()))];
}

// ---- Super-seeding ----

std::optional<uint32_t> PiecePicker::super_seed_choice(const Bitfield& peer_have, std::span<const uint32_t> offered) {
  // A sorted copy lets each piece be checked with a binary search.
  std::vector<uint32_t> taken(offered.begin(), offered.end());
  std::sort(taken.begin(), taken.end());
  uint32_t best = std::numeric_limits<uint32_t>::max();
  candidates_.clear();
  // Offers the piece we hold, and the peer lacks and was not offered, that the fewest peers have,
  // with ties broken at random.
  for_each_set(have_, nullptr, piece_count_, [&](uint32_t p) {
    if (peer_have.get(p) || std::binary_search(taken.begin(), taken.end(), p)) return;
    const uint32_t a = keys_[p] & kPickKeyAvailabilityMask;
    if (a > best) return;
    if (a < best) {
      best = a;
      candidates_.clear();
    }
    candidates_.push_back(p);
  });
  if (candidates_.empty()) return std::nullopt;
  return candidates_[random_below(static_cast<uint32_t>(candidates_.size()))];
}

// ---- Display ----

std::vector<uint8_t> PiecePicker::availability_summary() const {
  std::vector<uint8_t> out(piece_count_);
  for (uint32_t p = 0; p < piece_count_; ++p) {
    // Our own copy counts as one more, capped at 255 for the byte.
    const uint32_t a = (keys_[p] & kPickKeyAvailabilityMask) + (have_.get(p) ? 1 : 0);
    out[p] = static_cast<uint8_t>(std::min<uint32_t>(a, 255));
  }
  return out;
}

DistributedCopies PiecePicker::distributed_copies() const {
  return cx::distributed_copies(keys_, have_, kPickKeyAvailabilityMask);
}

}  // namespace cx
