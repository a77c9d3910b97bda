// udp:// URLs in tracker tiers: the same tier rules, status texts and peer
// records as http:// ones, with the UDP exchange kept in memory (the real
// socket is tested in test_udp_tracker_client.cpp).
#include <gtest/gtest.h>

#include "foundation/byte_order.h"
#include "http/tracker_test_util.h"

namespace cx::testing {
namespace {

// Encodes a value as the four big-endian bytes that UDP tracker datagrams use, so replies can be
// built by concatenation; be32(1200), for example, gives 00 00 04 B0.
std::string be32(uint32_t v) {
  std::string s(4, '\0');
  write_be32(s.data(), v);
  return s;
}

// One datagram passed to the client's send callback, with where it was sent. action and
// transaction read the two 32-bit fields after the 8-byte connection id, so data must hold at
// least 16 bytes.
struct Sent {
  std::string data;
  uint32_t ip;
  uint16_t port;
  uint32_t action() const { return read_be32(data.data() + 8); }
  uint32_t transaction() const { return read_be32(data.data() + 12); }
};

constexpr uint32_t kTrackerIp = 0x7F000001;
const std::u16string kUdpUrl = u"udp://127.0.0.1:6969/announce";

class UdpTierTest : public TrackerFixture {
 protected:
  UdpTierTest() {
    hub.set_settings(TrackerSettings{u"", false, true, false});
    // No resolver is given. The send callback records each datagram in datagrams rather than using
    // a socket.
    auto c = std::make_unique<UdpTrackerClient>(clock, nullptr, [this](std::string_view d, uint32_t ip, uint16_t port) {
      datagrams.push_back({std::string(d), ip, port});
      return 0;
    });
    // The raw pointer is taken before ownership moves into the hub, so tests can feed replies and
    // ticks to the same client the hub uses.
    udp = c.get();
    hub.set_udp_client(std::move(c));
  }

  // Replies always come from kTrackerIp port 6969, the address kUdpUrl names, so they match what
  // the client sent to.
  void from_tracker(const std::string& d) { udp->on_datagram(d, kTrackerIp, 6969); }
  // Answers the connect that went out last, and returns the request that follows.
  const Sent& connect_last() {
    // The reply echoes the connect's transaction with connection id 77 (high word 0, low word 77).
    // Handling it makes the client send the waiting request at once, which is why datagrams.back()
    // is then that request.
    EXPECT_EQ(datagrams.back().action(), 0u);
    from_tracker(be32(0) + be32(datagrams.back().transaction()) + be32(0) + be32(77));
    return datagrams.back();
  }
  void announce_reply(const std::string& peers, uint32_t seeders = 3) {
    // Laid out as action 1, the last datagram's transaction, interval 1200, leechers 5, seeders,
    // then 6-byte peer records. It only matches if the announce was the last datagram sent.
    from_tracker(be32(1) + be32(datagrams.back().transaction()) + be32(1200) + be32(5) + be32(seeders) + peers);
  }
  void run_out_the_retries() {
    // 105 one-second ticks pass the 15 + 30 + 60 second schedule of resends, so the pending
    // request ends as timed out.
    for (int s = 0; s < 105; ++s) {
      seconds(1);
      udp->tick();
    }
  }

