// A fixed-size set of piece bits, most significant bit first in each byte as
// the wire format has it.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace cx {

class Bitfield {
 public:
  Bitfield() = default;
  explicit Bitfield(uint32_t bits) : bits_(bits), bytes_((bits + 7) / 8, 0) {}

  uint32_t size() const { return bits_; }
  bool get(uint32_t i) const { return i < bits_ && (bytes_[i >> 3] >> (7 - (i & 7))) & 1; }
  void set(uint32_t i) { bytes_[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7)); }
  void clear(uint32_t i) { bytes_[i >> 3] &= static_cast<uint8_t>(~(0x80u >> (i & 7))); }
  void assign(uint32_t i, bool v) { v ? set(i) : clear(i); }
  void set_all() {
    for (uint32_t i = 0; i < bits_; ++i) set(i);
  }
  void clear_all() { std::fill(bytes_.begin(), bytes_.end(), 0); }
  uint32_t count() const {
    uint32_t n = 0;
    for (uint8_t b : bytes_) n += static_cast<uint32_t>(__builtin_popcount(b));
    return n;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  uint32_t bits_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace cx
