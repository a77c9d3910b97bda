// Big-endian accessors and the bit-reversed copy used for bitfields.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cx {

inline uint32_t read_be32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}
inline uint16_t read_be16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline void write_be32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v >> 24);
  b[1] = static_cast<uint8_t>(v >> 16);
  b[2] = static_cast<uint8_t>(v >> 8);
  b[3] = static_cast<uint8_t>(v);
}
inline void write_be16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v >> 8);
  b[1] = static_cast<uint8_t>(v);
}

// Copies `length` bytes with the order of the 8 bits of each byte reversed
// (bit 7 becomes bit 0). `out` and `in` may be the same.
void bit_reverse_copy(uint8_t* out, const uint8_t* in, size_t length);

}  // namespace cx
