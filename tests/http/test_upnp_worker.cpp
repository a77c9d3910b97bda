// The port-mapping worker against a gateway faked in memory: which external
// port it picks, what it removes, the status text, and the control that
// starts workers, never runs two at once and never waits for a gateway
// past its bound.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "http/upnp_worker.h"
#include "platform/net_errors.h"
#include "platform/route_check.h"

namespace cx {
namespace {

using Clock = std::chrono::steady_clock;

struct Mapping {
  uint16_t internal = 0;
  std::string client;
  std::string description;
  bool operator==(const Mapping&) const = default;
};

// What the fake gateway holds; shared with the test, which may look after
// the worker has let go of its gateway object.
struct GatewayState {
  std::mutex mutex;
  std::condition_variable released;
  bool present = true;
  bool hold_discovery = false;  // discovery waits until the test lets go
  bool add_fails = false;
  int discover_error = 0;  // with present false: discovery could not even ask
  std::string local = "192.168.1.20";
  std::set<uint16_t> taken_by_others;
  std::map<uint16_t, Mapping> mappings;
  std::vector<std::string> calls;

  void release() {
    std::lock_guard<std::mutex> hold(mutex);
    hold_discovery = false;
    released.notify_all();
  }
};

class FakeGateway final : public UpnpGateway {
 public:
  explicit FakeGateway(std::shared_ptr<GatewayState> s) : s_(std::move(s)) {}
  bool discover() override {
    std::unique_lock<std::mutex> hold(s_->mutex);
    s_->released.wait(hold, [&] { return !s_->hold_discovery; });
    s_->calls.push_back("discover");
    return s_->present;
  }
  int discover_error() const override {
    std::lock_guard<std::mutex> hold(s_->mutex);
    return s_->discover_error;
  }
  std::string local_address() override {
    std::lock_guard<std::mutex> hold(s_->mutex);
    return s_->local;
  }
  GatewayPort query_tcp(uint16_t p) override {
    std::lock_guard<std::mutex> hold(s_->mutex);
    s_->calls.push_back("query " + std::to_string(p));
    return s_->taken_by_others.count(p) || s_->mappings.count(p) ? GatewayPort::kTaken : GatewayPort::kFree;
  }
  bool add_tcp(uint16_t ext, uint16_t internal, const std::string& client, const std::string& desc) override {
    std::lock_guard<std::mutex> hold(s_->mutex);
    s_->calls.push_back("add " + std::to_string(ext));
    if (s_->add_fails) return false;
    s_->mappings[ext] = Mapping{internal, client, desc};
    return true;
  }
  bool remove_tcp(uint16_t ext) override {
    std::lock_guard<std::mutex> hold(s_->mutex);
    s_->calls.push_back("remove " + std::to_string(ext));
    return s_->mappings.erase(ext) == 1;
  }