  UdpTrackerClient* udp = nullptr;
  std::vector<Sent> datagrams;
};

const std::string kTwoPeers("\x01\x02\x03\x04\x00\x50\x05\x06\x07\x08\x1a\xe1", 12);

TEST_F(UdpTierTest, AnnounceDeliversPeersAndTheSameStatusAsHttp) {
  FakeTrackerTorrent t;
  HttpTrackerSet set(hub, t, {{kUdpUrl, u"http://t/announce"}});
  set.second_tick(true);
  EXPECT_TRUE(sent.empty());
  ASSERT_EQ(datagrams.size(), 1u);
  EXPECT_EQ(datagrams[0].ip, kTrackerIp);
  EXPECT_EQ(datagrams[0].port, 6969);
  // Copied, not bound by reference, because connect_last returns datagrams.back() and later sends
  // can grow the vector and move its elements.
  const Sent a = connect_last();
  ASSERT_EQ(a.data.size(), kUdpAnnounceRequestSize);
  EXPECT_EQ(a.action(), 1u);
  EXPECT_EQ(a.data.substr(16, 20), std::string(20, '\xAB'));
  // Offsets follow the announce layout: left is 64 bits at 64..71 and 1000 fits in its low half;
  // event is at 80, key at 88, numwant at 92 and port at 96.
  EXPECT_EQ(read_be32(a.data.data() + 64), 0u);  // left, high half
  EXPECT_EQ(read_be32(a.data.data() + 68), 1000u);
  EXPECT_EQ(read_be32(a.data.data() + 80), 2u);  // started
  EXPECT_EQ(read_be32(a.data.data() + 88), 0x1234ABCDu);
  EXPECT_EQ(read_be32(a.data.data() + 92), 200u);
  EXPECT_EQ(read_be16(a.data.data() + 96), 6881);
  set.second_tick(true);  // in flight: nothing more
  // The announce is still unanswered, so a second tick sends nothing; the count stays at the
  // connect plus the announce.
  EXPECT_EQ(datagrams.size(), 2u);
  announce_reply(kTwoPeers);
  EXPECT_EQ(set.tiers()[0]->status, u"working");
  EXPECT_EQ(t.statuses.back(), (std::pair<size_t, std::u16string>{0, u"working"}));
  EXPECT_EQ(t.events, kTrackerStartedAcked);
  EXPECT_EQ(set.tiers()[0]->interval, 1200);
  EXPECT_EQ(set.tiers()[0]->seeds, 3);
  EXPECT_EQ(set.tiers()[0]->leechers, 5);
  ASSERT_EQ(t.peers.size(), 2u);
  EXPECT_EQ(t.peers[1].address, "5.6.7.8");
  EXPECT_EQ(t.peers[1].port, 6881);
  EXPECT_EQ(t.named, 1);
  EXPECT_EQ(set.tiers()[0]->urls[0], kUdpUrl);
}

TEST_F(UdpTierTest, AFailedHttpUrlHandsOverToUdpWhichMovesToTheFront) {
  FakeTrackerTorrent t;
  HttpTrackerSet set(hub, t, {{u"http://a/announce", kUdpUrl, u"http://c/announce"}});
  set.second_tick(true);
  ASSERT_EQ(sent.size(), 1u);
  fail(0, u"offline (timed out)");
  // After the HTTP URL times out, the tier waits 8 seconds before trying its next URL, the udp
  // one.
  EXPECT_EQ(set.tiers()[0]->interval, 8);
  seconds(8);
  set.second_tick(true);
  EXPECT_EQ(sent.size(), 1u);
  ASSERT_EQ(datagrams.size(), 1u);
  connect_last();
  announce_reply(kTwoPeers);
  EXPECT_EQ(set.tiers()[0]->status, u"working");
  // A success moves the URL that answered to the front, so current becomes 0 and failures is
  // cleared.
  EXPECT_EQ(set.tiers()[0]->urls,
            (std::vector<std::u16string>{kUdpUrl, u"http://a/announce", u"http://c/announce"}));
  EXPECT_EQ(set.tiers()[0]->current, 0u);
  EXPECT_EQ(set.tiers()[0]->failures, 0u);
}

TEST_F(UdpTierTest, AUdpTrackerThatNeverAnswersTimesOutAndTheTierMovesOn) {
  FakeTrackerTorrent t;
  HttpTrackerSet set(hub, t, {{kUdpUrl, u"http://b/announce"}});
  set.second_tick(true);
  ASSERT_EQ(datagrams.size(), 1u);
  run_out_the_retries();
  // No connect reply ever comes, so no announce is sent; the connect goes out at 0, 15 and 45
  // seconds.
  EXPECT_EQ(datagrams.size(), 3u);  // the connect, sent three times
  EXPECT_EQ(set.tiers()[0]->status, u"offline (timed out)");
  // The timeout advances current to the HTTP URL and clears in_flight, so after the 8-second wait
  // the next tick uses HTTP.
  EXPECT_EQ(set.tiers()[0]->current, 1u);
  EXPECT_FALSE(set.tiers()[0]->in_flight);
  seconds(8);
  set.second_tick(true);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].url.find("http://b/announce?"), std::string::npos);
}

