// The operating system's resolver, asked only about this machine: the tests
// run in a network namespace holding nothing but loopback, where /etc/hosts
// still answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "net/resolver.h"
#include "platform/clock.h"
#include "platform/dns.h"

namespace cx {
namespace {

using ::testing::Contains;

constexpr uint32_t kLoopback = 0x7F000001;

TEST(SystemNameLookup, ForwardFindsLoopbackForLocalhostAndParsesDottedText) {
  std::vector<uint32_t> addresses;
  // forward returns 0 on success and fills the vector; Contains is used because localhost may map
  // to several addresses.
  ASSERT_EQ(system_name_lookup().forward("localhost", addresses), 0);
  EXPECT_THAT(addresses, Contains(kLoopback));
  ASSERT_EQ(system_name_lookup().forward("127.0.0.1", addresses), 0);
  // Dotted text gives exactly one address, and the vector from the first call was replaced, not
  // appended to.
  EXPECT_EQ(addresses, std::vector<uint32_t>{kLoopback});
}

TEST(SystemNameLookup, ReverseOfLoopbackNamesAHostThatLeadsBack) {
  std::string name;
  // The reverse name is fed back to forward to check that it leads to loopback.
  ASSERT_EQ(system_name_lookup().reverse(kLoopback, name), 0);
  ASSERT_FALSE(name.empty());
  std::vector<uint32_t> addresses;
  ASSERT_EQ(system_name_lookup().forward(name, addresses), 0) << name;
  EXPECT_THAT(addresses, Contains(kLoopback));
}

TEST(SystemNameLookup, RefusesNamesItCannotPassOnWhole) {
  // Prefilled so the test can see that a refused name leaves the vector empty.
  std::vector<uint32_t> addresses{1};
  // With the NUL honoured this would be a lookup of "localhost".
  EXPECT_EQ(system_name_lookup().forward(std::string("localhost\0.example", 18), addresses), kLookupHostNotFound);
  EXPECT_TRUE(addresses.empty());
  EXPECT_EQ(system_name_lookup().forward("", addresses), kLookupHostNotFound);
  EXPECT_EQ(system_name_lookup().forward(std::string(kMaxLookupNameLength + 1, 'a'), addresses),
            kLookupHostNotFound);
}

TEST(SystemNameLookup, ResolverThreadResolvesLocalhost) {
  Resolver resolver(system_name_lookup(), system_clock());
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;
  // The hook runs on the resolver thread, so the flag is set under the mutex and the wait is
  // bounded at 20 seconds.
  resolver.set_result_ready_hook([&] {
    std::lock_guard lock(mutex);
    ready = true;
    cv.notify_all();
  });
  resolver.start();
  int error = -1;
  uint32_t address = 0;
  resolver.resolve("localhost", 0, nullptr, 0, [&](const LookupResult& r) {
    error = r.error;
    address = r.address;
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return ready; }));
  }
  resolver.deliver_results();
  EXPECT_EQ(error, 0);
  // Only the top octet is checked, since any 127.x.x.x address is loopback.
  EXPECT_EQ(address >> 24, 127u);
}

}  // namespace
}  // namespace cx
