// The peer wire format: the 68-byte handshake and the length-prefixed
// messages that follow it. Pure encoding and validation; the connection's
// state machine decides what to do with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/info_hash.h"

namespace cx {

inline constexpr size_t kHandshakeLength = 68;
inline constexpr std::string_view kProtocolHeader = "\x13" "BitTorrent protocol";
// Reserved byte 5 (offset 25 of the handshake), bit 0x10: the extension protocol.
inline constexpr size_t kReservedExtensionByte = 25;
inline constexpr uint8_t kExtensionBit = 0x10;

inline constexpr uint32_t kBlockPayloadMax = 16384;
// Extended messages carry bencoded dictionaries; anything larger is abuse.
inline constexpr uint32_t kExtendedMessageMax = 64 * 1024;

// Extended message ids (the byte after message id 20): 0 is the extension
// handshake; the others are the ids we offer in its "m" dictionary, which
// peers put on the messages they send us.
inline constexpr uint8_t kExtendedHandshake = 0;
inline constexpr uint8_t kOurUtPexId = 1;
inline constexpr uint8_t kOurUtMetadataId = 2;

enum class MessageId : uint8_t {
  kChoke = 0,
  kUnchoke = 1,
  kInterested = 2,
  kNotInterested = 3,
  kHave = 4,
  kBitfield = 5,
  kRequest = 6,
  kPiece = 7,
  kCancel = 8,
  kExtended = 20,
};

// Our handshake for a torrent.
std::string build_handshake(const InfoHash& info_hash, std::string_view peer_id);

struct HandshakeHead {
  bool supports_extensions = false;
  InfoHash info_hash;
};

// Checks the first 48 bytes of a peer's handshake (protocol string, reserved
// bits, info-hash). Nothing when the protocol string is wrong.
std::optional<HandshakeHead> parse_handshake_head(std::string_view first48);

// The longest message length (id and payload) a peer may announce for a
// torrent of `piece_count` pieces; longer lengths are refused before any
// byte of the body is buffered.
uint32_t max_message_length(uint32_t piece_count);

// Whether a message of this id and total length (id byte included) is well
// formed for a torrent of `piece_count` pieces; `payload` is the body after
// the id (have's piece index is checked against the count).
bool message_shape_ok(uint8_t id, uint32_t length, uint32_t piece_count, std::string_view payload);

// Appends one message: the 4-byte length, the id, the payload.
void append_message(std::string& out, MessageId id, std::string_view payload = {});
void append_keepalive(std::string& out);
// Payloads of have (index) and request/cancel (index, offset, length).
std::string have_payload(uint32_t piece);
std::string block_payload(uint32_t piece, uint32_t offset, uint32_t length);

}  // namespace cx
