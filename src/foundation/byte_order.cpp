#include "foundation/byte_order.h"

#include <array>

namespace cx {
namespace {

constexpr std::array<uint8_t, 256> make_reversed_table() {
  std::array<uint8_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned r = 0;
    for (int bit = 0; bit < 8; ++bit) r |= ((v >> bit) & 1u) << (7 - bit);
    table[v] = static_cast<uint8_t>(r);
  }
  return table;
}

constexpr std::array<uint8_t, 256> kReversed = make_reversed_table();

}  // namespace

void bit_reverse_copy(uint8_t* out, const uint8_t* in, size_t length) {
  // Byte by byte, each read before its write, so out == in is safe.
  for (size_t i = 0; i < length; ++i) out[i] = kReversed[in[i]];
}

}  // namespace cx
