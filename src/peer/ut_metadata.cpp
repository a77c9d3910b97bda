/*
 * Implements the ut_metadata codec and the assembler that rebuilds an info dictionary from peers'
 * pieces. parse_metadata_message checks each dictionary field against the piece size and
 * kMaxMetadataSize before it fills the output. The assembler keeps one PeerState per peer and one
 * PieceState per piece of the size being tried. peer_size registers announced sizes, next_request
 * hands out pieces, and on_data fills the buffer until finish compares its SHA-1 with the
 * info-hash. A match bans the peers whose size was false; a mismatch bans every sender and starts
 * over, and take_metadata yields bytes only after a match.
 */
#include "peer/ut_metadata.h"

#include <algorithm>

#include "engine/metainfo.h"
#include "foundation/bvalue.h"
#include "foundation/sha1.h"

namespace cx {
namespace {

// Builds the bencoded dictionary shared by all three message kinds; total_size is added only when
// given, which only data payloads do.
std::string header(MetadataMessageType type, uint32_t piece, std::optional<uint32_t> total_size = std::nullopt) {
  BValue d = BValue::dict();
  d.insert("msg_type").set_integer(static_cast<int64_t>(type));
  d.insert("piece").set_integer(piece);
  if (total_size) d.insert("total_size").set_integer(*total_size);
  return bencode(d);
}

}  // namespace

const char* metadata_parse_error_text(MetadataParseError e) {
  switch (e) {
    case MetadataParseError::kOk: return "ok";
    case MetadataParseError::kUnknownType: return "unknown message type";
    case MetadataParseError::kNotDictionary: return "not a bencoded dictionary";
    case MetadataParseError::kBadType: return "msg_type missing or not a number";
    case MetadataParseError::kBadPiece: return "piece missing or out of range";
    case MetadataParseError::kBadTotalSize: return "total_size missing or out of range";
    case MetadataParseError::kTrailingBytes: return "bytes after the dictionary";
    case MetadataParseError::kPieceTooLong: return "piece data longer than 16 KiB";
  }
  return "unknown error";
}

MetadataParseError parse_metadata_message(std::string_view payload, MetadataMessage& out) {
  BValue d;
  const std::optional<size_t> used = bdecode(payload, d);
  // bdecode reports how many bytes the dictionary used; a payload it cannot decode, or one that is
  // not a dictionary, is kNotDictionary.
  if (!used || !d.is_dict()) return MetadataParseError::kNotDictionary;
  const BValue* type = d.find("msg_type");
  if (type == nullptr || !type->is_integer()) return MetadataParseError::kBadType;
  const int64_t t = type->as_integer();
  // Types past 2 get their own error, so the caller can tell a later message kind from a malformed
  // one.
  if (t < 0 || t > 2) return MetadataParseError::kUnknownType;
  const BValue* piece = d.find("piece");
  // piece must lie below 4 MiB / 16 KiB = 256, the piece count of the largest accepted dictionary.
  if (piece == nullptr || !piece->is_integer() || piece->as_integer() < 0 ||
      piece->as_integer() >= int64_t{kMaxMetadataSize / kMetadataPieceSize}) {
    return MetadataParseError::kBadPiece;
  }
  MetadataMessage m;
  m.type = static_cast<MetadataMessageType>(t);
  m.piece = static_cast<uint32_t>(piece->as_integer());
  // The bytes after the dictionary: the piece for data, and required to be empty for the other
  // kinds.
  const std::string_view rest = payload.substr(*used);
  if (m.type == MetadataMessageType::kData) {
    const BValue* total = d.find("total_size");
    // total_size must be 1 to kMaxMetadataSize; its agreement with the data length is checked
    // later, in on_data.
    if (total == nullptr || !total->is_integer() || total->as_integer() <= 0 ||
        total->as_integer() > int64_t{kMaxMetadataSize}) {
      return MetadataParseError::kBadTotalSize;
    }
    if (rest.size() > kMetadataPieceSize) return MetadataParseError::kPieceTooLong;
    m.total_size = total->as_integer();
    m.data = rest;
  } else if (!rest.empty()) {
    return MetadataParseError::kTrailingBytes;
  }
  // out is written only on success, so a failed parse leaves the caller's message untouched.
  out = m;
  return MetadataParseError::kOk;
}

std::string metadata_request_payload(uint32_t piece) { return header(MetadataMessageType::kRequest, piece); }
std::string metadata_reject_payload(uint32_t piece) { return header(MetadataMessageType::kReject, piece); }

std::string metadata_data_payload(uint32_t piece, uint32_t total_size, std::string_view data) {
  std::string out = header(MetadataMessageType::kData, piece, total_size);
  out += data;
  return out;
}

// Ceiling division: 40,000 bytes gives (40,000 + 16,383) / 16,384 = 3 pieces, and 0 bytes gives 0.
uint32_t metadata_piece_count(uint32_t total_size) {
  return (total_size + kMetadataPieceSize - 1) / kMetadataPieceSize;
}

uint32_t metadata_piece_length(uint32_t total_size, uint32_t piece) {
  // Computed in 64 bits so piece * 16 KiB cannot overflow; for 40,000 bytes piece 2 starts at
  // 32,768 and has 7,232 bytes, and piece 3 starts past the end and has 0.
  const uint64_t begin = uint64_t{piece} * kMetadataPieceSize;
  if (begin >= total_size) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(kMetadataPieceSize, total_size - begin));
}