 private:
  std::shared_ptr<GatewayState> s_;
};

Clock::time_point later() { return Clock::now() + std::chrono::seconds(60); }

class UpnpWorkerTest : public ::testing::Test {
 protected:
  uint16_t map(uint32_t bind_ip, uint16_t port, uint16_t mapped, Clock::time_point deadline = later()) {
    FakeGateway g(state);
    return upnp_map_port(g, bind_ip, port, mapped, deadline);
  }
  std::shared_ptr<GatewayState> state = std::make_shared<GatewayState>();
};

TEST_F(UpnpWorkerTest, FirstFreePortAtOrAboveTheListeningPort) {
  state->taken_by_others = {6881};
  EXPECT_EQ(map(0, 6881, 0), 6882);
  EXPECT_EQ(state->mappings.at(6882), (Mapping{6881, "192.168.1.20", "Corvexia"}));
  // The configured bind address is the internal client when set.
  state->mappings.clear();
  EXPECT_EQ(map(0x0A000005, 6881, 0), 6882);
  EXPECT_EQ(state->mappings.at(6882).client, "10.0.0.5");
}

TEST_F(UpnpWorkerTest, OldMappingIsRemovedFirst) {
  state->mappings[6882] = Mapping{6881, "x", "Corvexia"};
  EXPECT_EQ(map(0, 7000, 6882), 7000);
  EXPECT_EQ(state->calls, (std::vector<std::string>{"discover", "remove 6882", "query 7000", "add 7000"}));
  // Port 0 only removes.
  EXPECT_EQ(map(0, 0, 7000), 0);
  EXPECT_TRUE(state->mappings.empty());
}

TEST_F(UpnpWorkerTest, NothingMappedWhenItCannotBe) {
  struct Case {
    const char* what;
    std::function<void(GatewayState&)> setup;
    uint16_t port;
    bool past_deadline;
  };
  const Case cases[] = {
      {"no gateway", [](GatewayState& s) { s.present = false; }, 6881, false},
      {"no local address", [](GatewayState& s) { s.local.clear(); }, 6881, false},
      {"add refused", [](GatewayState& s) { s.add_fails = true; }, 6881, false},
      {"all 256 taken",
       [](GatewayState& s) {
         for (int p = 6881; p < 6881 + 256; ++p) s.taken_by_others.insert(static_cast<uint16_t>(p));
       },
       6881, false},
      // Near the top the search ends at 65535 instead of wrapping to low ports.
      {"taken up to 65535",
       [](GatewayState& s) {
         for (int p = 65500; p <= 65535; ++p) s.taken_by_others.insert(static_cast<uint16_t>(p));
       },
       65500, false},
      {"probe time used up", [](GatewayState&) {}, 6881, true},
  };
  for (const Case& c : cases) {
    state = std::make_shared<GatewayState>();
    c.setup(*state);
    EXPECT_EQ(map(0, c.port, 0, c.past_deadline ? Clock::now() : later()), 0) << c.what;
    EXPECT_TRUE(state->mappings.empty()) << c.what;
    for (const std::string& call : state->calls) EXPECT_NE(call, "query 0") << c.what;
  }
}

TEST(UpnpStatus, Text) {
  EXPECT_EQ(upnp_status_text(true, 6882, false), u"UPnP(6882)");
  EXPECT_EQ(upnp_status_text(true, 6882, true), u"UPnP(6882) OK");
  EXPECT_EQ(upnp_status_text(false, 6882, true), u"");
  EXPECT_EQ(upnp_status_text(true, 0, true), u"");
}

class UpnpControlTest : public UpnpWorkerTest {
 protected:
  UpnpControl control{[s = state] { return std::make_unique<FakeGateway>(s); }};
  bool idle() { return control.wait_idle(Clock::now() + std::chrono::seconds(10)); }
};

TEST_F(UpnpControlTest, SettingOnMapsAndOffRemoves) {
  state->taken_by_others = {6881};
  control.refresh(false, 6881, 0);  // off from the start: nothing to do
  EXPECT_FALSE(control.busy());
  control.refresh(true, 6881, 0);
  ASSERT_TRUE(idle());
  EXPECT_EQ(control.mapped_port(), 6882);
  control.refresh(true, 6881, 0);  // unchanged: no new worker
  ASSERT_TRUE(idle());
  control.refresh(false, 6881, 0);
  ASSERT_TRUE(idle());
  EXPECT_EQ(control.mapped_port(), 0);
  EXPECT_TRUE(state->mappings.empty());
  EXPECT_EQ(std::count(state->calls.begin(), state->calls.end(), "remove 6882"), 1);
}

TEST_F(UpnpControlTest, ChangesWhileAWorkerRunsWaitForIt) {
  state->hold_discovery = true;
  control.refresh(true, 6881, 0);
  EXPECT_TRUE(control.busy());
  // Off and on again within the same second: no second worker.
  control.refresh(false, 6881, 0);
  control.refresh(true, 6881, 0);
  state->release();
  ASSERT_TRUE(idle());
  EXPECT_EQ(control.mapped_port(), 6881);
  EXPECT_EQ(std::count(state->calls.begin(), state->calls.end(), "discover"), 1);
  // Switched off while it ran: applied at the next refresh after it ended.
  state->hold_discovery = true;
  control.listen_changed();
  control.refresh(true, 7000, 0);
  control.refresh(false, 7000, 0);
  state->release();
  ASSERT_TRUE(idle());
  EXPECT_EQ(control.mapped_port(), 7000);
  control.refresh(false, 7000, 0);
  ASSERT_TRUE(idle());
  EXPECT_EQ(control.mapped_port(), 0);
  EXPECT_TRUE(state->mappings.empty());
}

TEST_F(UpnpControlTest, ExitRemovesTheMappingEvenOneMadeDuringTheExit) {
  control.refresh(true, 6881, 0);
  ASSERT_TRUE(idle());
  control.begin_exit(0);
  control.finish(Clock::now() + std::chrono::seconds(10));
  EXPECT_EQ(control.mapped_port(), 0);
  EXPECT_TRUE(state->mappings.empty());
  control.refresh(true, 6881, 0);  // no new mapping once exiting
  EXPECT_FALSE(control.busy());

  // A worker that was still mapping when the exit began.
  auto s2 = std::make_shared<GatewayState>();
  UpnpControl c2([s2] { return std::make_unique<FakeGateway>(s2); });
  s2->hold_discovery = true;
  c2.refresh(true, 6881, 0);
  c2.begin_exit(0);
  s2->release();
  c2.finish(Clock::now() + std::chrono::seconds(10));
  EXPECT_EQ(c2.mapped_port(), 0);
  EXPECT_TRUE(s2->mappings.empty());
}

TEST_F(UpnpControlTest, AGatewayThatHangsIsLeftBehindAtTheBound) {
  state->hold_discovery = true;
  control.refresh(true, 6881, 0);
  const auto begun = Clock::now();
  control.begin_exit(0);
  control.finish(begun + std::chrono::milliseconds(200));
  // Returned at the bound, not when the gateway answered.
  EXPECT_TRUE(control.busy());
  EXPECT_LT(Clock::now() - begun, std::chrono::seconds(5));
  // The worker holds only its own state: let it end.
  state->release();
  EXPECT_TRUE(idle());
}

// Without a network every worker fails the same way; the log hears of it
// once, and again only when the cause changes.
TEST_F(UpnpControlTest, ACauseThatStaysIsReportedOnce) {
  state->present = false;
  state->discover_error = kNetNetworkUnreachable;
  EXPECT_EQ(control.take_discover_error(), 0);
  std::vector<int> reported;
  for (int error : {kNetNetworkUnreachable, kNetNetworkUnreachable, 0, kNetNetworkUnreachable}) {
    state->discover_error = error;
    control.listen_changed();
    control.refresh(true, 6881, 0);
    ASSERT_TRUE(idle());
    reported.push_back(control.take_discover_error());
    reported.push_back(control.take_discover_error());
  }
  EXPECT_EQ(reported, (std::vector<int>{kNetNetworkUnreachable, 0, 0, 0, 0, 0, kNetNetworkUnreachable, 0}));
}

// The UPnP library writes a failed search raw to standard error; on a machine
// without a network (as in the tests' own namespace) nothing may reach the
// terminal, and the cause is known instead.
TEST(UpnpLibraryGateway, NoNetworkWritesNothingToStandardError) {
  if (udp_route_error(0xEFFFFFFA, 1900) == 0) GTEST_SKIP() << "this machine can reach the local network";
  std::fflush(stderr);
  char name[] = "/tmp/cx-stderr-XXXXXX";
  const int capture = ::mkstemp(name);
  ASSERT_GE(capture, 0);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(capture, STDERR_FILENO);
  auto gateway = make_library_gateway(200);
  const bool found = gateway->discover();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  const off_t written = ::lseek(capture, 0, SEEK_END);
  ::close(capture);
  ::unlink(name);
  EXPECT_FALSE(found);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(gateway->discover_error(), kNetNetworkUnreachable);
}

}  // namespace
}  // namespace cx
