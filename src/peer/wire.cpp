/*
 * Builds and checks the bytes of the peer wire protocol: the fixed handshake, message length
 * limits, per-id shape checks, and the framing and payloads of outgoing messages. Nothing here
 * keeps state.
 */
#include "peer/wire.h"

#include <algorithm>
#include <cstring>

#include "foundation/byte_order.h"

namespace cx {

std::string build_handshake(const InfoHash& info_hash, std::string_view peer_id) {
  std::string h(kHandshakeLength, '\0');
  std::memcpy(h.data(), kProtocolHeader.data(), kProtocolHeader.size());
  h[kReservedExtensionByte] = static_cast<char>(kExtensionBit);
  // Layout: 20-byte protocol string, reserved bytes at 20..27, info-hash at 28..47, peer id at
  // 48..67; a peer id shorter than 20 bytes leaves the rest zero.
  std::memcpy(h.data() + 28, info_hash.bytes.data(), 20);
  std::memcpy(h.data() + 48, peer_id.data(), std::min<size_t>(peer_id.size(), 20));
  return h;
}

std::optional<HandshakeHead> parse_handshake_head(std::string_view first48) {
  if (first48.size() < 48 || first48.substr(0, 20) != kProtocolHeader) return std::nullopt;
  HandshakeHead head;
  head.supports_extensions = (static_cast<uint8_t>(first48[kReservedExtensionByte]) & kExtensionBit) != 0;
  std::memcpy(head.info_hash.bytes.data(), first48.data() + 28, 20);
  return head;
}

uint32_t max_message_length(uint32_t piece_count) {
  // The largest of a full bitfield, a full block and an extended message: for 1000 pieces that is
  // max(126, 16393, 65536) = 65536.
  return std::max({(piece_count + 7) / 8 + 1, kBlockPayloadMax + 9, kExtendedMessageMax});
}

bool message_shape_ok(uint8_t id, uint32_t length, uint32_t piece_count, std::string_view payload) {
  switch (static_cast<MessageId>(id)) {
    case MessageId::kChoke:
    case MessageId::kUnchoke:
    case MessageId::kInterested:
    case MessageId::kNotInterested:
      return length == 1;
    case MessageId::kHave:
      // The size check guards the 4-byte read; an index at or past piece_count is refused.
      return length == 5 && payload.size() >= 4 && read_be32(payload.data()) < piece_count;
    case MessageId::kBitfield:
      return length == (piece_count + 7) / 8 + 1;
    case MessageId::kRequest:
    case MessageId::kCancel:
      return length == 13;
    // 9 counts the id byte, piece index and offset, so an empty block passes.
    case MessageId::kPiece:
      // A block is at most 16 KiB; more is not a block we could have asked for.
      return length >= 9 && length <= kBlockPayloadMax + 9;
    case MessageId::kExtended:
      return length >= 4 && length <= kExtendedMessageMax;
  }
  return false;
}

void append_message(std::string& out, MessageId id, std::string_view payload) {
  char head[5];
  // The length counts the id byte; a keep-alive is length 0 with no id.
  write_be32(head, static_cast<uint32_t>(payload.size() + 1));
  head[4] = static_cast<char>(id);
  out.append(head, 5);
  out.append(payload);
}

void append_keepalive(std::string& out) { out.append(4, '\0'); }

std::string have_payload(uint32_t piece) {
  std::string p(4, '\0');
  write_be32(p.data(), piece);
  return p;
}

std::string block_payload(uint32_t piece, uint32_t offset, uint32_t length) {
  std::string p(12, '\0');
  write_be32(p.data(), piece);
  write_be32(p.data() + 4, offset);
  write_be32(p.data() + 8, length);
  return p;
}

}  // namespace cx