TEST_F(UdpTierTest, AnErrorReplyIsTheTrackersFailureText) {
  FakeTrackerTorrent t;
  HttpTrackerSet set(hub, t, {{u"http://a/announce", kUdpUrl}});
  // Starting at index 1 skips the HTTP URL, so the udp one is asked first.
  set.tiers()[0]->current = 1;
  set.second_tick(true);
  ASSERT_EQ(datagrams.size(), 1u);
  connect_last();
  // An error reply is action 3 and the transaction, followed by the message text with no length
  // field; the text runs to the end of the datagram.
  from_tracker(be32(3) + be32(datagrams.back().transaction()) + "Requested download is not authorized");
  EXPECT_EQ(set.tiers()[0]->status, u"Failure: Requested download is not authorized");
  EXPECT_TRUE(set.tiers()[0]->failed);
  // No event counts as acknowledged when the tracker answers with a failure.
  EXPECT_EQ(t.events, 0u);
  // As with an HTTP tracker's failure reason: it answered, so it goes first.
  EXPECT_EQ(set.tiers()[0]->urls[0], kUdpUrl);
}

TEST_F(UdpTierTest, StoppedAnnounceAndScrapeOfSeveralTorrentsInOneDatagram) {
  hub.set_settings(TrackerSettings{u"", true, true, false});
  FakeTrackerTorrent ta(0xAA), tb(0xBB);
  // tb is not running but is managed, and its hash is still sent in the same scrape as ta's.
  tb.is_running = false;
  tb.is_managed = true;
  HttpTrackerSet sa(hub, ta, {{kUdpUrl}});
  HttpTrackerSet sb(hub, tb, {{kUdpUrl}});
  seconds(5000);
  // Both tiers use the same URL, so one scrape request carries both hashes and waits behind a
  // single connect.
  sa.scrape(0);
  ASSERT_EQ(datagrams.size(), 1u);
  const Sent s = connect_last();
  EXPECT_EQ(s.action(), 2u);
  // A 16-byte header plus 20 bytes for each hash.
  ASSERT_EQ(s.data.size(), 16u + 40u);
  EXPECT_EQ(s.data.substr(16, 20), std::string(20, '\xAA'));
  EXPECT_EQ(s.data.substr(36, 20), std::string(20, '\xBB'));
  EXPECT_EQ(sb.tiers()[0]->scrape_flags, kScraping);
  // Scrape entries are 12 bytes each (seeders, completed, leechers) in the order the hashes were
  // sent: ta gets 1/0/2 and tb gets 3/0/4.
  from_tracker(be32(2) + be32(s.transaction()) + be32(1) + be32(0) + be32(2) + be32(3) + be32(0) + be32(4));
  EXPECT_EQ(sa.tiers()[0]->seeds, 1);
  EXPECT_EQ(sa.tiers()[0]->leechers, 2);
  EXPECT_EQ(sb.tiers()[0]->seeds, 3);
  EXPECT_EQ(sb.tiers()[0]->scrape_text(), u"scrape ok");

  // The announce rides on the id the scrape got.
  sa.second_tick(true);
  // Connection id 77, cached from the scrape's connect, lets the announce go out with no new
  // connect.
  EXPECT_EQ(datagrams.back().action(), 1u);
  announce_reply(kTwoPeers);
  EXPECT_EQ(ta.peers.size(), 2u);
  // Stopping: numwant 0, the stopped event, and no peers are taken.
  ta.is_running = false;
  sa.tell_stopped();
  const Sent stop = datagrams.back();
  EXPECT_EQ(stop.action(), 1u);
  // Event 3 is stopped, and numwant at offset 92 is 0.
  EXPECT_EQ(read_be32(stop.data.data() + 80), 3u);
  EXPECT_EQ(read_be32(stop.data.data() + 92), 0u);
  EXPECT_FALSE(sa.all_stopped());
  announce_reply(kTwoPeers);
  // all_stopped turns true only once the stopped announce is answered; the peers in that reply are
  // not taken, so the count stays at 2.
  EXPECT_TRUE(sa.all_stopped());
  EXPECT_EQ(ta.peers.size(), 2u);
}

}  // namespace
}  // namespace cx::testing
