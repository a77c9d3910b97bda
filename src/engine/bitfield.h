// A fixed-size set of piece bits, most significant bit first in each byte as
// the wire format has it.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <span>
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

  // A set of `bits` taken from received bytes: missing bytes count as zero,
  // surplus bytes and the spare bits of the last byte are dropped, so the
  // result never claims a piece past the end.
  static Bitfield from_bytes(uint32_t bits, std::span<const uint8_t> bytes) {
    Bitfield b(bits);
    std::copy_n(bytes.begin(), std::min(bytes.size(), b.bytes_.size()), b.bytes_.begin());
    if (bits & 7) b.bytes_.back() &= static_cast<uint8_t>(0xFF00u >> (bits & 7));
    return b;
  }
  bool any() const {
    return std::any_of(bytes_.begin(), bytes_.end(), [](uint8_t b) { return b != 0; });
  }
  // Over the bytes both sets have; a shorter set has no bits past its end.
  bool intersects(const Bitfield& other) const {
    const size_t n = std::min(bytes_.size(), other.bytes_.size());
    for (size_t i = 0; i < n; ++i) {
      if (bytes_[i] & other.bytes_[i]) return true;
    }
    return false;
  }
  uint32_t count_common(const Bitfield& other) const {
    const size_t n = std::min(bytes_.size(), other.bytes_.size());
    uint32_t c = 0;
    for (size_t i = 0; i < n; ++i) c += static_cast<uint32_t>(__builtin_popcount(bytes_[i] & other.bytes_[i]));
    return c;
  }

 private:
  uint32_t bits_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace cx
