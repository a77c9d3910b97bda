// The resolver's queue, cache and cancel rules, driven step by step on the
// test thread (run_one) with answers from a table.
#include "net/resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "net/resolver_fake_lookup.h"
#include "platform/clock.h"

namespace cx {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Packs four octets into one 32-bit address with the first octet in the top byte; for example
// ip(192, 0, 2, 10) is 0xC000020A.
constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

// One recorded result; the name is held as an owned string so the record does not depend on the
// result object after the callback returns.
struct Answer {
  const void* owner;
  uint32_t cookie;
  int error;
  std::string name;
  uint32_t address;
};

// Collects every callback it hands out.
struct Answers {
  std::vector<Answer> got;
  // The callback captures this, so the Answers object must outlive every request handed it;
  // lookup_now's local Answers relies on settle delivering before it returns.
  LookupCallback callback() {
    return [this](const LookupResult& r) {
      got.push_back({r.owner, r.cookie, r.error, std::string(r.name), r.address});
    };
  }
};

class ResolverTest : public ::testing::Test {
 protected:
  // Runs every queued lookup and delivers the answers.
  void settle() {
    // run_one returns true while it handled a queued request, so this drains the queue on the test
    // thread; only then does deliver_results hand the finished answers to their callbacks in one
    // batch.
    while (resolver.run_one()) {
    }
    resolver.deliver_results();
  }
  // One forward lookup through the queue, answered at once.
  uint32_t lookup_now(const std::string& name) {
    Answers a;
    resolver.resolve(name, 0, nullptr, 0, a.callback());
    settle();
    EXPECT_EQ(a.got.size(), 1u);
    // Returns 0 when no answer came, after the expectation above has already failed the test.
    return a.got.empty() ? 0 : a.got[0].address;
  }

  FakeNameLookup names;
  FakeClock clock;
  // Declared after names and clock, so both are built before the resolver that takes them.
  Resolver resolver{names, clock};
  // Shared collector for tests that need no callback of their own.
  Answers answers;
};

TEST_F(ResolverTest, ForwardAnswerCarriesCookieAndNameAndIsCachedForTheNextLookup) {
  names.add_name("tracker.example", {ip(192, 0, 2, 10)});
  int owner;
  resolver.resolve("tracker.example", 0, &owner, 6881, answers.callback());
  EXPECT_THAT(answers.got, IsEmpty());  // nothing before delivery
  settle();
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0].owner, &owner);
  EXPECT_EQ(answers.got[0].cookie, 6881u);
  EXPECT_EQ(answers.got[0].error, 0);
  EXPECT_EQ(answers.got[0].name, "tracker.example");
  EXPECT_EQ(answers.got[0].address, ip(192, 0, 2, 10));

  // The second lookup is answered from the cache before resolve returns.
  resolver.resolve("tracker.example", 0, &owner, 7, answers.callback());
  ASSERT_EQ(answers.got.size(), 2u);
  EXPECT_EQ(answers.got[1].cookie, 7u);
  EXPECT_EQ(answers.got[1].address, ip(192, 0, 2, 10));
  EXPECT_EQ(resolver.queued(), 0u);
  // names.calls() lists each query the table received; one entry shows the second answer never
  // reached the table.
  EXPECT_THAT(names.calls(), ElementsAre("tracker.example"));
}

TEST_F(ResolverTest, CacheIsCaseSensitiveExactMatch) {
  names.add_name("host.example", {ip(192, 0, 2, 1)});
  names.add_name("HOST.example", {ip(192, 0, 2, 2)});
  EXPECT_EQ(lookup_now("host.example"), ip(192, 0, 2, 1));
  EXPECT_EQ(lookup_now("HOST.example"), ip(192, 0, 2, 2));
  // Two calls: the differently cased name missed the cache entry of the first.
  EXPECT_EQ(names.calls().size(), 2u);
}

TEST_F(ResolverTest, FailureReportsErrorAndNameAndIsNotCached) {
  resolver.resolve("missing.example", 0, nullptr, 1, answers.callback());
  settle();
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0].error, kLookupHostNotFound);
  EXPECT_EQ(answers.got[0].name, "missing.example");
  EXPECT_EQ(answers.got[0].address, 0u);

  // The table now knows the name, and the second call count shows the earlier failure left no
  // cache entry behind.
  names.add_name("missing.example", {ip(192, 0, 2, 3)});
  EXPECT_EQ(lookup_now("missing.example"), ip(192, 0, 2, 3));
  EXPECT_EQ(names.calls().size(), 2u);
}

