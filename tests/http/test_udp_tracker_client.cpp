// The UDP tracker exchange on the network loop, against a tracker scripted
// by the test on a loopback socket. The loop runs on the fake clock, so the
// retries come when the test moves time, not after real seconds.
#include "http/udp_tracker_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "foundation/byte_order.h"
#include "net/net_test_util.h"
#include "platform/net_errors.h"
#include "platform/udp.h"

namespace cx::testing {
namespace {

std::string be32(uint32_t v) {
  std::string s(4, '\0');
  write_be32(s.data(), v);
  return s;
}

struct Datagram {
  std::string data;
  uint16_t port = 0;  // the sender's
  uint32_t action() const { return read_be32(data.data() + 8); }
  uint32_t transaction() const { return read_be32(data.data() + 12); }
  uint64_t connection() const { return (uint64_t{read_be32(data.data())} << 32) | read_be32(data.data() + 4); }
};

// A tracker the test speaks for: it answers only what the test tells it to.
class ScriptedTracker {
 public:
  ScriptedTracker() {
    EXPECT_EQ(udp_open(h_), 0);
    EXPECT_EQ(udp_bind(h_, kLoopback, 0), 0);
    EXPECT_EQ(udp_local_port(h_, port_), 0);
  }
  ~ScriptedTracker() { socket_close_handle(h_, false); }
  uint16_t port() const { return port_; }
  std::u16string url() const {
    const std::string s = "udp://127.0.0.1:" + std::to_string(port_) + "/announce";
    return std::u16string(s.begin(), s.end());
  }

  // What the client sent, waiting up to `wait_ms` of real time for it.
  std::optional<Datagram> receive(int wait_ms = 2000) {
    char buf[2048];
    for (int waited = 0; waited <= wait_ms; waited += 5) {
      DatagramResult r = udp_receive_from(h_, buf, sizeof buf);
      if (r.error == 0) return Datagram{std::string(buf, r.bytes), r.port};
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }
  void send(const std::string& data, uint16_t to) { udp_send_to(h_, data.data(), data.size(), kLoopback, to); }

 private:
  SocketHandle h_ = kNoSocket;
  uint16_t port_ = 0;
};

class UdpTrackerClientTest : public LoopFixture {
 protected:
  UdpTrackerClientTest() : client(UdpTrackerClient::on_loop(loop, clock, nullptr)) {
    params.info_hash.fill(0xAB);
    params.peer_id.fill('P');
    params.port = 6881;
    params.numwant = 50;
    params.event = TrackerEvent::kStarted;
  }

  void announce() {
    client->announce(tracker.url(), params, 100, [this](const UdpAnnounceResult& r) { results.push_back(r); });
  }
  void connect_reply(const Datagram& d, uint64_t id) {
    tracker.send(be32(0) + be32(d.transaction()) + be32(static_cast<uint32_t>(id >> 32)) + be32(static_cast<uint32_t>(id)),
                 d.port);
  }
  void announce_reply(const Datagram& d, const std::string& peers = std::string()) {
    tracker.send(be32(1) + be32(d.transaction()) + be32(900) + be32(1) + be32(2) + peers, d.port);
  }
  bool results_reach(size_t n) {
    return run_until([&] { return results.size() >= n; }, 200, 5);
  }
  // Moves the fake clock and lets the loop see the second go by.
  void seconds(int n) {
    clock.advance_ms(static_cast<uint64_t>(n) * 1000);
    loop.run_pass(0);
  }

  ScriptedTracker tracker;
  std::unique_ptr<UdpTrackerClient> client;
  AnnounceParams params;
  std::vector<UdpAnnounceResult> results;
};

TEST_F(UdpTrackerClientTest, ConnectsAnnouncesAndReusesTheConnectionForItsMinute) {
  announce();
  std::optional<Datagram> c = tracker.receive();
  ASSERT_TRUE(c);
  ASSERT_EQ(c->data.size(), 16u);
  EXPECT_EQ(c->connection(), kUdpTrackerProtocolId);
  EXPECT_EQ(c->action(), 0u);
  connect_reply(*c, 0x1122334455667788u);
  loop.run_pass(20);
  std::optional<Datagram> a = tracker.receive();
  ASSERT_TRUE(a);
  ASSERT_EQ(a->data.size(), kUdpAnnounceRequestSize);
  EXPECT_EQ(a->connection(), 0x1122334455667788u);
  EXPECT_EQ(a->action(), 1u);
  EXPECT_NE(a->transaction(), c->transaction());
  EXPECT_EQ(a->port, c->port);  // one socket for every request
  announce_reply(*a, std::string("\x0a\x00\x00\x07\x1a\xe1", 6));
  ASSERT_TRUE(results_reach(1));
  EXPECT_EQ(results[0].error, u"");
  EXPECT_TRUE(results[0].reply.success);
  EXPECT_EQ(results[0].reply.interval, 900);
  ASSERT_EQ(results[0].reply.peers.size(), 1u);
  EXPECT_EQ(results[0].reply.peers[0].address.to_string(), "10.0.0.7");
  EXPECT_EQ(results[0].reply.peers[0].port, 6881);
  EXPECT_EQ(client->pending(), 0u);

  // Within the minute the next announce goes straight out on the same id.
  seconds(50);
  announce();
  a = tracker.receive();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->action(), 1u);
  EXPECT_EQ(a->connection(), 0x1122334455667788u);
  announce_reply(*a);
  ASSERT_TRUE(results_reach(2));

