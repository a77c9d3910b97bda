// The piece state of one torrent and the choice of blocks to request: which
// pieces are present, wanted, in progress or skipped, how many connected
// peers have each piece, and the block-by-block state of every piece in
// progress. Requests go highest priority first, then rarest, ties broken at
// random; a torrent with only a few pieces picks at random within the best
// priority so that it soon has something to share. When every missing block
// has been asked for, end-game lets a block be requested from several peers.
//
// The picker never touches data or sockets. It tells its owner what to do
// through return values (write this block there, hash this piece, cancel
// this block elsewhere, blame these peers) and asks the torrent's
// connections what it cannot know itself through a PickerMediator.
// Everything runs on the network thread under the engine lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/bitfield.h"
#include "engine/torrent_stats.h"
#include "storage/file_layout.h"

namespace cx {

inline constexpr uint32_t kDefaultBlockSize = 16384;
// Contributor of a block that holds no data yet.
inline constexpr int32_t kNoContributor = -1;
// Contributor of a block whose data is held but cannot be blamed on a peer:
// found written when the torrent was loaded, or delivered by a connection
// without a peer record.
inline constexpr int32_t kUnknownContributor = -2;
// Saved progress may name another block size; these bounds keep a damaged
// value from making a piece millions of blocks long.
inline constexpr uint32_t kMinBlockSize = 1024;
inline constexpr uint32_t kMaxBlockSize = 1u << 20;

// Per-block flags of a piece in progress.
namespace block_flag {
inline constexpr uint8_t kRequested = 0x01;
inline constexpr uint8_t kEndGameRequested = 0x02;
// No further end-game request for the block until the mark is released.
inline constexpr uint8_t kTaken = 0x04;
inline constexpr uint8_t kWritten = 0x08;
// A request for it came back after a choke or a time-out; the peer may still
// send it, and then it is taken gladly.
inline constexpr uint8_t kReturnedLate = 0x10;
}  // namespace block_flag

// A pick key: priority class in the top 4 bits, availability in the low 12.
// The smaller key is picked first.
inline constexpr uint16_t kPickKeyClassMask = 0xF000;
inline constexpr uint16_t kPickKeyAvailabilityMask = 0x0FFF;
inline constexpr uint16_t kPickKeyInitial = 0x8000;  // class 8, nobody has it
inline constexpr uint8_t kClassSkipped = 15;

// The picker's view of one connection; PeerConnection builds it from its
// own state for each call.
struct PickerPeer {
  // The pieces the peer announced, in our piece numbering. Its size is the
  // peer's business: bits past our piece count are ignored.
  const Bitfield& have;
  // The peer record credited with the blocks this connection delivers.
  int32_t record = kNoContributor;
};

// What the picker needs from the torrent's connections and peer records.
// The defaults describe a torrent without connections.
class PickerMediator {
 public:
  virtual ~PickerMediator() = default;
  // How many connections have this block outstanding right now. A
  // connection handing a request back has already forgotten it.
  virtual uint32_t requesters(uint32_t /*piece*/, uint32_t /*block*/) const { return 0; }
  // A peer record's reference count follows the blocks holding its data.
  virtual void add_reference(int32_t /*record*/) {}
  virtual void release_reference(int32_t /*record*/) {}
};

// One block for the peer-wire layer to request.
struct PickedBlock {
  uint32_t piece = 0;
  uint32_t block = 0;
  uint32_t offset = 0;  // within the piece
  uint32_t length = 0;
  bool operator==(const PickedBlock&) const = default;
};

// What to do with a block that arrived.
struct ReceivedBlock {
  bool accepted = false;  // false: nobody needs it; the bytes are wasted
  uint32_t block = 0;
  uint64_t write_offset = 0;  // in the torrent's byte space
  uint32_t length = 0;
  // It was requested in end-game: cancel it on every other connection that
  // still has it outstanding.
  bool cancel_elsewhere = false;
};

enum class WriteOutcome {
  kIgnored,    // no such unwritten block (the piece was dropped meanwhile)
  kWritten,
  kHashPiece,  // that was the piece's last block: hash it now
  kReturned,   // the write failed; the block is requestable again
};

class PiecePicker {
 public:
  // A piece being downloaded.
  struct Partial {
    uint32_t piece = 0;
    uint32_t unrequested = 0;  // blocks without the requested flag
    uint32_t unwritten = 0;
    std::vector<uint8_t> flags;         // block_flag bits, one byte per block
    std::vector<int32_t> contributors;  // peer record per block, kNoContributor until received
    uint32_t block_count() const { return static_cast<uint32_t>(flags.size()); }
  };