std::string metadata_answer(const Metainfo& meta, uint32_t piece) {
  const size_t size = meta.info_size();
  // Without info bytes, or with a dictionary larger than peers accept, every request is rejected.
  if (!meta.has_info_bytes() || size > kMaxMetadataSize) return metadata_reject_payload(piece);
  const auto total = static_cast<uint32_t>(size);
  if (piece >= metadata_piece_count(total)) return metadata_reject_payload(piece);
  return metadata_data_payload(piece, total,
                               meta.info_slice(size_t{piece} * kMetadataPieceSize, metadata_piece_length(total, piece)));
}

// ---- Assembler ----

MetadataAssembler::PeerState& MetadataAssembler::state_of(Peer peer) {
  // Linear search; an unknown peer is appended with default state, so calling state_of registers
  // the peer.
  for (PeerState& p : peers_) {
    if (p.peer == peer) return p;
  }
  peers_.push_back(PeerState{peer});
  return peers_.back();
}

const MetadataAssembler::PeerState* MetadataAssembler::find(Peer peer) const {
  for (const PeerState& p : peers_) {
    if (p.peer == peer) return &p;
  }
  return nullptr;
}

void MetadataAssembler::adopt_size(uint32_t size) {
  // Switching size discards every piece collected so far: the piece table and a zero-filled buffer
  // of the new size are rebuilt.
  size_ = size;
  pieces_.assign(metadata_piece_count(size), PieceState{});
  buffer_.assign(size, '\0');
  received_ = 0;
}

MetadataAssembler::SizeVerdict MetadataAssembler::peer_size(Peer peer, int64_t metadata_size) {
  PeerState& p = state_of(peer);
  p.size = metadata_size;
  // The announced size is stored before it is checked, so an unusable size still registers the
  // peer, with a size may_ask refuses.
  if (metadata_size <= 0) return SizeVerdict::kInvalid;
  if (metadata_size > int64_t{kMaxMetadataSize}) return SizeVerdict::kTooLarge;
  if (complete_ || metadata_size == int64_t{size_}) return SizeVerdict::kAccepted;
  // The size being tried has nobody left to give it: this one is tried.
  const bool other_source = std::any_of(peers_.begin(), peers_.end(), [&](const PeerState& q) {
    return q.peer != peer && !q.banned && q.size == int64_t{size_};
  });
  // With no size fixed yet (size_ 0) the first valid size is adopted at once; otherwise a
  // different size is adopted only when no unbanned other peer announced the current one.
  if (size_ != 0 && other_source) return SizeVerdict::kDiffers;
  adopt_size(static_cast<uint32_t>(metadata_size));
  return SizeVerdict::kAccepted;
}

bool MetadataAssembler::may_ask(const PeerState& p, int64_t now) {
  return !p.banned && p.size > 0 && p.size <= int64_t{kMaxMetadataSize} && now >= p.rejected_until &&
         now >= p.quiet_until;
}

void MetadataAssembler::expire_requests(int64_t now) {
  for (PieceState& s : pieces_) {
    // Pieces already held, not asked, or asked less than kMetadataRequestTimeout ago are left
    // alone.
    if (s.have || !s.asked || now - s.asked_at < kMetadataRequestTimeout) continue;
    s.asked = false;
    // A peer that lets requests lapse is no source to wait for: while it is
    // quiet, sources of another size get their turn.
    for (PeerState& p : peers_) {
      // max keeps a longer quiet period that is already in force.
      if (p.peer == s.from) p.quiet_until = std::max(p.quiet_until, now + kMetadataRequestTimeout);
    }
  }
}

void MetadataAssembler::choose_size(int64_t now) {
  const auto source_of = [&](int64_t size) {
    return static_cast<size_t>(std::count_if(peers_.begin(), peers_.end(), [&](const PeerState& q) {
      return q.size == size && may_ask(q, now);
    }));
  };
  // The current size is kept while any askable source of it remains.
  if (size_ != 0 && source_of(size_) > 0) return;
  int64_t best = 0;
  size_t best_count = 0;
  for (const PeerState& p : peers_) {
    // Among the other sizes, the one announced by the most askable peers wins; on a tie the first
    // met in peers_ order stays, since only a strictly larger count replaces it.
    if (p.size == int64_t{size_} || !may_ask(p, now)) continue;
    if (const size_t n = source_of(p.size); n > best_count) {
      best = p.size;
      best_count = n;
    }
  }
  // If no other size has an askable source either, the current size stays.
  if (best_count > 0) adopt_size(static_cast<uint32_t>(best));
}

