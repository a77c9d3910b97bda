#include <gtest/gtest.h>

#include "http/tracker_test_util.h"
#include "net/net_test_util.h"

namespace cx::testing {
namespace {

const std::string kCompact2("12:\x01\x02\x03\x04\x00\x50\x05\x06\x07\x08\x1a\xe1", 15);
std::string ok_reply(int interval = 1800) {
  return "d8:intervali" + std::to_string(interval) + "e5:peers" + kCompact2 + "e";
}
bool has(const std::string& url, const std::string& part) { return url.find(part) != std::string::npos; }

class TrackerTierTest : public TrackerFixture {
 protected:
  void SetUp() override { hub.set_settings(TrackerSettings{u"", false, true, false}); }
};

TEST_F(TrackerTierTest, StartedThenAcknowledgedThenCompletedOnce) {
  FakeTrackerTorrent t;
  HttpTrackerSet set(hub, t, {{u"http://t/announce"}});
  set.second_tick(true);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(has(sent[0].url, "&left=1000&") && has(sent[0].url, "&event=started"));
  set.second_tick(true);  // in flight: nothing more
  EXPECT_EQ(sent.size(), 1u);
  reply(0, ok_reply());
  EXPECT_EQ(t.events, kTrackerStartedAcked);
  EXPECT_EQ(set.tiers()[0]->status, u"working");
  ASSERT_FALSE(t.statuses.empty());
  EXPECT_EQ(t.statuses.back(), (std::pair<size_t, std::u16string>{0, u"working"}));
  EXPECT_EQ(set.tiers()[0]->interval, 1800);
  EXPECT_EQ(t.peers.size(), 2u);
  EXPECT_EQ(t.peers[1].address, "5.6.7.8");
  EXPECT_EQ(t.peers[1].port, 6881);

  seconds(10);
  set.second_tick(true);
  EXPECT_EQ(sent.size(), 1u);  // not due yet

  // Every byte is here but the last piece is unverified: left is not 0.
  t.xfer = {0, 0, 0, false};
  set.update_now(false);
  set.second_tick(true);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(has(sent[1].url, "&left=16384&"));
  EXPECT_FALSE(has(sent[1].url, "&event="));
  reply(1, ok_reply());

  t.xfer.all_pieces_present = true;
  set.second_tick(true);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(has(sent[2].url, "&left=0&") && has(sent[2].url, "&event=completed"));
  reply(2, ok_reply());
  EXPECT_EQ(t.events, kTrackerStartedAcked | kTrackerCompletedSent);
  set.update_now(false);
  set.second_tick(true);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_FALSE(has(sent[3].url, "&event="));
}

TEST_F(TrackerTierTest, UploadedAndDownloadedCountFromTheStartOfTheRun) {
  FakeTrackerTorrent t;
  t.xfer = {1000, 2000, 500, false};
  HttpTrackerSet set(hub, t, {{u"http://t/announce"}});
  set.begin_running();
  t.xfer = {1500, 2600, 500, false};
  set.second_tick(true);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(has(sent[0].url, "&uploaded=500&downloaded=600&left=500&"));
}

TEST_F(TrackerTierTest, AStartAnnouncesAtOnceAndARepliesPeersMayBeDialledAtOnce) {
  FakeTrackerTorrent t;
  HttpTrackerSet set(hub, t, {{u"http://t/announce"}, {u"http://u/announce"}});
  t.is_running = false;
  set.announce_at_start();
  EXPECT_TRUE(sent.empty());  // not running: nothing to announce
  t.is_running = true;
  set.begin_running();
  set.announce_at_start();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(has(sent[0].url, "http://t/announce?") && has(sent[0].url, "&event=started"));
  // The tick's rotation is left as it was: its first second serves the same
  // tier, which is in flight, and the next one the second tier.
  set.second_tick(true);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(t.named, 0);
  reply(0, ok_reply());
  EXPECT_EQ(t.named, 1);
  set.second_tick(true);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(has(sent[1].url, "http://u/announce?"));
  reply(1, "d8:intervali1800e5:peers0:e");
  EXPECT_EQ(t.named, 1);  // a reply without peers names nobody
}

TEST_F(TrackerTierTest, SingleUrlBackOff) {
  FakeTrackerTorrent t;
  HttpTrackerSet set(hub, t, {{u"http://t/announce"}});
  std::vector<int32_t> waits;
  for (int i = 0; i < 11; ++i) {
    set.update_now(false);
    set.second_tick(true);
    ASSERT_EQ(sent.size(), static_cast<size_t>(i + 1));
    fail(i, u"offline (timed out)");
    waits.push_back(set.tiers()[0]->interval);
  }
  EXPECT_EQ(waits, (std::vector<int32_t>{8, 8, 8, 16, 32, 64, 128, 256, 512, 512, 512}));
  EXPECT_EQ(set.tiers()[0]->status, u"offline (timed out)");
  EXPECT_TRUE(set.tiers()[0]->failed);
  // A parsed reply resets the count even when it is not a success.
  set.update_now(false);
  set.second_tick(true);
  reply(11, "d14:failure reason4:nopee");
  EXPECT_EQ(set.tiers()[0]->failures, 0u);
  EXPECT_EQ(set.tiers()[0]->interval, 180);
  EXPECT_EQ(set.tiers()[0]->status, u"Failure: nope");
}

TEST_F(TrackerTierTest, SecondUrlIsTriedAndMovesToTheFront) {
  FakeTrackerTorrent t;
  HttpTrackerSet set(hub, t, {{u"http://a/announce", u"http://b/announce", u"http://c/announce"}});
  set.second_tick(true);
  ASSERT_TRUE(has(sent[0].url, "http://a/"));
  fail(0, u"offline (timed out)");
  EXPECT_EQ(set.tiers()[0]->interval, 8);
  seconds(7);
  set.second_tick(true);
  EXPECT_EQ(sent.size(), 1u);
  seconds(1);
  set.second_tick(true);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(has(sent[1].url, "http://b/"));
  reply(1, "d5:peers0:e");
  EXPECT_EQ(set.tiers()[0]->urls, (std::vector<std::u16string>{u"http://b/announce", u"http://a/announce",
                                                                 u"http://c/announce"}));
  EXPECT_EQ(set.tiers()[0]->current, 0u);
}

TEST_F(TrackerTierTest, TickServesOneTierPerSecondInTurn) {
  FakeTrackerTorrent t;
  HttpTrackerSet set(hub, t, {{u"http://a/announce"}, {u"http://b/announce"}});
  set.second_tick(true);
  set.second_tick(true);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(has(sent[0].url, "http://a/"));
  EXPECT_TRUE(has(sent[1].url, "http://b/"));
}

TEST_F(TrackerTierTest, StoppingTellsEveryTierAndAnEmptyReplyIsFine) {
  FakeTrackerTorrent t;
  HttpTrackerSet set(hub, t, {{u"http://a/announce"}, {u"http://b/announce"}});
  EXPECT_TRUE(set.all_stopped());  // never started
  set.second_tick(true);
  set.second_tick(true);
  reply(0, ok_reply());
  t.is_running = false;
  set.tell_stopped();  // tier b is still busy with its started
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(has(sent[2].url, "http://a/") && has(sent[2].url, "&numwant=0&") && has(sent[2].url, "&event=stopped"));
  EXPECT_FALSE(set.all_stopped());
  reply(1, ok_reply());
  set.second_tick(false);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_TRUE(has(sent[3].url, "http://b/") && has(sent[3].url, "&event=stopped"));
  reply(2, "");
  reply(3, "");
  EXPECT_TRUE(set.all_stopped());
  EXPECT_FALSE(set.tiers()[0]->failed);
}

TEST_F(TrackerTierTest, ReplyAfterTheTorrentIsGoneOnlyLetsGo) {
  auto t = std::make_unique<FakeTrackerTorrent>();
  auto set = std::make_unique<HttpTrackerSet>(hub, *t, TrackerTiers{{u"http://a/announce"}});
  set->second_tick(true);
  std::weak_ptr<TrackerTier> tier = set->tiers()[0];
  set.reset();
  t.reset();
  EXPECT_FALSE(tier.expired());  // the request holds it
  reply(0, ok_reply());
  sent.clear();
  EXPECT_TRUE(tier.expired());
}

TEST_F(TrackerTierTest, ManyNewPeersMayBringTheNextAnnounceForward) {
  FakeTrackerTorrent t;
  HttpTrackerSet set(hub, t, {{u"http://a/announce"}});
  set.second_tick(true);
  std::string c;
  for (int i = 1; i <= 30; ++i) c += std::string("\x0a\x00\x00", 3) + static_cast<char>(i) + "\x1a\xe1";
  reply(0, "d8:intervali1800e5:peers" + std::to_string(c.size()) + ":" + c + "e");
  EXPECT_TRUE(set.tiers()[0]->many_new_peers);
  seconds(20);
  for (int i = 0; i < 400 && set.tiers()[0]->many_new_peers; ++i) set.more_peers_wanted(5);
  EXPECT_FALSE(set.tiers()[0]->many_new_peers);
  EXPECT_LE(set.tiers()[0]->interval, 70);
  EXPECT_EQ(set.tiers()[0]->interval % 10, 0);
}

TEST_F(TrackerTierTest, TrackerIpSettingAsAddressOrLookedUpName) {
  FakeResolver resolver;
  TrackerHub named(clock, &resolver, [this](const std::string& url, HttpDone done) {
    sent.push_back({url, std::move(done)});
  });
  named.set_settings(TrackerSettings{u" 10.0.0.001", false, true, false});
  FakeTrackerTorrent t;
  HttpTrackerSet set(named, t, {{u"http://a/announce"}});
  set.second_tick(true);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(has(sent[0].url, "&ip="));  // not an address, not a plausible name: left out

  named.set_settings(TrackerSettings{u"10.0.0.1", false, true, false});
  reply(0, ok_reply());
  set.update_now(false);
  set.second_tick(true);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(has(sent[1].url, "&key=1234ABCD&ip=10.0.0.1&numwant=200&"));
  reply(1, ok_reply());

  named.set_settings(TrackerSettings{u"me.example", false, true, false});
  set.update_now(false);
  set.second_tick(true);  // starts the lookup, sends nothing
  EXPECT_EQ(sent.size(), 2u);
  ASSERT_EQ(resolver.pending.size(), 1u);
  EXPECT_TRUE(named.ip_lookup_running());
  set.second_tick(true);
  EXPECT_EQ(sent.size(), 2u);
  resolver.answer("me.example", 0, 0x0A000002);
  resolver.deliver_finished();
  set.second_tick(true);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(has(sent[2].url, "&ip=10.0.0.2&"));
}

class TrackerScrapeTest : public TrackerFixture {
 protected:
  void SetUp() override { hub.set_settings(TrackerSettings{u"", true, true, false}); }
  const std::string a20 = std::string(20, '\xAA');
  const std::string b20 = std::string(20, '\xBB');
};

TEST_F(TrackerScrapeTest, AnnounceReplyStartsAScrapeWhoseCountsLand) {
  FakeTrackerTorrent t(0xAA);
  HttpTrackerSet set(hub, t, {{u"http://t/announce?k=1"}});
  set.second_tick(true);
  reply(0, ok_reply());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].url, "http://t/scrape?k=1&info_hash=%aa%aa%aa%aa%aa%aa%aa%aa%aa%aa%aa%aa%aa%aa%aa%aa%aa%aa%aa%aa");
  EXPECT_EQ(set.tiers()[0]->scrape_text(), u"scraping");
  reply(1, "d5:filesd20:" + a20 + "d8:completei4e10:incompletei9eeee");
  EXPECT_EQ(set.tiers()[0]->seeds, 4);
  EXPECT_EQ(set.tiers()[0]->leechers, 9);
  EXPECT_EQ(set.tiers()[0]->scrape_text(), u"scrape ok");
}

