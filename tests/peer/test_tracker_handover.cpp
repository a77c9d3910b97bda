// The sniff of an incoming connection's first bytes: with the built-in
// tracker on, an HTTP request is handed to it with the bytes already read;
// with it off, the same bytes are a failed peer handshake.
#include <gtest/gtest.h>

#include "http/builtin_tracker.h"
#include "peer_test_util.h"

namespace cx::testing_support {
namespace {

class TrackerHandoverTest : public PeerFixture {
 protected:
  void SetUp() override {
    PeerFixture::SetUp();
    peers_.http_takeover = [this](PeerConnection& c, uint32_t ip) { return tracker_.take_over(c, c.first_bytes(), ip); };
  }
  void enable(bool on) {
    PeerConfig c = peers_.config();
    c.enable_tracker = on;
    peers_.apply_config(c);
  }
  // What the engine sent back before closing.
  std::string exchange(std::string_view request) {
    RawPeer p(peers_.listen_port());
    p.send(request);
    EXPECT_TRUE(run_until([&] { return p.closed(); }, {&p}));
    return p.input();
  }

  BuiltinTracker tracker_{net_};
};

TEST_F(TrackerHandoverTest, RequestsReachTheTrackerWhenItIsOn) {
  enable(true);
  const std::string hash(20, 'H'), id(20, 'I');
  const std::string got = exchange("GET /announce?info_hash=" + hash + "&peer_id=" + id +
                                   "&port=1&left=3 HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
  EXPECT_NE(got.find("2:ip9:127.0.0.1"), std::string::npos) << got;
  ASSERT_EQ(tracker_.store().torrents().size(), 1u);
  EXPECT_EQ(tracker_.store().torrents()[0].peers[0].ip, kLoopbackIp);
  // The first bytes match without regard to case; the tracker itself then
  // wants exactly "GET".
  EXPECT_EQ(exchange("get /announce?x HTTP/1.1\r\n\r\n"), "invalid request");
  EXPECT_EQ(exchange("POST /announce HTTP/1.1\r\n\r\n"), "invalid request");
  EXPECT_EQ(peers_.connections, 0);
}

TEST_F(TrackerHandoverTest, RequestsAreBadHandshakesWhenItIsOff) {
  enable(false);
  EXPECT_EQ(exchange("get /announce?x HTTP/1.1\r\n\r\n" + std::string(60, 'x')), "");
  EXPECT_TRUE(logged(u"Disconnect: Bad header"));
  EXPECT_TRUE(tracker_.store().torrents().empty());
  EXPECT_EQ(tracker_.replies(), 0u);
}

}  // namespace
}  // namespace cx::testing_support
