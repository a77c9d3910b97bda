/*
 * Verifies SHA-1 against fixed digests through three routes: the one-shot sha1, the portable block
 * function via detail::sha1_with, and the incremental Sha1 object fed in uneven pieces.
 * random_bytes gives reproducible data from a seeded std::mt19937. Every split and length test
 * compares against a one-shot digest of the same bytes. When the CPU offers SHA extensions, the
 * x86 block function is checked against the portable one.
 */
#include "foundation/sha1.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace cx {
namespace {

struct KnownDigest {
  std::string input;
  // Expected digest as 40 lowercase hex characters, compared with sha1_hex output.
  const char* hex;
};

// FIPS 180-1 appendix vectors plus the two-block 896-bit one from FIPS 180-2.
std::vector<KnownDigest> known_digests() {
  return {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
       "qrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> bytes(n);
  // Only the low 8 bits of each 32-bit draw are kept.
  for (auto& b : bytes) b = static_cast<uint8_t>(gen());
  return bytes;
}

TEST(Sha1, KnownDigestsOneShotAndIncremental) {
  for (const auto& [input, hex] : known_digests()) {
    SCOPED_TRACE(input.size());
    EXPECT_EQ(sha1_hex(sha1(input)), hex);
    EXPECT_EQ(sha1_hex(detail::sha1_with(detail::sha1_blocks_portable, input.data(), input.size())),
              hex);

    Sha1 h;
    // The first 4096 bytes go in one byte at a time to exercise partial-block buffering; the cap
    // keeps the million-byte case from needing a million calls.
    for (char c : input.substr(0, 4096)) h.update(&c, 1);
    // min keeps substr's start within the string for inputs shorter than 4096, where the remainder
    // is empty.
    h.update(std::string_view(input).substr(std::min<size_t>(input.size(), 4096)));
    EXPECT_EQ(sha1_hex(h.final()), hex);
  }
}

TEST(Sha1, PaddingBoundaryLengths) {
  // 55 is the longest message whose length fits in its last block; 56..63
  // force an extra padding block.
  const std::pair<size_t, const char*> cases[] = {
      {55, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {56, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {63, "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {64, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {65, "11655326c708d70319be2610e8a57d9a5b959d3b"},
  };
  for (const auto& [length, hex] : cases) {
    SCOPED_TRACE(length);
    // 55 bytes plus the 0x80 marker and the 8 length bytes fill exactly 64, while 56 needs 65 and
    // spills into a second block.
    EXPECT_EQ(sha1_hex(sha1(std::string(length, 'a'))), hex);
  }
}

TEST(Sha1, SplitUpdatesMatchOneShot) {
  const std::vector<uint8_t> data = random_bytes(5000, 1);
  const Sha1Digest expected = sha1(data.data(), data.size());
  // Zero-length pieces and pieces of 63, 64 and 65 bytes place updates just before, on and just
  // after block boundaries.
  const std::vector<std::vector<size_t>> splits = {
      {1, 63, 64, 65, 127, 128, 129},
      {63, 1, 0, 64, 1000},
      {64, 64, 64},
      {65, 65, 65, 65},
      {0, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377},
      {4999},
  };
  for (const auto& pieces : splits) {
    Sha1 h;
    size_t pos = 0;
    // Repeat the pattern until the input runs out.
    for (size_t k = 0; pos < data.size(); ++k) {
      // The last piece is cut to what remains, so pos reaches exactly 5000 and the loop ends.
      const size_t n = std::min(pieces[k % pieces.size()], data.size() - pos);
      h.update(data.data() + pos, n);
      pos += n;
      // A pattern made only of zeros would never advance pos, and this bound turns that into a
      // failure instead of an endless loop.
      if (k > 100000) FAIL() << "split pattern makes no progress";
    }
    EXPECT_EQ(h.final(), expected);
  }
}

TEST(Sha1, ResetAllowsReuse) {
  Sha1 h;
  h.update("something else entirely");
  (void)h.final();
  // reset must return the object to its initial state so the earlier input has no effect on the
  // abc digest.
  h.reset();
  h.update("abc");
  EXPECT_EQ(sha1_hex(h.final()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1, CpuExtensionsAgreeWithPortable) {
  if (!detail::cpu_has_sha_extensions()) GTEST_SKIP() << "CPU has no SHA extensions";
  EXPECT_TRUE(sha1_uses_cpu_extensions());
  const std::vector<uint8_t> data = random_bytes(1000, 2);
  // Every length from 0 to 1000 covers empty input, partial final blocks and each padding
  // boundary.
  for (size_t length = 0; length <= data.size(); ++length) {
    SCOPED_TRACE(length);
    ASSERT_EQ(detail::sha1_with(detail::sha1_blocks_x86, data.data(), length),
              detail::sha1_with(detail::sha1_blocks_portable, data.data(), length));
  }
  // Many blocks in one call: the state must carry across blocks.
  const std::vector<uint8_t> big = random_bytes(64 * 1024 + 17, 3);
  EXPECT_EQ(detail::sha1_with(detail::sha1_blocks_x86, big.data(), big.size()),
            detail::sha1_with(detail::sha1_blocks_portable, big.data(), big.size()));
}

TEST(Sha1, HexIsLowerCaseAndFull) {
  Sha1Digest d{};
  d[0] = 0xAB;
  d[19] = 0x0F;
  // Each byte prints as two lowercase digits with leading zeros, so 0x0F becomes 0f and 20 bytes
  // give 40 characters.
  EXPECT_EQ(sha1_hex(d), "ab0000000000000000000000000000000000000f");
}

}  // namespace
}  // namespace cx
