#include "foundation/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

namespace cx {
namespace {

TEST(Mt19937, ReferenceOutputForArraySeed) {
  const std::array<uint32_t, 4> key = {0x123, 0x234, 0x345, 0x456};
  Mt19937 mt;
  mt.init_by_array(key);
  const uint32_t expected[] = {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u};
  for (uint32_t v : expected) EXPECT_EQ(mt.next(), v);

  // The published output file lists 1000 numbers; its last one checks the
  // twist over several refills of the state array.
  for (int i = 5; i < 999; ++i) mt.next();
  EXPECT_EQ(mt.next(), 3460025646u);
}

TEST(Mt19937, DefaultSeedMatchesInitGenrand5489) {
  Mt19937 fresh;
  EXPECT_EQ(fresh.next(), 3499211612u);

  Mt19937 a;
  Mt19937 b;
  a.init_genrand(5489u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(a.next(), b.next());

  // The 10000th output for the default seed is the standard library's
  // conformance value for mt19937.
  Mt19937 c;
  uint32_t v = 0;
  for (int i = 0; i < 10000; ++i) v = c.next();
  EXPECT_EQ(v, 4123659995u);
}

TEST(Mt19937, KeyLongerThanStateAndEmptyKey) {
  std::vector<uint32_t> long_key(700);
  for (size_t i = 0; i < long_key.size(); ++i) long_key[i] = static_cast<uint32_t>(i * 2654435761u);
  Mt19937 a, b;
  a.init_by_array(long_key);
  b.init_by_array(long_key);
  long_key.back() ^= 1;  // the tail of a long key must matter
  Mt19937 c;
  c.init_by_array(long_key);
  const uint32_t first = a.next();
  EXPECT_EQ(first, b.next());
  EXPECT_NE(first, c.next());

  Mt19937 empty;
  empty.init_by_array({});
  EXPECT_NE(empty.next(), Mt19937().next());
}

TEST(ProcessRandom, SeedingRestartsTheSequence) {
  const std::array<uint32_t, 4> key = {0x123, 0x234, 0x345, 0x456};
  seed_random_with(key);
  EXPECT_EQ(random_u32(), 1067595299u);
  EXPECT_EQ(random_u32(), 955945823u);
  seed_random_with(key);
  EXPECT_EQ(random_u32(), 1067595299u);
}

TEST(ProcessRandom, ConcurrentCallersShareOneSequence) {
  // With the lock, two threads drawing together consume exactly the reference
  // sequence between them; without it they would duplicate or corrupt values.
  const std::array<uint32_t, 1> key = {42};
  Mt19937 reference;
  reference.init_by_array(key);
  std::vector<uint32_t> expected(20000);
  for (auto& v : expected) v = reference.next();

  seed_random_with(key);
  std::vector<uint32_t> got[2];
  std::thread t([&] {
    for (int i = 0; i < 10000; ++i) got[1].push_back(random_u32());
  });
  for (int i = 0; i < 10000; ++i) got[0].push_back(random_u32());
  t.join();

  std::vector<uint32_t> all = got[0];
  all.insert(all.end(), got[1].begin(), got[1].end());
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
}

}  // namespace
}  // namespace cx