uint32_t MetadataAssembler::outstanding(Peer peer, int64_t now) const {
  uint32_t n = 0;
  for (const PieceState& s : pieces_) {
    // Lapsed requests are not counted, using the same timeout test as expire_requests.
    n += (!s.have && s.asked && s.from == peer && now - s.asked_at < kMetadataRequestTimeout) ? 1 : 0;
  }
  return n;
}

std::optional<uint32_t> MetadataAssembler::next_request(Peer peer, int64_t now) {
  if (complete_) return std::nullopt;
  // Expiry runs before the size choice, so peers made quiet here no longer count as sources of the
  // current size.
  expire_requests(now);
  choose_size(now);
  const PeerState* p = find(peer);
  // Only a known, askable peer of the current size with fewer than kMetadataRequestsPerPeer live
  // requests gets a piece.
  if (p == nullptr || !may_ask(*p, now) || p->size != int64_t{size_} ||
      outstanding(peer, now) >= kMetadataRequestsPerPeer) {
    return std::nullopt;
  }
  // The first piece that is neither held nor asked, in index order.
  for (uint32_t i = 0; i < pieces_.size(); ++i) {
    PieceState& s = pieces_[i];
    if (s.have || s.asked) continue;
    s.asked = true;
    s.from = peer;
    s.asked_at = now;
    return i;
  }
  return std::nullopt;
}

MetadataAssembler::DataResult MetadataAssembler::on_data(Peer peer, uint32_t piece, int64_t total_size,
                                                         std::string_view data) {
  // Data that arrives before any size is fixed, or after completion, counts as unrequested.
  if (complete_ || size_ == 0) return {DataOutcome::kUnrequested, {}};
  // Index, claimed total and exact length must all match the size being tried; with size_ 40,000,
  // piece 2 must carry exactly 7,232 bytes.
  if (piece >= pieces_.size() || total_size != int64_t{size_} || data.size() != metadata_piece_length(size_, piece)) {
    return {DataOutcome::kBadPiece, {}};
  }
  PieceState& s = pieces_[piece];
  // Only the peer it was asked of may fill a piece: nobody can slip bytes in
  // that the hash check would then blame on somebody else.
  if (s.have || !s.asked || s.from != peer) return {DataOutcome::kUnrequested, {}};
  s.have = true;
  // The piece lands at offset piece * 16 KiB; the length check above keeps it inside the buffer.
  std::copy(data.begin(), data.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(size_t{piece} * kMetadataPieceSize));
  ++received_;
  // received_ counts distinct pieces, because a piece already held is refused above, so reaching
  // the piece count means every piece is in.
  if (received_ < pieces_.size()) return {DataOutcome::kStored, {}};
  return finish();
}

MetadataAssembler::DataResult MetadataAssembler::finish() {
  if (sha1(buffer_) == info_hash_.bytes) {
    complete_ = true;
    // buffer_ is kept for take_metadata; only the piece table is cleared.
    pieces_.clear();
    // The true size is known now: whoever announced another one lied.
    DataResult r{DataOutcome::kComplete, {}};
    for (PeerState& p : peers_) {
      // Only peers that announced a usable size other than the verified one are banned and listed.
      if (p.banned || p.size <= 0 || p.size > int64_t{kMaxMetadataSize} || p.size == int64_t{size_}) continue;
      p.banned = true;
      r.suspects.push_back(p.peer);
    }
    return r;
  }
  DataResult r{DataOutcome::kHashMismatch, {}};
  // Every piece records its sender, so each distinct sender is listed once and then banned,
  // getting a fresh state if it had already left.
  for (const PieceState& s : pieces_) {
    if (std::find(r.suspects.begin(), r.suspects.end(), s.from) == r.suspects.end()) r.suspects.push_back(s.from);
  }
  for (Peer suspect : r.suspects) state_of(suspect).banned = true;
  // Start over; the size may have been the lie.
  size_ = 0;
  pieces_.clear();
  buffer_.clear();
  received_ = 0;
  return r;
}

void MetadataAssembler::on_reject(Peer peer, uint32_t piece, int64_t now) {
  // A reject backs off the peer whatever the piece, and frees the piece only when it was
  // outstanding from this peer.
  state_of(peer).rejected_until = now + kMetadataRejectBackoff;
  if (piece < pieces_.size() && pieces_[piece].asked && !pieces_[piece].have && pieces_[piece].from == peer) {
    pieces_[piece].asked = false;
  }
}

void MetadataAssembler::peer_gone(Peer peer) {
  for (PieceState& s : pieces_) {
    if (!s.have && s.asked && s.from == peer) s.asked = false;
  }
  // Banned peers keep their state, so a peer that returns under the same key stays banned; the
  // others are forgotten.
  std::erase_if(peers_, [&](const PeerState& p) { return p.peer == peer && !p.banned; });
}

std::string MetadataAssembler::take_metadata() {
  if (!complete_) return {};
  // Moves the buffer out, so a second call returns an empty string.
  return std::move(buffer_);
}

}  // namespace cx
