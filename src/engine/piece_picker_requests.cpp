// Block requests: what to ask a peer for, end-game, and the life of a
// requested block until it is written or comes back.
#include <algorithm>

#include "engine/piece_picker.h"

namespace cx {

using namespace block_flag;

PickedBlock PiecePicker::picked(uint32_t piece, uint32_t block) const {
  return {piece, block, block * block_size_, block_length(piece, block)};
}

size_t PiecePicker::request_from(Partial& p, std::span<PickedBlock> out) {
  size_t n = 0;
  for (uint32_t b = 0; b < p.block_count() && n < out.size(); ++b) {
    if (p.flags[b] & kRequested) continue;
    p.flags[b] |= kRequested;
    out[n++] = picked(p.piece, b);
    // In end-game the piece stays interesting so that peers who have it
    // keep us interested in them.
    if (--p.unrequested == 0 && !end_game_) interesting_.clear(p.piece);
  }
  return n;
}

size_t PiecePicker::pick(const PickerPeer& peer, std::span<PickedBlock> out) {
  size_t n = 0;
  // Finishing pieces already started comes first: only whole pieces can be
  // checked and shared.
  while (n < out.size()) {
    Partial* best = nullptr;
    for (Partial& p : partials_) {
      if (p.unrequested == 0 || !peer.have.get(p.piece)) continue;
      if (!best || keys_[p.piece] < keys_[best->piece]) best = &p;
    }
    if (!best) break;
    n += request_from(*best, out.subspan(n));
  }
  if (end_game_) {
    // The caller's array bounds the answer: a connection asking for a single
    // request gets at most one.
    if (n < out.size() && end_game_request(peer, out[n])) ++n;
    return n;
  }
  while (n < out.size()) {
    const std::optional<uint32_t> piece = pick_new_piece(peer.have);
    if (!piece) break;
    n += request_from(start(*piece), out.subspan(n));
  }
  return n;
}

bool PiecePicker::end_game_request(const PickerPeer& peer, PickedBlock& out) {
  auto missing = [](const Partial& p, uint32_t b) { return p.contributors[b] == kNoContributor; };
  auto search = [&](Partial*& best, uint32_t& best_block) {
    best = nullptr;
    for (Partial& p : partials_) {
      if (!peer.have.get(p.piece)) continue;
      if (best && keys_[p.piece] >= keys_[best->piece]) continue;  // the first wins a tie
      for (uint32_t b = 0; b < p.block_count(); ++b) {
        if (missing(p, b) && !(p.flags[b] & kTaken)) {
          best = &p;
          best_block = b;
          break;
        }
      }
    }
  };
  Partial* best = nullptr;
  uint32_t block = 0;
  search(best, block);
  if (!best) {
    // Every missing block the peer could send is already doubled up. Free
    // one piece's marks so a slow first request can be raced once more.
    std::vector<Partial*> stuck;
    for (Partial& p : partials_) {
      if (!peer.have.get(p.piece)) continue;
      for (uint32_t b = 0; b < p.block_count(); ++b) {
        if (missing(p, b)) {
          stuck.push_back(&p);
          break;
        }
      }
    }
    if (stuck.empty()) return false;
    Partial& chosen = *stuck[stuck.size() == 1 ? 0 : random_below(static_cast<uint32_t>(stuck.size()))];
    for (uint8_t& f : chosen.flags) f &= static_cast<uint8_t>(~kTaken);
    search(best, block);
    if (!best) return false;
  }
  uint8_t& f = best->flags[block];
  if (!(f & kRequested)) {
    f |= kRequested;
    --best->unrequested;
  }
  f |= kEndGameRequested | kTaken;
  out = picked(best->piece, block);
  return true;
}

void PiecePicker::unrequest(Partial& p, uint32_t block) {
  end_game_ = false;
  if (!(p.flags[block] & kRequested)) return;
  p.flags[block] &= static_cast<uint8_t>(~kRequested);
  if (p.unrequested++ == 0) set_interesting(p.piece);
}

void PiecePicker::request_returned(uint32_t piece, uint32_t block, bool late) {
  Partial* p = partial_of(piece);
  if (!p || block >= p->block_count()) return;
  uint8_t& f = p->flags[block];
  // A block that already arrived, or was never asked for, has nothing to
  // give back.
  if (!(f & kRequested) || p->contributors[block] != kNoContributor) return;
  if (late) f |= kReturnedLate;
  if (f & kEndGameRequested) {
    const uint32_t others = mediator().requesters(piece, block);
    f &= static_cast<uint8_t>(~kTaken);
    if (others >= 2) return;
    f &= static_cast<uint8_t>(~kEndGameRequested);
    // The one remaining request is now an ordinary one.
    if (others == 1) return;
  }
  unrequest(*p, block);
}

ReceivedBlock PiecePicker::receive(Partial& p, uint32_t block, int32_t contributor) {
  // A received block's contributor must differ from "none", which marks a
  // block still missing.
  if (contributor < 0) contributor = kUnknownContributor;
  ReceivedBlock r;
  r.accepted = true;
  r.block = block;
  r.length = block_length(p.piece, block);
  r.write_offset = uint64_t{p.piece} * piece_length_ + uint64_t{block} * block_size_;
  bytes_held_ += r.length;
  p.contributors[block] = contributor;
  if (contributor >= 0) mediator().add_reference(contributor);
  uint8_t& f = p.flags[block];
  r.cancel_elsewhere = (f & kEndGameRequested) != 0;
  f &= static_cast<uint8_t>(~(kEndGameRequested | kTaken));
  return r;
}

ReceivedBlock PiecePicker::block_received(const PickerPeer& peer, uint32_t piece, uint32_t offset, uint32_t length) {
  Partial* p = partial_of(piece);
  if (!p || offset % block_size_ != 0) return {};
  const uint32_t block = offset / block_size_;
  if (block >= p->block_count() || length != block_length(piece, block)) return {};
  if (!(p->flags[block] & kRequested) || p->contributors[block] != kNoContributor) return {};
  return receive(*p, block, peer.record);
}

ReceivedBlock PiecePicker::accept_late_block(const PickerPeer& peer, uint32_t piece, uint32_t offset, uint32_t length) {
  Partial* p = partial_of(piece);
  if (!p || length != block_size_ || offset % block_size_ != 0) return {};
  const uint32_t block = offset / block_size_;
  if (block >= p->block_count() || block_length(piece, block) != block_size_) return {};
  uint8_t& f = p->flags[block];
  if (!(f & kReturnedLate) || p->contributors[block] != kNoContributor) return {};
  if (f & kRequested) {
    // Someone else is fetching it again: that request gets cancelled.
    f |= kEndGameRequested;
  } else {
    f |= kRequested;
    if (--p->unrequested == 0) interesting_.clear(piece);
  }
  return receive(*p, block, peer.record);
}

WriteOutcome PiecePicker::block_written(uint32_t piece, uint32_t block, bool ok) {
  Partial* p = partial_of(piece);
  if (!p || block >= p->block_count()) return WriteOutcome::kIgnored;
  const int32_t c = p->contributors[block];
  if (c == kNoContributor || (p->flags[block] & kWritten)) return WriteOutcome::kIgnored;
  if (!ok) {
    bytes_held_ -= std::min<uint64_t>(bytes_held_, block_length(piece, block));
    if (c >= 0) mediator().release_reference(c);
    p->contributors[block] = kNoContributor;
    unrequest(*p, block);
    return WriteOutcome::kReturned;
  }
  p->flags[block] |= kWritten;
  if (--p->unwritten > 0) return WriteOutcome::kWritten;
  interesting_.clear(piece);
  return WriteOutcome::kHashPiece;
}

bool PiecePicker::end_game_due() const {
  if (partials_.empty()) return false;
  for (const Partial& p : partials_) {
    if (p.unrequested > 0) return false;
  }
  return !new_pieces_.any();
}

void PiecePicker::enter_end_game() {
  end_game_ = true;
  for (const Partial& p : partials_) {
    if (p.unwritten == 0) continue;
    if (std::find(p.contributors.begin(), p.contributors.end(), kNoContributor) != p.contributors.end()) {
      set_interesting(p.piece);
    }
  }
  interest_changed_ = true;
}

}  // namespace cx
