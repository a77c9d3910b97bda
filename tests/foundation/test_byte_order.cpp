/*
 * Tests big-endian 16- and 32-bit reads and writes at unaligned addresses, and bit_reverse_copy,
 * which mirrors the bit order inside each byte.
 */
#include "foundation/byte_order.h"

#include <gtest/gtest.h>

#include <array>

namespace cx {
namespace {

TEST(ByteOrder, ReadsAndWritesBigEndian) {
  const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0xFF};
  EXPECT_EQ(read_be32(bytes), 0x12345678u);
  EXPECT_EQ(read_be32(bytes + 1), 0x345678FFu);  // unaligned
  EXPECT_EQ(read_be16(bytes), 0x1234u);
  EXPECT_EQ(read_be16(bytes + 3), 0x78FFu);

  uint8_t out[5] = {};
  write_be32(out + 1, 0xDEADBEEFu);
  EXPECT_EQ((std::array<uint8_t, 5>{out[0], out[1], out[2], out[3], out[4]}),
            (std::array<uint8_t, 5>{0x00, 0xDE, 0xAD, 0xBE, 0xEF}));
  // This writes over out[0] and out[1], so the DE written before becomes FE and the 32-bit read
  // from out+1 gives FEADBEEF.
  write_be16(out, 0xCAFE);
  EXPECT_EQ(read_be16(out), 0xCAFEu);
  EXPECT_EQ(read_be32(out + 1), 0xFEADBEEFu);
}

TEST(BitReverseCopy, ReversesEachByte) {
  // For example, 0x12 (00010010) reverses to 01001000, which is 0x48.
  const std::pair<uint8_t, uint8_t> cases[] = {
      {0x00, 0x00}, {0x01, 0x80}, {0x80, 0x01}, {0xF0, 0x0F},
      {0x12, 0x48}, {0xA5, 0xA5}, {0xC1, 0x83}, {0xFF, 0xFF},
  };
  for (const auto& [in, expected] : cases) {
    uint8_t out = 0;
    bit_reverse_copy(&out, &in, 1);
    EXPECT_EQ(out, expected) << int{in};
  }
}

TEST(BitReverseCopy, InPlaceAndInvolution) {
  std::array<uint8_t, 256> all;
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  std::array<uint8_t, 256> reversed{};
  bit_reverse_copy(reversed.data(), all.data(), all.size());
  for (int i = 0; i < 256; ++i) {
    // Bit k of the source is bit 7-k of the result.
    for (int k = 0; k < 8; ++k) ASSERT_EQ((i >> k) & 1, (reversed[i] >> (7 - k)) & 1) << i;
  }

  // Source and destination may be the same buffer, and reversing twice gives back the input.
  bit_reverse_copy(reversed.data(), reversed.data(), reversed.size());
  EXPECT_EQ(reversed, all);

  uint8_t untouched = 0x5A;
  // A count of zero writes nothing.
  bit_reverse_copy(&untouched, all.data(), 0);
  EXPECT_EQ(untouched, 0x5A);
}

}  // namespace
}  // namespace cx