TEST_F(ResolverTest, ReverseLookupGivesTheHostNameOrTheError) {
  names.add_address(ip(198, 51, 100, 7), "peer7.example.de");
  resolver.resolve_address(ip(198, 51, 100, 7), 0, nullptr, 1, answers.callback());
  resolver.resolve_address(ip(198, 51, 100, 8), 0, nullptr, 2, answers.callback());
  settle();
  ASSERT_EQ(answers.got.size(), 2u);
  for (const Answer& a : answers.got) {
    // Both answers arrive in one delivery, so the cookie tells them apart instead of their order.
    if (a.cookie == 1) {
      EXPECT_EQ(a.error, 0);
      EXPECT_EQ(a.name, "peer7.example.de");
      EXPECT_EQ(a.address, ip(198, 51, 100, 7));
    } else {
      EXPECT_EQ(a.error, kLookupHostNotFound);
      EXPECT_EQ(a.name, "");
      EXPECT_EQ(a.address, ip(198, 51, 100, 8));
    }
  }
  // Reverse answers are never cached.
  resolver.resolve_address(ip(198, 51, 100, 7), 0, nullptr, 3, answers.callback());
  // The repeat stays queued rather than being answered inline as a forward cache hit would be.
  EXPECT_EQ(resolver.queued(), 1u);
}

TEST_F(ResolverTest, NormalRequestsOvertakeLowPriorityOnesNewestFirst) {
  for (const char* n : {"low1", "normal1", "low2", "normal2", "normal3"}) names.add_name(n, {ip(192, 0, 2, 1)});
  resolver.resolve("low1", Resolver::kLowPriority, nullptr, 0, answers.callback());
  resolver.resolve("normal1", 0, nullptr, 0, answers.callback());
  resolver.resolve("low2", Resolver::kLowPriority, nullptr, 0, answers.callback());
  resolver.resolve("normal2", 0, nullptr, 0, answers.callback());
  resolver.resolve_address(ip(192, 0, 2, 9), 0, nullptr, 0, answers.callback());
  settle();
  // Expected run order: normal requests newest first (the reverse lookup, then normal2, then
  // normal1), then the low-priority ones oldest first (low1, then low2).
  EXPECT_THAT(names.calls(), ElementsAre(FakeNameLookup::reverse_call_text(ip(192, 0, 2, 9)), "normal2", "normal1",
                                         "low1", "low2"));
  // Delivered in one pass, the most recently finished first.
  ASSERT_EQ(answers.got.size(), 5u);
  // low2 ran last, so it leads the batch; the reverse lookup ran first and comes last.
  EXPECT_EQ(answers.got[0].name, "low2");
  EXPECT_EQ(answers.got[4].name, "");  // the reverse lookup, which found no name
}

TEST_F(ResolverTest, FailedAddressesAreAvoidedUntilAllHaveFailed) {
  const uint32_t a = ip(192, 0, 2, 1), b = ip(192, 0, 2, 2), c = ip(192, 0, 2, 3);
  names.add_name("three.example", {a, b, c});
  lookup_now("three.example");
  // Every draw is a cache hit, answered inside resolve, so seen is complete when draw returns;
  // with 60 draws each usable address is expected to turn up.
  auto draw = [&](int n) {
    std::multiset<uint32_t> seen;
    for (int i = 0; i < n; ++i) {
      resolver.resolve("three.example", 0, nullptr, 0, [&](const LookupResult& r) { seen.insert(r.address); });
    }
    return seen;
  };

  std::multiset<uint32_t> seen = draw(60);
  EXPECT_GT(seen.count(a), 0u);
  EXPECT_GT(seen.count(b), 0u);
  EXPECT_GT(seen.count(c), 0u);

  // A false mark reports a failed address; later answers skip it while another address is
  // unmarked.
  resolver.mark(a, false);
  seen = draw(60);
  EXPECT_EQ(seen.count(a), 0u);
  EXPECT_GT(seen.count(b), 0u);
  EXPECT_GT(seen.count(c), 0u);

  resolver.mark(c, false);
  seen = draw(20);
  // With a and c marked, b is the only candidate, so all 20 draws give b.
  EXPECT_EQ(seen.count(b), 20u);

  // All three failed: the marks are dropped and every address is a candidate.
  resolver.mark(b, false);
  seen = draw(60);
  EXPECT_GT(seen.count(a), 0u);
  EXPECT_GT(seen.count(b), 0u);
  EXPECT_GT(seen.count(c), 0u);

  // A good report clears one mark.
  resolver.mark(a, false);
  resolver.mark(b, false);
  // a and b are marked, then a's good report clears only its own mark, leaving b excluded.
  resolver.mark(a, true);
  seen = draw(60);
  EXPECT_GT(seen.count(a), 0u);
  EXPECT_EQ(seen.count(b), 0u);
  // Every draw came from the cache: the table was queried once.
  EXPECT_EQ(names.calls().size(), 1u);
}

