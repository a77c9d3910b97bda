/*
 * Drives feed fetches through the HTTP client against a scripted in-test server and hands each
 * result to the RSS manager, checking that only a complete 200 reply replaces a feed's items. The
 * fixture's fetch clears the last result and starts a request. The test then takes the matching
 * server-side socket by index, in the order of its fetches, and answers it. It waits for the
 * callback and passes the stored result to deliver_feed_result.
 */
#include "rss/feed_fetch.h"

#include <gtest/gtest.h>

#include <string>

#include "http/http_limits.h"
#include "http/http_test_util.h"
#include "rss/rss_filter.h"
#include "rss/rss_test_util.h"

namespace cx {
namespace {

// The HTTP client on loopback against an in-test server, feeding the manager.
class FeedFetchTest : public testing::HttpFixture {
 protected:
  // Clearing the result first keeps an answer left from the previous fetch from being taken as
  // this one's.
  void fetch(int64_t ident, const std::string& path) {
    result.reset();
    start_feed_fetch(loop, ident, base() + path, [this](int64_t id, const HttpResult& r) {
      fetched_ident = id;
      result = r;
    });
  }

  FakeRssMediator med;
  RssManager rss{med};
  // Starts at -1 so that the check on the ident passed to the callback cannot pass without a
  // callback.
  int64_t fetched_ident = -1;
};

TEST_F(FeedFetchTest, BodyReachesTheManagerAndAnOversizedOneKeepsTheItems) {
  // The URL part of the feed is never fetched; fetch builds its URL from base() and the given
  // path.
  const int64_t f = rss.add_feed(u"Feed|" + std::u16string(u"http://unused/"));
  const std::string feed =
      "<rss version=\"2.0\"><channel><item><title>Show.S01E02.HDTV</title>"
      "<enclosure url=\"http://t/1.torrent\"/></item></channel></rss>";
  fetch(f, "/rss");
  testing::RecordingSocket* s = server(0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(received(0).substr(0, 9), "GET /rss ");
  send_and_close(s, "HTTP/1.0 200 OK\r\n\r\n" + feed);
  ASSERT_TRUE(wait_result());
  EXPECT_EQ(fetched_ident, f);
  deliver_feed_result(rss, f, *result);
  ASSERT_EQ(rss.find_feed(f)->items.size(), 1u);
  EXPECT_EQ(rss.find_feed(f)->items[0].url, "http://t/1.torrent");

  // Over the feed cap, stated or streamed to the end of the connection: the
  // client ends the request and the items stay.
  fetch(f, "/big");
  s = server(1);
  ASSERT_NE(s, nullptr);
  // Only the headers go out: a stated length one past kHttpFeedBodyCap is enough for the client to
  // end the request before any body arrives.
  send(s, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kHttpFeedBodyCap + 1) + "\r\n\r\n");
  ASSERT_TRUE(wait_result());
  EXPECT_EQ(error(), "reply too large");
  deliver_feed_result(rss, f, *result);
  EXPECT_EQ(rss.find_feed(f)->items.size(), 1u);

  fetch(f, "/stream");
  s = server(2);
  ASSERT_NE(s, nullptr);
  send(s, "HTTP/1.0 200 OK\r\n\r\n");
  const std::string chunk(64 * 1024, ' ');
  size_t sent = 0;
  // Sends 64 KiB chunks until the cap is passed or a result arrives, waiting on each chunk until
  // it has left the send queue.
  while (sent <= kHttpFeedBodyCap && !result) {
    send(s, chunk);
    sent += chunk.size();
    run_until([&] { return result.has_value() || s->send_queue().empty(); });
  }
  ASSERT_TRUE(wait_result());
  EXPECT_EQ(error(), "reply too large");
  EXPECT_GT(sent, kHttpFeedBodyCap / 2) << "the cap, not an earlier failure, ended it";
  deliver_feed_result(rss, f, *result);
  EXPECT_EQ(rss.find_feed(f)->items.size(), 1u);

  // A reply other than 200 is a failure even with a body.
  fetch(f, "/gone");
  s = server(3);
  ASSERT_NE(s, nullptr);
  // The body here is a valid empty feed; if it were accepted, the item count would drop to zero.
  send_and_close(s, "HTTP/1.0 404 Not Found\r\n\r\n<rss><channel></channel></rss>");
  ASSERT_TRUE(wait_result());
  EXPECT_EQ(error(), "HTTP Error 404");
  deliver_feed_result(rss, f, *result);
  EXPECT_EQ(rss.find_feed(f)->items.size(), 1u);
}

}  // namespace
}  // namespace cx
