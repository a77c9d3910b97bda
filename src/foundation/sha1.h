// SHA-1 (FIPS 180-1). Uses the CPU's SHA extensions when present, chosen once
// at run time; otherwise a portable implementation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cx {

using Sha1Digest = std::array<uint8_t, 20>;

class Sha1 {
 public:
  Sha1() { reset(); }
  void reset();
  void update(const void* data, size_t length);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Pads, writes the digest and leaves the object to be reset() before reuse.
  Sha1Digest final();

 private:
  uint32_t state_[5];
  uint64_t total_ = 0;
  uint8_t block_[64];
  size_t used_ = 0;
};

Sha1Digest sha1(const void* data, size_t length);
inline Sha1Digest sha1(std::string_view bytes) { return sha1(bytes.data(), bytes.size()); }

// True when the SHA extensions path was chosen.
bool sha1_uses_cpu_extensions();

// Lower-case hex of a digest (40 characters).
std::string sha1_hex(const Sha1Digest& d);

namespace detail {
// Processes `blocks` consecutive 64-byte blocks into `state`.
using Sha1BlockFunction = void (*)(uint32_t state[5], const uint8_t* data, size_t blocks);
void sha1_blocks_portable(uint32_t state[5], const uint8_t* data, size_t blocks);
// Only valid to call when cpu_has_sha_extensions(); on other architectures it
// is the portable code.
void sha1_blocks_x86(uint32_t state[5], const uint8_t* data, size_t blocks);
bool cpu_has_sha_extensions();
// One-shot digest through a given block function, so that tests and
// benchmarks can hold both paths side by side.
Sha1Digest sha1_with(Sha1BlockFunction blocks, const void* data, size_t length);
}  // namespace detail

}  // namespace cx