TEST_F(ResolverTest, OnlyTheFirstEightAddressesAreKept) {
  std::vector<uint32_t> many;
  // Twelve addresses offered; 200 cached lookups only ever return the first eight.
  for (uint32_t i = 1; i <= 12; ++i) many.push_back(ip(192, 0, 2, i));
  names.add_name("many.example", many);
  std::set<uint32_t> seen;
  for (int i = 0; i < 200; ++i) seen.insert(lookup_now("many.example"));
  EXPECT_EQ(seen, std::set<uint32_t>(many.begin(), many.begin() + 8));
}

TEST_F(ResolverTest, CacheEntriesExpireAfterAnHour) {
  names.add_name("tracker.example", {ip(192, 0, 2, 10)});
  lookup_now("tracker.example");
  // An age of exactly 3,600,000 ms is still served, so an entry expires only once it is older than
  // an hour.
  clock.advance_ms(3600 * 1000);
  lookup_now("tracker.example");  // exactly an hour old: still served
  EXPECT_EQ(names.calls().size(), 1u);
  clock.advance_ms(1000);
  lookup_now("tracker.example");  // 3,601 s: dropped and asked again
  EXPECT_EQ(names.calls().size(), 2u);
  lookup_now("tracker.example");  // and the new answer is cached
  EXPECT_EQ(names.calls().size(), 2u);
}

TEST_F(ResolverTest, NoCacheFlagLeavesNothingBehind) {
  // With kNoCache the answer is stored nowhere, so the identical second request waits in the
  // queue.
  names.add_name("3.2.1.10.zone.example", {ip(127, 0, 3, 72)});
  resolver.resolve("3.2.1.10.zone.example", Resolver::kNoCache, nullptr, 0, answers.callback());
  settle();
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0].address, ip(127, 0, 3, 72));
  resolver.resolve("3.2.1.10.zone.example", Resolver::kNoCache, nullptr, 0, answers.callback());
  EXPECT_EQ(resolver.queued(), 1u);
}

TEST_F(ResolverTest, CacheHoldsABoundedNumberOfNames) {
  // The loop runs from 0 to kMaxCacheEntries inclusive, one name more than the cache holds.
  for (size_t i = 0; i <= Resolver::kMaxCacheEntries; ++i) {
    const std::string n = "host" + std::to_string(i) + ".example";
    names.add_name(n, {ip(192, 0, 2, 1)});
    lookup_now(n);
  }
  const size_t calls = names.calls().size();
  lookup_now("host" + std::to_string(Resolver::kMaxCacheEntries) + ".example");  // newest: cached
  EXPECT_EQ(names.calls().size(), calls);
  // host0 was cached first, so it is the one evicted, costing a new table call.
  lookup_now("host0.example");  // oldest: pushed out
  EXPECT_EQ(names.calls().size(), calls + 1);
}