TEST_F(TrackerScrapeTest, MultiScrapeCarriesOtherTorrentsOnTheSameUrl) {
  FakeTrackerTorrent ta(0xAA), tb(0xBB), tc(0xCC);
  tb.is_running = tc.is_running = false;
  tb.is_managed = tc.is_managed = true;
  HttpTrackerSet sa(hub, ta, {{u"http://t/announce"}});
  HttpTrackerSet sb(hub, tb, {{u"http://t/announce"}});
  HttpTrackerSet sc(hub, tc, {{u"http://other/announce"}});
  seconds(5000);
  sa.scrape(0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(has(sent[0].url, "&info_hash=%bb%bb"));
  EXPECT_FALSE(has(sent[0].url, "%cc"));
  EXPECT_EQ(sb.tiers()[0]->scrape_flags, kScraping);
  reply(0, "d5:filesd20:" + a20 + "d8:completei1ee20:" + b20 + "d8:completei2eeee");
  EXPECT_EQ(sa.tiers()[0]->seeds, 1);
  EXPECT_EQ(sb.tiers()[0]->seeds, 2);
  EXPECT_EQ(sb.scrape_counts().first, 2);
  // b's scrape is fresh now: the stopped tick does not scrape it again.
  sb.second_tick(false);
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(TrackerScrapeTest, TrackersThatAnswerOneHashOrDoNotScrape) {
  FakeTrackerTorrent ta(0xAA), tb(0xBB);
  HttpTrackerSet sa(hub, ta, {{u"http://t/announce"}});
  HttpTrackerSet sb(hub, tb, {{u"http://t/announce"}});
  seconds(5000);
  sa.scrape(0);
  reply(0, "d5:filesd20:" + a20 + "d8:completei1eeee");
  EXPECT_EQ(sa.tiers()[0]->scrape_flags, kNoMultiScrape);
  EXPECT_EQ(sb.tiers()[0]->last_scrape, 0);
  sa.scrape(0);  // alone now
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(has(sent[1].url, "%bb"));
  reply(1, "", 404);
  EXPECT_EQ(sa.tiers()[0]->scrape_text(), u"scrape not supported");
  sa.scrape(0);
  EXPECT_EQ(sent.size(), 2u);

  // No "/announce" after the last "/": never scraped.
  FakeTrackerTorrent tc(0xCC);
  HttpTrackerSet sc(hub, tc, {{u"http://t/tracker"}});
  sc.scrape(0);
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(TrackerScrapeTest, OneThousandTorrentsNeedFewRequests) {
  std::vector<std::unique_ptr<FakeTrackerTorrent>> torrents;
  std::vector<std::unique_ptr<HttpTrackerSet>> sets;
  for (int i = 0; i < 1000; ++i) {
    torrents.push_back(std::make_unique<FakeTrackerTorrent>(static_cast<uint8_t>(i)));
    torrents.back()->hash[1] = static_cast<uint8_t>(i >> 8);
    sets.push_back(std::make_unique<HttpTrackerSet>(hub, *torrents.back(), TrackerTiers{{u"http://t/announce"}}));
  }
  seconds(5000);
  for (auto& s : sets) s->scrape(0);
  EXPECT_EQ(sent.size(), (1000 + kMaxHashesPerScrape - 1) / kMaxHashesPerScrape);
  for (const auto& s : sent) EXPECT_LT(s.url.size(), 64u * 71 + 40);
}

}  // namespace
}  // namespace cx::testing
