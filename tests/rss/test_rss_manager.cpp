/*
 * Exercises RssManager through FakeRssMediator. The test moves the mediator's clock, calls tick,
 * answers fetches with feed_failed, feed_downloaded or process_feed, and reads the recorded
 * fetches, adds, logs, notices and messages back. The cases cover round timing and the countdown
 * text, and turning feed bodies into items. They also cover choosing a filter, keeping titles in
 * the history so they are not added twice, and reporting the outcome of each add.
 */
#include "rss/rss_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "rss/rss_filter.h"
#include "rss/rss_test_util.h"

namespace cx {
namespace {

std::string rss_body(const std::string& items) {
  return "<rss version=\"2.0\"><channel><title>F</title>" + items + "</channel></rss>";
}

// Always emits link and pubDate, even when the date is empty, so the item has a URL but no parsed
// date.
std::string rss_item(const std::string& title, const std::string& url, const std::string& date = "") {
  return "<item><title>" + title + "</title><link>" + url + "</link><pubDate>" + date + "</pubDate></item>";
}

// An enabled prefix filter on all feeds, with optional directory and label passed on in the add
// request.
RssFilter prefix_filter(std::u16string name, std::u16string dir = u"", std::u16string label = u"") {
  RssFilter f = new_rss_filter();
  f.enabled = true;
  f.match_prefix = true;
  f.feed = kRssAllFeeds;
  f.name = std::move(name);
  f.directory = std::move(dir);
  f.label = std::move(label);
  return f;
}

// Widens byte by byte, so only ASCII input converts correctly.
std::u16string wide_of(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class RssManagerTest : public ::testing::Test {
 protected:
  FakeRssMediator med;
  RssManager rss{med};
};

TEST_F(RssManagerTest, RoundsEveryHalfHourOverEnabledFeeds) {
  // The text before a bar is an alias and the URL follows it; idents start at 1 in the order feeds
  // are added.
  const int64_t a = rss.add_feed(u"Alias|http://a/rss");
  const int64_t b = rss.add_feed(u"http://b/rss");
  const int64_t c = rss.add_feed(u"http://c/r\u00e9ss");
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  // Disabling b leaves only a and c for the first round.
  ASSERT_TRUE(rss.set_feed(b, u"http://b/rss", false));

  rss.tick();  // the first tick after start-up starts a round
  ASSERT_EQ(med.fetches.size(), 2u);
  EXPECT_EQ(med.fetches[0], std::make_pair(a, std::string("http://a/rss")));
  // The é in c's URL goes out as the single ANSI byte 0xE9, not as UTF-8.
  EXPECT_EQ(med.fetches[1], std::make_pair(c, std::string("http://c/r\xE9ss")));  // ANSI bytes
  EXPECT_EQ(rss.fetches_in_progress(), 2);
  EXPECT_EQ(rss.status_text(), u"Downloading feeds...");

  rss.feed_failed(a, u"HTTP Error 404");
  rss.feed_downloaded(c, rss_body(""));
  EXPECT_EQ(rss.fetches_in_progress(), 0);
  // An answer for a feed with no fetch in progress leaves the count at zero rather than driving it
  // below.
  rss.feed_failed(a, u"late duplicate");
  EXPECT_EQ(rss.fetches_in_progress(), 0);
  // The clock has not moved since the round started, so the countdown shows the full 30 minutes;
  // 61 seconds later it shows 28:59.
  EXPECT_EQ(rss.status_text(), u"Next update in 30:00");
  med.clock += 61;
  EXPECT_EQ(rss.status_text(), u"Next update in 28:59");

  // 1799 seconds after the round started, one second remains and tick starts nothing; one second
  // more starts a second round of two fetches, making 4.
  med.clock += 1799 - 61;
  rss.tick();
  EXPECT_EQ(med.fetches.size(), 2u);
  EXPECT_EQ(rss.status_text(), u"Next update in 0:01");
  med.clock += 1;
  rss.tick();
  EXPECT_EQ(med.fetches.size(), 4u);

  // The update button right after a round: another round at the next tick.
  rss.feed_failed(a, u"");
  rss.feed_failed(c, u"");
  rss.update_now();
  rss.tick();
  EXPECT_EQ(med.fetches.size(), 6u);
}

TEST_F(RssManagerTest, StatusBeforeTheFirstRoundIsNotNegative) {
  // With no round yet, the countdown shows zero rather than a negative time.
  EXPECT_EQ(rss.status_text(), u"Next update in 0:00");
}

TEST_F(RssManagerTest, ProcessingBuildsItemsAndFailuresKeepThem) {
  const int64_t f = rss.add_feed(u"http://f/");
  // Of four items, the one without a URL and the one without a title are dropped. The fourth takes
  // its URL from the enclosure and has its entity decoded, and with no pubDate its date is 0.
  rss.process_feed(f, rss_body(rss_item("Lost.S02E05.HDTV.XviD-LOL", "http://t/1.torrent",
                                        "Sun, 06 Nov 2005 08:49:37 +0100") +
                               "<item><title>no url</title></item>" + "<item><link>http://no/title</link></item>" +
                               "<item><title>Caf&eacute; 1x02</title><guid>g</guid>"
                               "<enclosure url=\"http://e/\"/></item>"));
  const RssFeed* feed = rss.find_feed(f);
  ASSERT_NE(feed, nullptr);
  ASSERT_EQ(feed->items.size(), 2u);
  const RssItem& lost = feed->items[0];
  EXPECT_EQ(lost.title, u"Lost.S02E05.HDTV.XviD-LOL");
  EXPECT_EQ(lost.name, u"Lost ");
  EXPECT_EQ(lost.url, "http://t/1.torrent");
  // 07:49:37 UTC, the +0100 time taken back to UTC.
  EXPECT_EQ(lost.date, 1131263377);
  EXPECT_EQ(lost.season, 2);
  EXPECT_EQ(lost.episode, 5);
  EXPECT_EQ(lost.quality, 1);
  EXPECT_EQ(feed->items[1].title, u"Caf\u00e9 1x02");
  EXPECT_EQ(feed->items[1].name, u"Caf\u00e9 ");
  EXPECT_EQ(feed->items[1].url, "http://e/");
  EXPECT_EQ(feed->items[1].date, 0);

  const std::vector<RssItem> before = feed->items;
  // A failure, whether reported directly or caused by a body over kMaxRssBodyBytes, leaves the
  // earlier items in place.
  rss.feed_failed(f, u"offline (timed out)");
  EXPECT_EQ(rss.find_feed(f)->items, before);
  rss.feed_downloaded(f, std::string(kMaxRssBodyBytes + 1, ' '));  // over the cap: a failure
  EXPECT_EQ(rss.find_feed(f)->items, before);

  // A body that downloads but holds no feed clears the items, unlike a failure.
  rss.process_feed(f, "<html>not a feed</html>");
  EXPECT_TRUE(rss.find_feed(f)->items.empty());

  rss.remove_feed(f);
  // A late body for a removed feed does not bring it back.
  rss.process_feed(f, rss_body(rss_item("x", "http://x/")));  // deleted meanwhile: ignored
  EXPECT_EQ(rss.find_feed(f), nullptr);
}

TEST_F(RssManagerTest, HostileTitlesAreBoundedAndPrintable) {
  const int64_t f = rss.add_feed(u"http://f/");
  rss.filters().push_back(prefix_filter(u"Evil"));
  // ESC, CR, LF, DEL and the byte 0x81 each become a space, and the 5000-character title is cut to
  // kMaxRssTitleBytes. Both items match the Evil filter, so both are added and recorded in the
  // history.
  rss.process_feed(f, rss_body(rss_item("Evil\x1b[2J\r\nShow\x7f\x81.S01E01", "http://t/") +
                               rss_item("Evil" + std::string(5000, 'x'), "http://u/")));
  const RssFeed* feed = rss.find_feed(f);
  ASSERT_EQ(feed->items.size(), 2u);
  EXPECT_EQ(feed->items[0].title, u"Evil [2J  Show  .S01E01");
  EXPECT_EQ(feed->items[0].name, u"Evil [2J  Show   ");
  EXPECT_EQ(feed->items[1].title.size(), kMaxRssTitleBytes);
  ASSERT_EQ(rss.history().size(), 2u);
  EXPECT_EQ(rss.history()[0].title, feed->items[0].title);

  // The error text in the log has its CR and LF replaced by spaces as well.
  rss.torrent_added(med.adds[0].first, RssAddResult{false, u"", u"bad\r\nline"});
  ASSERT_EQ(med.logs.size(), 1u);
  EXPECT_EQ(med.logs[0], u"RSS: Unable to add torrent: bad  line");
}

TEST_F(RssManagerTest, FirstFilterWinsOnceAndHistoryHoldsTheTitle) {
  const int64_t f = rss.add_feed(u"http://f/");
  // Filters are tried in order: "Nothing" fails and "Show" matches first, so its directory and
  // label win over "Show Name". The second item matches no filter.
  rss.filters().push_back(prefix_filter(u"Nothing"));
  rss.filters().push_back(prefix_filter(u"Show", u"/dl/first", u"first"));
  rss.filters().push_back(prefix_filter(u"Show Name", u"/dl/second", u"second"));

  med.clock = 5000;
  const std::string body = rss_body(rss_item("Show.Name.S01E02.HDTV.XviD-LOL", "http://t/1") +
                                    rss_item("Other.S01E02", "http://t/2"));
  rss.process_feed(f, body);
  ASSERT_EQ(med.adds.size(), 1u);
  EXPECT_EQ(med.adds[0].second, (RssAddRequest{"http://t/1", u"/dl/first", u"first", true}));
  ASSERT_EQ(rss.history().size(), 1u);
  // The history entry keeps the raw title and the clock at the time of the add.
  EXPECT_EQ(rss.history()[0], (RssHistoryEntry{u"Show.Name.S01E02.HDTV.XviD-LOL", 5000}));

  // The title is already in the history, so no second add is made.
  rss.process_feed(f, body);  // the same title again later
  EXPECT_EQ(med.adds.size(), 1u);

  // A successful add sends one notice built from the torrent's name, and a second answer for the
  // same add is ignored.
  rss.torrent_added(med.adds[0].first, RssAddResult{true, u"Show Name S01E02", u""});
  ASSERT_EQ(med.notices.size(), 1u);
  EXPECT_EQ(med.notices[0], u"New Download from RSS|Show Name S01E02 has started downloading.");
  rss.torrent_added(med.adds[0].first, RssAddResult{true, u"again", u""});  // already answered
  EXPECT_EQ(med.notices.size(), 1u);
}

// The item covers episodes 5 to 6, so "1x7-9" misses and "1x6" matches, and the second filter in
// the list is chosen.
TEST_F(RssManagerTest, EpisodeRangeFromTheTitleMeetsTheFilterText) {
  const int64_t f = rss.add_feed(u"http://f/");
  RssFilter seven = prefix_filter(u"Show Name", u"/seven");
  seven.episode_filter = true;
  seven.episode_text = u"1x7-9";
  RssFilter six = prefix_filter(u"Show Name", u"/six");
  six.episode_filter = true;
  six.episode_text = u"1x6";
  rss.filters() = {seven, six};
  rss.process_feed(f, rss_body(rss_item("Show.Name.S01E05-E06.HDTV", "http://t/56")));
  ASSERT_EQ(med.adds.size(), 1u);
  EXPECT_EQ(med.adds[0].second.directory, u"/six");
  const RssItem& item = rss.find_feed(f)->items.at(0);
  EXPECT_EQ(item.episode, 5);
  EXPECT_EQ(item.episode_end, 6);
}

TEST_F(RssManagerTest, DownloadByHand) {
  RssItem item;
  item.title = u"Some.Title";
  item.url = "http://t/x";
  // A manual download has no directory or label and a false flag, and still enters the history.
  // Its failure is shown as a message, not logged.
  rss.download_item(item);
  ASSERT_EQ(med.adds.size(), 1u);
  EXPECT_EQ(med.adds[0].second, (RssAddRequest{"http://t/x", u"", u"", false}));
  EXPECT_EQ(rss.history().size(), 1u);
  rss.torrent_added(med.adds[0].first, RssAddResult{false, u"", u"HTTP Error 404"});
  ASSERT_EQ(med.messages.size(), 1u);
  EXPECT_EQ(med.messages[0], u"Unable to add torrent: HTTP Error 404");
  EXPECT_TRUE(med.logs.empty());
}

TEST_F(RssManagerTest, HistoryKeepsTheNewestWithinItsBound) {
  RssItem item;
  item.url = "u";
  // Five adds beyond kMaxRssHistory push out the oldest five, t0 to t4, so t5 is first.
  for (size_t i = 0; i < kMaxRssHistory + 5; ++i) {
    item.title = wide_of("t" + std::to_string(i));
    rss.download_item(item);
  }
  ASSERT_EQ(rss.history().size(), kMaxRssHistory);
  EXPECT_EQ(rss.history().front().title, u"t5");
  EXPECT_EQ(rss.history().back().title, wide_of("t" + std::to_string(kMaxRssHistory + 4)));
  // Index 0 is the oldest entry, so after removing t5 the history starts at t6.
  rss.remove_history_entry(0);
  EXPECT_EQ(rss.history().front().title, u"t6");
  rss.clear_history();
  EXPECT_TRUE(rss.history().empty());
}

}  // namespace
}  // namespace cx
