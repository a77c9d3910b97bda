// The SHA-1 block function on the x86 SHA extensions. Kept in its own file so
// that only these functions are compiled for the extra instruction sets; the
// rest of the program stays runnable on CPUs without them.
#include "foundation/sha1.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

#define CX_SHA_TARGET __attribute__((target("sha,sse4.1")))

namespace cx::detail {
namespace {

// Four rounds (group G of 20). `w` is a ring of the four message vectors in
// flight: group G consumes W[G]; from group 1 on it also advances the schedule
// of W[G+1] (msg2), W[G+2] (xor) and W[G+3] (msg1) by the one step that needs
// W[G], which hides the schedule's latency behind the round instructions.
// The two E registers alternate: one holds the E for this group, the other
// takes ABCD to produce the E of the next group.
template <int G>
[[gnu::always_inline]] CX_SHA_TARGET inline void four_rounds(__m128i& abcd, __m128i (&e)[2],
                                                            __m128i (&w)[4], const uint8_t* block,
                                                            __m128i byte_swap) {
  if constexpr (G < 4) {
    w[G] = _mm_shuffle_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * G)), byte_swap);
  }
  if constexpr (G == 0) {
    e[0] = _mm_add_epi32(e[0], w[0]);
  } else {
    e[G % 2] = _mm_sha1nexte_epu32(e[G % 2], w[G % 4]);
  }
  e[(G + 1) % 2] = abcd;
  if constexpr (G >= 3 && G <= 18) w[(G + 1) % 4] = _mm_sha1msg2_epu32(w[(G + 1) % 4], w[G % 4]);
  abcd = _mm_sha1rnds4_epu32(abcd, e[G % 2], G / 5);
  if constexpr (G >= 1 && G <= 16) w[(G + 3) % 4] = _mm_sha1msg1_epu32(w[(G + 3) % 4], w[G % 4]);
  if constexpr (G >= 2 && G <= 17) w[(G + 2) % 4] = _mm_xor_si128(w[(G + 2) % 4], w[G % 4]);
}

}  // namespace

CX_SHA_TARGET void sha1_blocks_x86(uint32_t state[5], const uint8_t* data, size_t blocks) {
  const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // The instructions want A in the highest lane and E alone in the highest
  // lane of its own register.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e_in = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abcd_saved = abcd;
    const __m128i e_saved = e_in;
    __m128i e[2] = {e_in, _mm_setzero_si128()};
    __m128i w[4];

    four_rounds<0>(abcd, e, w, data, byte_swap);
    four_rounds<1>(abcd, e, w, data, byte_swap);
    four_rounds<2>(abcd, e, w, data, byte_swap);
    four_rounds<3>(abcd, e, w, data, byte_swap);
    four_rounds<4>(abcd, e, w, data, byte_swap);
    four_rounds<5>(abcd, e, w, data, byte_swap);
    four_rounds<6>(abcd, e, w, data, byte_swap);
    four_rounds<7>(abcd, e, w, data, byte_swap);
    four_rounds<8>(abcd, e, w, data, byte_swap);
    four_rounds<9>(abcd, e, w, data, byte_swap);
    four_rounds<10>(abcd, e, w, data, byte_swap);
    four_rounds<11>(abcd, e, w, data, byte_swap);
    four_rounds<12>(abcd, e, w, data, byte_swap);
    four_rounds<13>(abcd, e, w, data, byte_swap);
    four_rounds<14>(abcd, e, w, data, byte_swap);
    four_rounds<15>(abcd, e, w, data, byte_swap);
    four_rounds<16>(abcd, e, w, data, byte_swap);
    four_rounds<17>(abcd, e, w, data, byte_swap);
    four_rounds<18>(abcd, e, w, data, byte_swap);
    four_rounds<19>(abcd, e, w, data, byte_swap);

    // e[0] now holds ABCD from before the last four rounds; nexte turns its A
    // into the new E and adds the saved one.
    e_in = _mm_sha1nexte_epu32(e[0], e_saved);
    abcd = _mm_add_epi32(abcd, abcd_saved);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e_in, 3));
}

bool cpu_has_sha_extensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool ssse3 = (ecx & bit_SSSE3) != 0;
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const bool sha = (ebx & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

}  // namespace cx::detail

#else

namespace cx::detail {

void sha1_blocks_x86(uint32_t state[5], const uint8_t* data, size_t blocks) {
  sha1_blocks_portable(state, data, blocks);
}

bool cpu_has_sha_extensions() { return false; }

}  // namespace cx::detail

#endif