  // Every piece starts wanted at class 8 until recompute_priorities runs.
  PiecePicker(uint64_t total_size, uint32_t piece_length);

  // Borrowed; null for none.
  void set_mediator(PickerMediator* m) { mediator_ = m; }
  PickerMediator* mediator_or_null() const { return mediator_; }
  // Ties are broken with this source; the program's generator by default.
  void set_random_source(uint32_t (*source)()) { random_ = source; }
  // Below this many present pieces, new pieces are picked at random within
  // the best priority class, whatever their availability.
  void set_few_pieces_threshold(uint32_t pieces) { few_pieces_ = pieces; }
  uint32_t few_pieces_threshold() const { return few_pieces_; }
  // Only while nothing is in progress, and within the bounds above.
  bool set_block_size(uint32_t bytes);

  // Geometry.
  uint32_t piece_count() const { return piece_count_; }
  uint32_t piece_length() const { return piece_length_; }
  uint64_t total_size() const { return total_size_; }
  uint32_t block_size() const { return block_size_; }
  uint32_t piece_size(uint32_t piece) const;
  uint32_t block_count(uint32_t piece) const;
  uint32_t block_length(uint32_t piece, uint32_t block) const;

  // Piece state. The bitfields keep the wire's bit order, so the have set
  // goes out as our bitfield message unchanged and is compared with a
  // peer's set a word at a time.
  const Bitfield& have() const { return have_; }
  const Bitfield& interesting() const { return interesting_; }
  const Bitfield& new_pieces() const { return new_pieces_; }
  bool has_piece(uint32_t piece) const { return have_.get(piece); }
  bool is_interesting(uint32_t piece) const { return interesting_.get(piece); }
  uint32_t have_count() const { return have_count_; }
  uint32_t skipped_count() const { return skipped_count_; }
  uint64_t skipped_bytes() const { return skipped_bytes_; }
  // Bytes of verified pieces plus received blocks of pieces in progress.
  uint64_t bytes_held() const { return bytes_held_; }
  // Every wanted piece is present.
  bool complete() const { return have_count_ + skipped_count_ >= piece_count_; }
  uint16_t pick_key(uint32_t piece) const { return piece < piece_count_ ? keys_[piece] : 0; }
  uint32_t availability(uint32_t piece) const { return pick_key(piece) & kPickKeyAvailabilityMask; }
  uint8_t priority_class(uint32_t piece) const { return static_cast<uint8_t>(pick_key(piece) >> 12); }

  // Interest. A piece becoming interesting raises interest_changed, after
  // which the torrent re-evaluates its interest in every connection.
  void mark_interesting(uint32_t piece);
  void clear_interesting(uint32_t piece);
  bool interest_changed() const { return interest_changed_; }
  void clear_interest_changed() { interest_changed_ = false; }
  // Whether the peer has any piece we would request, and how many.
  bool wants_from(const Bitfield& peer_have) const { return interesting_.intersects(peer_have); }
  uint32_t interesting_count(const Bitfield& peer_have) const { return interesting_.count_common(peer_have); }

  // Presence, for verification and loading. `count_bytes` moves bytes held
  // too: a check finds data that was never counted, while a downloaded
  // piece was counted block by block. False when nothing changed.
  bool mark_present(uint32_t piece, bool count_bytes);
  bool clear_present(uint32_t piece, bool count_bytes);
  void mark_all_present();

  // Pieces in progress, in no particular order. A pointer into the list
  // lasts until the next call that adds or removes a piece in progress.
  const std::vector<Partial>& partials() const { return partials_; }
  const Partial* find_partial(uint32_t piece) const;
  // For loading saved progress: a piece that is neither present nor in
  // progress starts with every block unrequested and unwritten.
  const Partial* start_partial(uint32_t piece);
  // For loading saved progress: the block was found written. Refused for
  // the piece's last unwritten block, so that a piece is only ever completed
  // by a real write followed by a hash.
  bool restore_written_block(uint32_t piece, uint32_t block);
  // The piece's hash matched: it leaves the partial list and is present.
  bool piece_passed(uint32_t piece);
  // The piece's hash failed (or its hash job did): every block is fetched
  // again. Returns the peer records that contributed, each once, so the
  // caller can blame them; empty if the piece was not in progress.
  std::vector<int32_t> reset_partial(uint32_t piece);
  // Before a re-check: every piece in progress is forgotten.
  void drop_partial_pieces();

