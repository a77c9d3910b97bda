/*
 * Implements the MT19937 generator and one process-wide instance guarded by a mutex. Seeding fills
 * all 624 state words and leaves the index at kN, so the first next() regenerates the whole array.
 * Each later next() then tempers one word until all of them are used.
 */
#include "foundation/random.h"

#include <mutex>

namespace cx {

void Mt19937::init_genrand(uint32_t seed) {
  mt_[0] = seed;
  for (mti_ = 1; mti_ < kN; ++mti_) {
    const uint32_t prev = mt_[mti_ - 1];
    mt_[mti_] = 1812433253u * (prev ^ (prev >> 30)) + static_cast<uint32_t>(mti_);
  }
}

void Mt19937::init_by_array(std::span<const uint32_t> key) {
  init_genrand(19650218u);
  int i = 1;
  size_t j = 0;
  const size_t key_length = key.size();
  // The published algorithm mixes max(N, key length) times; an empty key
  // still gets the N passes, with 0 standing in for the missing words.
  for (size_t k = key_length > static_cast<size_t>(kN) ? key_length : kN; k > 0; --k) {
    const uint32_t prev = mt_[i - 1];
    const uint32_t word = key_length > 0 ? key[j] : 0u;
    mt_[i] = (mt_[i] ^ ((prev ^ (prev >> 30)) * 1664525u)) + word + static_cast<uint32_t>(j);
    ++i;
    ++j;
    // i wraps to 1, not 0, because word 0 is refreshed from the last word on every wrap.
    if (i >= kN) {
      mt_[0] = mt_[kN - 1];
      i = 1;
    }
    if (j >= key_length) j = 0;
  }
  for (int k = kN - 1; k > 0; --k) {
    const uint32_t prev = mt_[i - 1];
    mt_[i] = (mt_[i] ^ ((prev ^ (prev >> 30)) * 1566083941u)) - static_cast<uint32_t>(i);
    ++i;
    if (i >= kN) {
      mt_[0] = mt_[kN - 1];
      i = 1;
    }
  }
  mt_[0] = 0x80000000u;  // guarantees a non-zero initial array
}

uint32_t Mt19937::next() {
  constexpr int kM = 397;
  constexpr uint32_t kMatrixA = 0x9908B0DFu;
  constexpr uint32_t kUpperMask = 0x80000000u;
  constexpr uint32_t kLowerMask = 0x7FFFFFFFu;
  const auto twist = [](uint32_t upper, uint32_t lower) {
    const uint32_t y = (upper & kUpperMask) | (lower & kLowerMask);
    return (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
  };

  if (mti_ >= kN) {
    // A count of kN + 1 marks a generator that was never seeded, which then takes the default seed
    // 5489.
    if (mti_ == kN + 1) init_genrand(5489u);
    int k = 0;
    for (; k < kN - kM; ++k) mt_[k] = mt_[k + kM] ^ twist(mt_[k], mt_[k + 1]);
    // Past kN - kM the partner index k + kM would run off the end, so k + kM - kN reads the front
    // words that are already regenerated.
    for (; k < kN - 1; ++k) mt_[k] = mt_[k + (kM - kN)] ^ twist(mt_[k], mt_[k + 1]);
    mt_[kN - 1] = mt_[kM - 1] ^ twist(mt_[kN - 1], mt_[0]);
    mti_ = 0;
  }

  // The shifts and masks temper the raw word to spread its bits.
  uint32_t y = mt_[mti_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

namespace {

struct ProcessGenerator {
  std::mutex mutex;
  Mt19937 generator;
};

ProcessGenerator& process_generator() {
  // Built on first use; C++ makes that initialization safe across threads.
  static ProcessGenerator instance;
  return instance;
}

}  // namespace

uint32_t random_u32() {
  ProcessGenerator& g = process_generator();
  std::lock_guard lock(g.mutex);
  return g.generator.next();
}

void seed_random_with(std::span<const uint32_t> key) {
  ProcessGenerator& g = process_generator();
  std::lock_guard lock(g.mutex);
  g.generator.init_by_array(key);
}

}  // namespace cx