TEST_F(ResolverTest, NamesTheSystemCannotTakeFailWithoutALookup) {
  const std::string too_long(kMaxLookupNameLength + 1, 'a');
  // Twenty-six bytes keep the embedded NUL and the text after it.
  const std::string with_nul("evil.example\0.good.example", 26);
  for (const std::string& bad : {std::string(), too_long, with_nul, std::string("two words")}) {
    answers.got.clear();
    resolver.resolve(bad, 0, nullptr, 5, answers.callback());
    // Unlike a cache hit, the refusal still travels through delivery.
    EXPECT_THAT(answers.got, IsEmpty()) << "reported before resolve returned";
    settle();
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_EQ(answers.got[0].error, kLookupHostNotFound);
    EXPECT_EQ(answers.got[0].cookie, 5u);
  }
  EXPECT_THAT(names.calls(), IsEmpty());
}

TEST_F(ResolverTest, CancelSilencesQueuedAndFinishedRequestsOfThatOwnerOnly) {
  names.add_name("a.example", {ip(192, 0, 2, 1)});
  names.add_name("b.example", {ip(192, 0, 2, 2)});
  int gone, alive;
  resolver.resolve("a.example", 0, &gone, 0, answers.callback());
  // a.example is now finished and waits for delivery, so cancel has to drop a finished answer as
  // well as a queued request.
  resolver.run_one();  // finished, not yet delivered
  resolver.resolve("b.example", 0, &gone, 0, answers.callback());
  resolver.resolve("b.example", Resolver::kLowPriority, &alive, 1, answers.callback());
  // gone's queued b.example request leaves the queue, so only alive's remains.
  resolver.cancel(&gone);
  EXPECT_EQ(resolver.queued(), 1u);  // the cancelled request left the queue at once
  settle();
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0].owner, &alive);
  // b.example reached the table once, for alive's request only.
  EXPECT_THAT(names.calls(), ElementsAre("a.example", "b.example"));
}

// A lookup that runs a hook while "blocked" in the system call, so a test can
// act while a request is in progress.
class HookedLookup : public NameLookup {
 public:
  // Wraps another lookup and runs during just before each query, so a test can act while run_one
  // is inside the lookup.
  explicit HookedLookup(NameLookup& inner) : inner_(inner) {}
  std::function<void()> during;
  int forward(std::string_view name, std::vector<uint32_t>& addresses) override {
    if (during) during();
    return inner_.forward(name, addresses);
  }
  int reverse(uint32_t address, std::string& name) override {
    if (during) during();
    return inner_.reverse(address, name);
  }

 private:
  NameLookup& inner_;
};

TEST(ResolverCancel, LookupInProgressCompletesAndIsCachedButNotReported) {
  FakeNameLookup names;
  names.add_name("tracker.example", {ip(192, 0, 2, 10)});
  HookedLookup hooked(names);
  FakeClock clock;
  Resolver resolver(hooked, clock);
  Answers answers;
  int owner;
  // The cancel happens while the request is already running, not while it is queued.
  hooked.during = [&] { resolver.cancel(&owner); };
  resolver.resolve("tracker.example", 0, &owner, 0, answers.callback());
  ASSERT_TRUE(resolver.run_one());
  resolver.deliver_results();
  EXPECT_THAT(answers.got, IsEmpty());

  hooked.during = nullptr;
  resolver.resolve("tracker.example", 0, &owner, 0, answers.callback());
  // The cancelled lookup still filled the cache, so this answer comes inline and the table saw one
  // call.
  ASSERT_EQ(answers.got.size(), 1u);  // from the cache, at once
  EXPECT_EQ(answers.got[0].address, ip(192, 0, 2, 10));
  EXPECT_EQ(names.calls().size(), 1u);
}

TEST_F(ResolverTest, CallbackThatCancelsAnotherOwnerSilencesItsPendingResult) {
  names.add_name("a.example", {ip(192, 0, 2, 1)});
  names.add_name("b.example", {ip(192, 0, 2, 2)});
  int first, second;
  std::vector<const void*> order;
  // b finishes last, so it is delivered first; its callback ends `first`,
  // whose answer is in the same batch.
  resolver.resolve("a.example", 0, &first, 0, [&](const LookupResult& r) { order.push_back(r.owner); });
  resolver.run_one();
  resolver.resolve("b.example", 0, &second, 0, [&](const LookupResult& r) {
    order.push_back(r.owner);
    // Cancelling from inside a delivery callback drops first's answer, which is later in the same
    // batch, so order holds only second.
    resolver.cancel(&first);
  });
  resolver.run_one();
  resolver.deliver_results();
  EXPECT_THAT(order, ElementsAre(&second));
}