  // Availability of the connected peers' pieces.
  void add_availability(const Bitfield& peer_have);
  void remove_availability(const Bitfield& peer_have);
  void add_availability(uint32_t piece);  // a have message

  // File priorities (0 skip, 4 low, 8 normal, 12 high) give every piece its
  // class; pieces of files that became wanted are candidates again and
  // pieces that no wanted file touches are skipped.
  void recompute_priorities(std::span<const LayoutFile> files);

  // Up to out.size() requests for this peer: first blocks of pieces already
  // in progress, then (in end-game) one block somebody else is already
  // fetching, else new pieces.
  size_t pick(const PickerPeer& peer, std::span<PickedBlock> out);

  // A request that will not be answered. `late` when the peer choked us or
  // the request timed out (the block may still arrive), clear when the
  // connection ended.
  void request_returned(uint32_t piece, uint32_t block, bool late);
  // A block that answers one of the connection's requests.
  ReceivedBlock block_received(const PickerPeer& peer, uint32_t piece, uint32_t offset, uint32_t length);
  // A block that matches no outstanding request of the connection: taken
  // only when it was given back late and is still missing.
  ReceivedBlock accept_late_block(const PickerPeer& peer, uint32_t piece, uint32_t offset, uint32_t length);
  // Completion of the write of a received block.
  WriteOutcome block_written(uint32_t piece, uint32_t block, bool ok);

  // End-game.
  bool end_game() const { return end_game_; }
  // Every remaining wanted block is already requested.
  bool end_game_due() const;
  void enter_end_game();
  void leave_end_game() { end_game_ = false; }

  // Super-seeding: a piece to offer this peer, or none. `offered` holds the
  // pieces currently offered to the other connections.
  std::optional<uint32_t> super_seed_choice(const Bitfield& peer_have, std::span<const uint32_t> offered);

  // Display: per piece min(255, availability + 1 if we have it).
  std::vector<uint8_t> availability_summary() const;
  DistributedCopies distributed_copies() const;

 private:
  PickerMediator& mediator() const;
  Partial* partial_of(uint32_t piece);
  uint32_t random_below(uint32_t n) { return static_cast<uint32_t>((uint64_t{random_()} * n) >> 32); }
  void set_interesting(uint32_t piece);
  // A piece stops being present or in progress: wanted again, or skipped.
  void becomes_absent(uint32_t piece);
  // A piece becomes present or in progress: it no longer counts as skipped.
  void leaves_absent(uint32_t piece);
  Partial& start(uint32_t piece);
  void forget_partial(size_t index);
  void shift_availability(const Bitfield& peer, int delta);
  void refresh_floor(size_t word);
  void tighten_floors();
  void set_new(uint32_t piece);
  void clear_new(uint32_t piece);
  void release_block(Partial& p, uint32_t block);
  // Step 2 of a returned request: back to unrequested.
  void unrequest(Partial& p, uint32_t block);
  size_t request_from(Partial& p, std::span<PickedBlock> out);
  std::optional<uint32_t> pick_new_piece(const Bitfield& peer_have);
  bool end_game_request(const PickerPeer& peer, PickedBlock& out);
  ReceivedBlock receive(Partial& p, uint32_t block, int32_t contributor);
  PickedBlock picked(uint32_t piece, uint32_t block) const;

  uint64_t total_size_;
  uint32_t piece_length_;
  uint32_t piece_count_;
  uint32_t block_size_ = kDefaultBlockSize;
  uint32_t few_pieces_ = 4;

  Bitfield have_, interesting_, new_pieces_;
  Bitfield unwanted_;  // pieces of priority 0
  std::vector<uint16_t> keys_;
  // Per 64 pieces, the smallest key among the new-piece candidates there
  // (0xFFFF for none), so that the scan for a new piece skips words that
  // cannot hold the best. Kept exact: a word is recomputed when the piece
  // holding its floor stops being a candidate or has its key raised.
  std::vector<uint16_t> floors_;
  uint32_t have_count_ = 0;
  uint32_t skipped_count_ = 0;
  uint64_t skipped_bytes_ = 0;
  uint64_t bytes_held_ = 0;
  std::vector<Partial> partials_;
  bool end_game_ = false;
  bool interest_changed_ = false;

  PickerMediator* mediator_ = nullptr;
  uint32_t (*random_)();
  std::vector<uint32_t> candidates_;  // scratch of the new-piece scan
};

}  // namespace cx
