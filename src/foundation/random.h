// The MT19937 Mersenne Twister (32-bit reference algorithm). All ordinary
// randomness of the program comes from the process generator below; secrets
// come from the operating system instead (platform/random_seed.h).
#pragma once

#include <cstdint>
#include <span>

namespace cx {

class Mt19937 {
 public:
  Mt19937() { init_genrand(5489u); }
  void init_genrand(uint32_t seed);
  void init_by_array(std::span<const uint32_t> key);
  uint32_t next();

 private:
  static constexpr int kN = 624;
  uint32_t mt_[kN];
  int mti_ = kN + 1;
};

// The program's generator. Guarded by its own mutex, so the network and the
// user-interface threads may both call it.
uint32_t random_u32();
// Seeds the program's generator with init_by_array over `key`.
void seed_random_with(std::span<const uint32_t> key);

}  // namespace cx
