/*
 * Checks the peer wire helpers. build_handshake is tested against parse_handshake_head, which
 * reads the first 48 bytes. message_shape_ok judges each message id's length and payload against
 * the torrent's piece count, and max_message_length bounds lengths by the bitfield's size.
 * append_message and append_keepalive frame each message with a length prefix ahead of the id.
 */
#include "peer/wire.h"

#include <gtest/gtest.h>

#include "foundation/byte_order.h"

namespace cx {
namespace {

TEST(Wire, HandshakeRoundTrip) {
  InfoHash h;
  // Each position holds a different byte, so a shifted or reordered info hash in the parse would
  // fail the equality check.
  for (int i = 0; i < 20; ++i) h.bytes[i] = static_cast<uint8_t>(i * 7);
  std::string hs = build_handshake(h, "-CX131B-abcdefghijkl");
  ASSERT_EQ(hs.size(), kHandshakeLength);
  EXPECT_EQ(hs.substr(0, 20), kProtocolHeader);
  EXPECT_EQ(std::string(hs.data() + 20, 8), std::string("\0\0\0\0\0\x10\0\0", 8));
  EXPECT_EQ(hs.substr(48), "-CX131B-abcdefghijkl");
  // The first 48 bytes are the protocol header, the reserved bytes and the info hash; the peer id
  // begins at offset 48.
  auto head = parse_handshake_head(hs.substr(0, 48));
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->supports_extensions);
  EXPECT_EQ(head->info_hash, h);

  // Other reserved bits are ignored; only the protocol string is checked.
  hs[20] = '\xff';
  // With every bit of byte 20 set and the extension byte cleared, the parse still succeeds but
  // reports no extension support.
  hs[kReservedExtensionByte] = 0;
  head = parse_handshake_head(hs.substr(0, 48));
  ASSERT_TRUE(head);
  EXPECT_FALSE(head->supports_extensions);
  hs[1] = 'b';
  EXPECT_FALSE(parse_handshake_head(hs.substr(0, 48)));
  EXPECT_FALSE(parse_handshake_head("short"));
}

TEST(Wire, MessageShapes) {
  // 100 pieces need ceil(100/8) = 13 bitfield bytes, so a valid bitfield message has length 14
  // once the id byte is counted.
  const uint32_t pieces = 100;  // bitfield of 13 bytes
  struct {
    uint8_t id;
    uint32_t length;
    std::string payload;
    bool ok;
  } cases[] = {
      {0, 1, "", true},          {0, 2, "x", false},        {3, 1, "", true},
      {4, 5, have_payload(99), true}, {4, 5, have_payload(100), false}, {4, 6, have_payload(1) + "x", false},
      {5, 14, std::string(13, '\xff'), true},  // spare bits are cleared by the receiver, not refused
      {5, 13, std::string(12, '\0'), false},   {6, 13, block_payload(1, 0, 16384), true},
      {6, 12, "", false},        {7, 9, block_payload(0, 0, 0).substr(0, 8), true},
      {7, 8, "", false},         {7, 16384 + 9, "", true},  {7, 16384 + 10, "", false},
      {8, 13, "", true},         {20, 3, "", false},        {20, 4, "", true},
      {20, 64 * 1024 + 1, "", false}, {9, 3, "", false},   {255, 1, "", false},
  };
  for (const auto& c : cases) {
    // Each case's length counts the id byte plus the payload; for example, have with index 99
    // passes, while index 100 equals the piece count and is refused.
    EXPECT_EQ(message_shape_ok(c.id, c.length, pieces, c.payload), c.ok) << int(c.id) << " len " << c.length;
  }
}

TEST(Wire, LengthBoundFollowsTheBitfield) {
  EXPECT_EQ(max_message_length(100), 64u * 1024);
  EXPECT_EQ(max_message_length(65535), 64u * 1024);  // 8193 bytes of bitfield
  // For a million pieces the 125,000-byte bitfield plus its id byte is 125,001, which exceeds the
  // 64 KiB floor that small torrents get.
  EXPECT_EQ(max_message_length(1'000'000), 125'001u);
}

TEST(Wire, Encoding) {
  std::string out;
  append_message(out, MessageId::kHave, have_payload(0x01020304));
  append_keepalive(out);
  append_message(out, MessageId::kInterested);
  EXPECT_EQ(out, std::string("\0\0\0\x05\x04\x01\x02\x03\x04" "\0\0\0\0" "\0\0\0\x01\x02", 18));
  std::string req = block_payload(7, 16384, 16384);
  EXPECT_EQ(read_be32(req.data()), 7u);
  EXPECT_EQ(read_be32(req.data() + 4), 16384u);
  EXPECT_EQ(read_be32(req.data() + 8), 16384u);
}

}  // namespace
}  // namespace cx
