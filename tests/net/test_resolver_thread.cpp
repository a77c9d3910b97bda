// The resolver with its own thread: answers reach the network side only
// through deliver_results, and cancel holds against a lookup in progress.
// Waits are bounded condition waits, never sleeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "net/resolver.h"
#include "net/resolver_fake_lookup.h"
#include "platform/clock.h"

namespace cx {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

constexpr auto kWaitLimit = 10s;

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

// The fake clock is not meant to be read from two threads; the resolver
// thread stamps cache entries, so this one is.
class SharedClock final : public Clock {
 public:
  uint64_t monotonic_ms() const override { return ms_.load(); }
  int64_t unix_seconds() const override { return 1'600'000'000 + static_cast<int64_t>(ms_.load() / 1000); }

 private:
  std::atomic<uint64_t> ms_{0};
};

// A table lookup that can be held shut: a lookup entered while the gate is
// closed reports that it started and waits for the gate to open.
class GatedLookup final : public NameLookup {
 public:
  explicit GatedLookup(NameLookup& inner) : inner_(inner) {}

  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool wait_until_blocked() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [this] { return blocked_ > 0; });
  }

  int forward(std::string_view name, std::vector<uint32_t>& addresses) override {
    pass_gate();
    return inner_.forward(name, addresses);
  }
  int reverse(uint32_t address, std::string& name) override {
    pass_gate();
    return inner_.reverse(address, name);
  }

 private:
  void pass_gate() {
    std::unique_lock lock(mutex_);
    ++blocked_;
    changed_.notify_all();
    // Bounded so that a broken test fails instead of hanging the suite.
    changed_.wait_for(lock, kWaitLimit, [this] { return open_; });
    --blocked_;
  }

  NameLookup& inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int blocked_ = 0;
};

// Stands in for the network loop: wakes when the resolver says a result is
// ready and delivers on this thread. It must outlive the resolver, whose
// thread may be inside the hook until it is joined.
class NetworkSide {
 public:
  void attach(Resolver& resolver) {
    resolver_ = &resolver;
    resolver.set_result_ready_hook([this] {
      {
        std::lock_guard lock(mutex_);
        ++ready_;
      }
      ready_cv_.notify_all();
    });
  }
  // Delivers until `done` holds, waiting for the resolver between passes.
  template <typename Pred>
  bool deliver_until(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    for (;;) {
      resolver_->deliver_results();
      if (done()) return true;
      std::unique_lock lock(mutex_);
      if (!ready_cv_.wait_until(lock, deadline, [this] { return ready_ > 0; })) return false;
      ready_ = 0;
    }
  }

 private:
  Resolver* resolver_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  int ready_ = 0;
};

class ResolverThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    network.attach(resolver);
    names.add_name("tracker.example", {ip(192, 0, 2, 10)});
    names.add_name("other.example", {ip(192, 0, 2, 20)});
  }
  FakeNameLookup names;
  GatedLookup gated{names};
  SharedClock clock;
  NetworkSide network;
  Resolver resolver{gated, clock};
};

TEST_F(ResolverThreadTest, AnswersArriveOnlyThroughDelivery) {
  resolver.start();
  std::vector<uint32_t> got;
  resolver.resolve("tracker.example", 0, nullptr, 0, [&](const LookupResult& r) { got.push_back(r.address); });
  ASSERT_TRUE(network.deliver_until([&] { return !got.empty(); }));
  EXPECT_THAT(got, ElementsAre(ip(192, 0, 2, 10)));
}

TEST_F(ResolverThreadTest, CancelWhileRunningLeavesTheAnswerCachedAndUnreported) {
  resolver.start();
  gated.close();
  int owner;
  bool called = false;
  resolver.resolve("tracker.example", 0, &owner, 0, [&](const LookupResult&) { called = true; });
  ASSERT_TRUE(gated.wait_until_blocked());
  resolver.cancel(&owner);
  // Queued behind the cancelled one, so its answer means the first is done.
  bool second = false;
  resolver.resolve("other.example", Resolver::kLowPriority, nullptr, 0, [&](const LookupResult&) { second = true; });
  gated.open();
  ASSERT_TRUE(network.deliver_until([&] { return second; }));
  EXPECT_FALSE(called);

  uint32_t cached = 0;
  resolver.resolve("tracker.example", 0, &owner, 0, [&](const LookupResult& r) { cached = r.address; });
  EXPECT_EQ(cached, ip(192, 0, 2, 10));
  EXPECT_EQ(names.calls().size(), 2u);
}

TEST_F(ResolverThreadTest, RequestsQueuedDuringALookupAreServedByPriority) {
  resolver.start();
  gated.close();
  int done = 0;
  auto count = [&](const LookupResult&) { ++done; };
  resolver.resolve_address(ip(198, 51, 100, 1), Resolver::kLowPriority, nullptr, 0, count);
  ASSERT_TRUE(gated.wait_until_blocked());
  resolver.resolve_address(ip(198, 51, 100, 2), Resolver::kLowPriority, nullptr, 0, count);
  resolver.resolve("other.example", 0, nullptr, 0, count);
  resolver.resolve("tracker.example", 0, nullptr, 0, count);
  gated.open();
  ASSERT_TRUE(network.deliver_until([&] { return done == 4; }));
  EXPECT_THAT(names.calls(), ElementsAre(FakeNameLookup::reverse_call_text(ip(198, 51, 100, 1)), "tracker.example",
                                         "other.example", FakeNameLookup::reverse_call_text(ip(198, 51, 100, 2))));
}

// Submits, cancels, marks and delivers from this thread while the resolver
// thread works, so that a race shows up under the thread sanitizer.
TEST_F(ResolverThreadTest, ManyOwnersComingAndGoing) {
  resolver.start();
  constexpr int kOwners = 200;
  std::vector<int> owners(kOwners);
  std::vector<int> answered(kOwners, 0);
  int expected = 0;
  for (int i = 0; i < kOwners; ++i) {
    names.add_name("peer" + std::to_string(i) + ".example", {ip(10, 0, i / 256, i % 256)});
    const void* owner = &owners[i];
    auto record = [&answered, i](const LookupResult& r) {
      if (r.error == 0) ++answered[i];
    };
    resolver.resolve("peer" + std::to_string(i) + ".example", i % 3 ? 0 : Resolver::kLowPriority, owner, 0, record);
    resolver.resolve_address(ip(10, 0, 0, i % 256), Resolver::kLowPriority, owner, 0, record);
    if (i % 4 == 0) {
      resolver.cancel(owner);
    } else {
      ++expected;
    }
    resolver.mark(ip(10, 0, 0, i % 256), i % 2 == 0);
    resolver.deliver_results();
  }
  // A low-priority request queued now is served after everything above.
  names.add_name("last.example", {ip(192, 0, 2, 99)});
  bool last = false;
  resolver.resolve("last.example", Resolver::kLowPriority, nullptr, 0, [&](const LookupResult&) { last = true; });
  ASSERT_TRUE(network.deliver_until([&] { return last; }));
  int total = 0;
  for (int i = 0; i < kOwners; ++i) {
    EXPECT_EQ(answered[i], i % 4 == 0 ? 0 : 1) << i;
    total += answered[i];
  }
  EXPECT_EQ(total, expected);
}

}  // namespace
}  // namespace cx
