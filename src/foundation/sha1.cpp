/*
 * Computes SHA-1 either in one call or in pieces through Sha1's reset, update and final, and both
 * paths feed absorb and finish with the block function picked once per process. absorb buffers
 * partial 64-byte blocks in the caller's buffer, while whole blocks of input go straight to the
 * block function. finish appends the padding and bit length and reads out the five state words.
 * After final the state is spent, so reset must come before another message.
 */
#include "foundation/sha1.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "foundation/byte_order.h"

namespace cx {
namespace {

constexpr uint32_t kInitialState[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                       0xC3D2E1F0u};

// Chosen once; every later call is a load of the cached pointer.
detail::Sha1BlockFunction active_blocks() {
  // A function-local static is initialized once even when the first calls are concurrent.
  static const detail::Sha1BlockFunction chosen = detail::cpu_has_sha_extensions()
                                                      ? detail::sha1_blocks_x86
                                                      : detail::sha1_blocks_portable;
  return chosen;
}

// One round of the compression function. The caller rotates the roles of the
// five working variables instead of moving values between them, and the
// message schedule is kept in a 16-word ring rather than 80 words, which keeps
// it in registers and L1.
template <int I>
[[gnu::always_inline]] inline void round(uint32_t a, uint32_t& b, uint32_t c, uint32_t d,
                                         uint32_t& e, uint32_t (&w)[16], const uint8_t* block) {
  uint32_t word;
  if constexpr (I < 16) {
    word = read_be32(block + 4 * I);
  } else {
    // Slot I & 15 still holds word I - 16, the oldest of the four terms, until it is overwritten;
    // for I = 16 the terms are slots 13, 8, 2 and 0.
    word = std::rotl(w[(I - 3) & 15] ^ w[(I - 8) & 15] ^ w[(I - 14) & 15] ^ w[I & 15], 1);
  }
  w[I & 15] = word;

  uint32_t f;
  uint32_t k;
  if constexpr (I < 20) {
    // Takes c's bit where b has a one and d's bit where b has a zero.
    f = d ^ (b & (c ^ d));
    k = 0x5A827999u;
  } else if constexpr (I < 40) {
    f = b ^ c ^ d;
    k = 0x6ED9EBA1u;
  } else if constexpr (I < 60) {
    // Majority written as a sum of disjoint terms, which schedules better.
    f = (b & c) + (d & (b ^ c));
    k = 0x8F1BBCDCu;
  } else {
    f = b ^ c ^ d;
    k = 0xCA62C1D6u;
  }
  e += std::rotl(a, 5) + f + k + word;
  b = std::rotl(b, 30);
}

template <int I>
[[gnu::always_inline]] inline void five_rounds(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                               uint32_t& e, uint32_t (&w)[16],
                                               const uint8_t* block) {
  round<I + 0>(a, b, c, d, e, w, block);
  // Each call shifts the roles by one, so after five rounds a to e are back in their own places
  // and no values were copied.
  round<I + 1>(e, a, b, c, d, w, block);
  round<I + 2>(d, e, a, b, c, w, block);
  round<I + 3>(c, d, e, a, b, w, block);
  round<I + 4>(b, c, d, e, a, w, block);
}

// Feeds bytes through the 64-byte buffer, handing whole blocks of the input to
// the block function directly so large updates are never copied.
void absorb(detail::Sha1BlockFunction blocks, uint32_t state[5], uint8_t buffer[64], size_t& used,
            const uint8_t* p, size_t n) {
  if (n == 0) return;
  if (used > 0) {
    const size_t take = std::min(64 - used, n);
    std::memcpy(buffer + used, p, take);
    used += take;
    p += take;
    n -= take;
    // A buffer still short of 64 bytes means all of the input was taken.
    if (used < 64) return;
    blocks(state, buffer, 1);
    used = 0;
  }
  if (n >= 64) {
    blocks(state, p, n / 64);
    // With n = 200, three blocks are hashed in place and 8 bytes are left for the buffer.
    p += n & ~size_t{63};
    n &= 63;
  }
  if (n > 0) std::memcpy(buffer, p, n);
  used = n;
}

Sha1Digest finish(detail::Sha1BlockFunction blocks, uint32_t state[5], uint8_t buffer[64],
                  size_t used, uint64_t total_bytes) {
  // The length is in bits and wraps modulo 2^64, which is how SHA-1 encodes it.
  const uint64_t bits = total_bytes * 8;
  buffer[used++] = 0x80;
  // absorb never leaves 64 bytes buffered, so the 0x80 always fits; past 56 there is no room for
  // the 8-byte length, so 56 used bytes become 57 and need an extra block.
  if (used > 56) {
    std::memset(buffer + used, 0, 64 - used);
    blocks(state, buffer, 1);
    used = 0;
  }
  std::memset(buffer + used, 0, 56 - used);
  write_be32(buffer + 56, static_cast<uint32_t>(bits >> 32));
  write_be32(buffer + 60, static_cast<uint32_t>(bits));
  blocks(state, buffer, 1);

  Sha1Digest digest;
  for (int i = 0; i < 5; ++i) write_be32(digest.data() + 4 * i, state[i]);
  return digest;
}

}  // namespace

namespace detail {

void sha1_blocks_portable(uint32_t state[5], const uint8_t* data, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  uint32_t w[16];
  for (; blocks > 0; --blocks, data += 64) {
    // The block's result is added to its starting state.
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;
    five_rounds<0>(a, b, c, d, e, w, data);
    five_rounds<5>(a, b, c, d, e, w, data);
    five_rounds<10>(a, b, c, d, e, w, data);
    five_rounds<15>(a, b, c, d, e, w, data);
    five_rounds<20>(a, b, c, d, e, w, data);
    five_rounds<25>(a, b, c, d, e, w, data);
    five_rounds<30>(a, b, c, d, e, w, data);
    five_rounds<35>(a, b, c, d, e, w, data);
    five_rounds<40>(a, b, c, d, e, w, data);
    five_rounds<45>(a, b, c, d, e, w, data);
    five_rounds<50>(a, b, c, d, e, w, data);
    five_rounds<55>(a, b, c, d, e, w, data);
    five_rounds<60>(a, b, c, d, e, w, data);
    five_rounds<65>(a, b, c, d, e, w, data);
    five_rounds<70>(a, b, c, d, e, w, data);
    five_rounds<75>(a, b, c, d, e, w, data);
    a += a0;
    b += b0;
    c += c0;
    d += d0;
    e += e0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
  state[4] = e;
}

Sha1Digest sha1_with(Sha1BlockFunction blocks, const void* data, size_t length) {
  uint32_t state[5];
  std::memcpy(state, kInitialState, sizeof state);
  uint8_t buffer[64];
  size_t used = 0;
  absorb(blocks, state, buffer, used, static_cast<const uint8_t*>(data), length);
  return finish(blocks, state, buffer, used, length);
}

}  // namespace detail

void Sha1::reset() {
  std::memcpy(state_, kInitialState, sizeof state_);
  total_ = 0;
  used_ = 0;
}

void Sha1::update(const void* data, size_t length) {
  // total_ counts bytes across all updates for the length that finish appends.
  total_ += length;
  absorb(active_blocks(), state_, block_, used_, static_cast<const uint8_t*>(data), length);
}

Sha1Digest Sha1::final() { return finish(active_blocks(), state_, block_, used_, total_); }

Sha1Digest sha1(const void* data, size_t length) {
  return detail::sha1_with(active_blocks(), data, length);
}

// True only when the cached choice is the x86 function.
bool sha1_uses_cpu_extensions() { return active_blocks() == &detail::sha1_blocks_x86; }

std::string sha1_hex(const Sha1Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(d.size() * 2, '\0');
  for (size_t i = 0; i < d.size(); ++i) {
    // High nibble first, two characters per byte.
    out[2 * i] = kHex[d[i] >> 4];
    out[2 * i + 1] = kHex[d[i] & 15];
  }
  return out;
}

}  // namespace cx