  // Past it, a new id is asked first.
  seconds(11);
  announce();
  c = tracker.receive();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->action(), 0u);
  connect_reply(*c, 42);
  loop.run_pass(20);
  a = tracker.receive();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->connection(), 42u);
}

TEST_F(UdpTrackerClientTest, SendsAgainAfter15Then30SecondsAndGivesUpAfter60More) {
  announce();
  std::optional<Datagram> first = tracker.receive();
  ASSERT_TRUE(first);
  seconds(14);
  EXPECT_FALSE(tracker.receive(50));
  seconds(1);
  std::optional<Datagram> again = tracker.receive();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->data, first->data);  // the same request, the same transaction
  seconds(29);
  EXPECT_FALSE(tracker.receive(50));
  seconds(1);
  ASSERT_TRUE(tracker.receive());
  seconds(59);
  EXPECT_TRUE(results.empty());
  seconds(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error, u"offline (timed out)");
  EXPECT_EQ(client->pending(), 0u);
  seconds(200);
  EXPECT_FALSE(tracker.receive(50));  // nothing more goes out
}

TEST_F(UdpTrackerClientTest, RetryPastTheConnectionsMinuteAsksForANewOne) {
  announce();
  std::optional<Datagram> c = tracker.receive();
  ASSERT_TRUE(c);
  connect_reply(*c, 7);
  loop.run_pass(20);
  std::optional<Datagram> a = tracker.receive();
  ASSERT_TRUE(a);
  announce_reply(*a);
  ASSERT_TRUE(results_reach(1));

  // A second announce at 40 s rides on the cached id and goes unanswered.
  seconds(40);
  announce();
  a = tracker.receive();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->action(), 1u);
  EXPECT_EQ(a->connection(), 7u);
  // At 55 s the id still holds: the same announce again.
  seconds(15);
  std::optional<Datagram> again = tracker.receive();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->data, a->data);
  // At 85 s it has expired: a connect goes first, with a transaction of its own.
  seconds(30);
  c = tracker.receive();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->action(), 0u);
  EXPECT_NE(c->transaction(), a->transaction());
  // A late answer to the old announce no longer counts.
  announce_reply(*a);
  for (int i = 0; i < 5; ++i) loop.run_pass(5);
  EXPECT_EQ(results.size(), 1u);
  connect_reply(*c, 8);
  loop.run_pass(20);
  a = tracker.receive();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->connection(), 8u);
  announce_reply(*a);
  ASSERT_TRUE(results_reach(2));
  EXPECT_EQ(results[1].error, u"");
}

TEST_F(UdpTrackerClientTest, RepliesFromElsewhereOrForOtherTransactionsAreIgnored) {
  announce();
  std::optional<Datagram> c = tracker.receive();
  ASSERT_TRUE(c);
  // Another transaction from the tracker's address.
  tracker.send(be32(0) + be32(c->transaction() + 1) + be32(0) + be32(1), c->port);
  // The right transaction from another address.
  ScriptedTracker impostor;
  impostor.send(be32(0) + be32(c->transaction()) + be32(0) + be32(1), c->port);
  for (int i = 0; i < 10; ++i) loop.run_pass(5);
  EXPECT_FALSE(tracker.receive(50));  // no announce went out
  EXPECT_EQ(client->known_connections(), 0u);
  connect_reply(*c, 99);
  loop.run_pass(20);
  std::optional<Datagram> a = tracker.receive();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->connection(), 99u);
}