TEST_F(ResolverTest, CallbacksMaySubmitLookups) {
  names.add_name("a.example", {ip(192, 0, 2, 1)});
  names.add_name("b.example", {ip(192, 0, 2, 2)});
  resolver.resolve("a.example", 0, nullptr, 0, [&](const LookupResult&) {
    // The outer callback runs during delivery, after a.example was cached, so this nested request
    // is answered inline.
    resolver.resolve("a.example", 0, nullptr, 1, answers.callback());  // cache hit, runs at once
    resolver.resolve("b.example", 0, nullptr, 2, answers.callback());  // queued
  });
  settle();
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0].cookie, 1u);
  // The first settle ran only a.example; b.example was queued by the callback and needs a second
  // pass.
  settle();
  ASSERT_EQ(answers.got.size(), 2u);
  EXPECT_EQ(answers.got[1].address, ip(192, 0, 2, 2));
}

TEST_F(ResolverTest, FullQueueRefusesLowPriorityAndLetsNormalRequestsDisplaceThem) {
  // Fills the queue with low-priority reverse requests carrying cookies 0 to kMaxQueued - 1.
  for (size_t i = 0; i < Resolver::kMaxQueued; ++i) {
    resolver.resolve_address(ip(198, 51, 100, 1), Resolver::kLowPriority, nullptr, static_cast<uint32_t>(i),
                             answers.callback());
  }
  resolver.resolve_address(ip(198, 51, 100, 1), Resolver::kLowPriority, nullptr, 5000, answers.callback());
  resolver.resolve("tracker.example", 0, nullptr, 6000, answers.callback());
  // The normal request took a refused slot, so the queue length stays at its limit.
  EXPECT_EQ(resolver.queued(), Resolver::kMaxQueued);
  // Both refusals are reported through delivery, not inside resolve.
  resolver.deliver_results();
  // The new low-priority request, and the last queued one to make room for
  // the normal one, are refused at once.
  ASSERT_EQ(answers.got.size(), 2u);
  std::set<uint32_t> refused;
  for (const Answer& a : answers.got) {
    EXPECT_EQ(a.error, kLookupQueueFull);
    refused.insert(a.cookie);
  }
  EXPECT_EQ(refused, (std::set<uint32_t>{5000, static_cast<uint32_t>(Resolver::kMaxQueued - 1)}));
  // The displacing normal request is the first one run.
  EXPECT_TRUE(resolver.run_one());
  EXPECT_EQ(names.calls().front(), "tracker.example");
}

TEST_F(ResolverTest, FullQueueOfNormalRequestsRefusesTheNextOne) {
  // Identical requests each take a slot; the refusal below shows the queue filled.
  for (size_t i = 0; i < Resolver::kMaxQueued; ++i) resolver.resolve("x.example", 0, nullptr, 0, answers.callback());
  resolver.resolve("y.example", 0, nullptr, 1, answers.callback());
  resolver.deliver_results();
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(answers.got[0].cookie, 1u);
  EXPECT_EQ(answers.got[0].error, kLookupQueueFull);
  EXPECT_EQ(answers.got[0].name, "y.example");
}

TEST_F(ResolverTest, ServesTheSocketLayerThroughItsInterface) {
  names.add_name("peer.example", {ip(192, 0, 2, 7)});
  HostResolver& hosts = resolver;
  int owner, other;
  std::vector<std::pair<int, uint32_t>> got;
  // The socket-layer callback gets only the error code and the address.
  auto record = [&](int error, uint32_t address) { got.emplace_back(error, address); };
  hosts.resolve_host("peer.example", &owner, record);
  hosts.resolve_host("nowhere.example", &owner, record);
  hosts.resolve_host("peer.example", &other, record);
  // cancel_host drops other's request; owner's two answers remain, in no asserted order.
  hosts.cancel_host(&other);
  while (resolver.run_one()) {
  }
  hosts.deliver_finished();
  EXPECT_THAT(got, UnorderedElementsAre(std::pair<int, uint32_t>{kLookupHostNotFound, 0},
                                        std::pair<int, uint32_t>{0, ip(192, 0, 2, 7)}));
}

}  // namespace
}  // namespace cx