TEST_F(UdpTrackerClientTest, ErrorAndMalformedRepliesEndTheRequest) {
  announce();
  std::optional<Datagram> c = tracker.receive();
  ASSERT_TRUE(c);
  tracker.send(be32(3) + be32(c->transaction()) + "unregistered torrent", c->port);
  ASSERT_TRUE(results_reach(1));
  EXPECT_EQ(results[0].error, u"");
  EXPECT_FALSE(results[0].reply.success);
  EXPECT_EQ(results[0].reply.status, u"Failure: unregistered torrent");

  announce();
  c = tracker.receive();
  ASSERT_TRUE(c);
  connect_reply(*c, 5);
  loop.run_pass(20);
  std::optional<Datagram> a = tracker.receive();
  ASSERT_TRUE(a);
  tracker.send(be32(1) + be32(a->transaction()) + be32(60) + be32(0) + be32(0) + "\x01\x02\x03", a->port);
  ASSERT_TRUE(results_reach(2));
  EXPECT_EQ(results[1].error, u"Tracker sending invalid data.");
}

TEST_F(UdpTrackerClientTest, ScrapeNamesTheCountsByTheHashesAsked) {
  Hash20 h1, h2;
  h1.fill(1);
  h2.fill(2);
  std::vector<UdpScrapeResult> got;
  client->scrape(tracker.url(), {h1, h2}, [&](const UdpScrapeResult& r) { got.push_back(r); });
  std::optional<Datagram> c = tracker.receive();
  ASSERT_TRUE(c);
  connect_reply(*c, 3);
  loop.run_pass(20);
  std::optional<Datagram> s = tracker.receive();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->action(), 2u);
  ASSERT_EQ(s->data.size(), 16u + 40u);
  tracker.send(be32(2) + be32(s->transaction()) + be32(5) + be32(0) + be32(6) + be32(7) + be32(0) + be32(8), s->port);
  ASSERT_TRUE(run_until([&] { return !got.empty(); }, 200, 5));
  ASSERT_TRUE(got[0].answered);
  ASSERT_EQ(got[0].counts.size(), 2u);
  EXPECT_EQ(got[0].counts[1].info_hash, h2);
  EXPECT_EQ(got[0].counts[1].seeds, 7);
  EXPECT_EQ(got[0].counts[1].leechers, 8);
}

TEST_F(UdpTrackerClientTest, ANamedTrackerThatNeverAnswersMarksItsAddressBad) {
  FakeResolver resolver;
  resolver.cached["tracker.test"] = 0x0A000005;
  std::vector<uint32_t> sent_to;
  UdpTrackerClient named(clock, &resolver, [&](std::string_view, uint32_t ip, uint16_t) {
    sent_to.push_back(ip);
    return 0;
  });
  std::vector<UdpAnnounceResult> got;
  named.announce(u"udp://tracker.test:6969", params, 10, [&](const UdpAnnounceResult& r) { got.push_back(r); });
  ASSERT_EQ(sent_to.size(), 1u);
  EXPECT_EQ(sent_to[0], 0x0A000005u);
  for (int s = 0; s < 105; ++s) {
    clock.advance_ms(1000);
    named.tick();
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(resolver.marks, (std::vector<std::pair<uint32_t, bool>>{{0x0A000005, false}}));
}

TEST_F(UdpTrackerClientTest, HostNamesGoThroughTheResolver) {
  FakeResolver resolver;
  UdpTrackerClient named(clock, &resolver, [](std::string_view, uint32_t, uint16_t) { return 0; });
  std::vector<UdpAnnounceResult> got;
  named.announce(u"udp://tracker.invalid:6969/announce", params, 10,
                 [&](const UdpAnnounceResult& r) { got.push_back(r); });
  ASSERT_EQ(resolver.asked.size(), 1u);
  EXPECT_EQ(resolver.asked[0], "tracker.invalid");
  resolver.answer("tracker.invalid", kNetHostNotFound, 0);
  resolver.deliver_finished();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].error, u"hostname not found");
  EXPECT_TRUE(resolver.marks.empty());
  // A lookup still running when its client goes is cancelled, and its
  // completion never runs.
  {
    UdpTrackerClient gone(clock, &resolver, nullptr);
    gone.announce(u"udp://other.invalid:1", params, 10, [&](const UdpAnnounceResult& r) { got.push_back(r); });
    ASSERT_EQ(resolver.pending.size(), 1u);
  }
  EXPECT_TRUE(resolver.pending.empty());
  EXPECT_EQ(got.size(), 1u);
}

}  // namespace
}  // namespace cx::testing
