#include <gtest/gtest.h>

#include "http/tracker_reply.h"
#include "http/tracker_urls.h"
#include "http/tracker_test_util.h"

namespace cx::testing {
namespace {

std::string compact(std::initializer_list<std::array<int, 6>> peers) {
  std::string s;
  for (const auto& p : peers)
    for (int b : p) s.push_back(static_cast<char>(b));
  return s;
}

std::string with_peers(const std::string& peers_value, const std::string& extra = "") {
  return "d" + extra + "5:peers" + peers_value + "e";
}

TEST(AnnounceUrl, ParametersEscapesAndJoins) {
  AnnounceParams p;
  p.info_hash = hash_of(0x01);
  p.info_hash[0] = 'a';
  p.peer_id = hash_of('P');
  p.port = 6881;
  p.uploaded = 5'000'000'000;
  p.downloaded = 7;
  p.left = 16384;
  p.key = 0xAB;
  p.event = TrackerEvent::kStarted;
  EXPECT_EQ(announce_url(u"http://t/announce", p),
            "http://t/announce?info_hash=a%01%01%01%01%01%01%01%01%01%01%01%01%01%01%01%01%01%01%01"
            "&peer_id=PPPPPPPPPPPPPPPPPPPP&port=6881&uploaded=5000000000&downloaded=7&left=16384&key=000000AB"
            "&numwant=200&compact=1&no_peer_id=1&event=started");
  p.ip = "10.0.0.1";
  p.numwant = 0;
  p.event = TrackerEvent::kStopped;
  const std::string u = announce_url(u"http://t/a.php?passkey=x", p);
  EXPECT_EQ(u.substr(0, 35), "http://t/a.php?passkey=x&info_hash=");
  EXPECT_NE(u.find("&key=000000AB&ip=10.0.0.1&numwant=0&"), std::string::npos);
  EXPECT_EQ(u.substr(u.size() - 14), "&event=stopped");
}

TEST(ScrapeUrl, RewritesAnnounceAndKeepsTheQuery) {
  const Hash20 h = hash_of('z');
  const std::string zs(20, 'z');
  EXPECT_EQ(scrape_url(u"http://t:81/announce", h), "http://t:81/scrape?info_hash=" + zs);
  EXPECT_EQ(scrape_url(u"http://t/x/ANNOUNCE.php?k=1", h), "http://t/x/scrape.php?k=1&info_hash=" + zs);
  EXPECT_FALSE(scrape_url(u"http://t/announce/x", h));
  EXPECT_FALSE(scrape_url(u"http://t/tracker", h));
  EXPECT_EQ(scrape_hash_param(h), "&info_hash=" + zs);
}

TEST(AnnounceReply, StatusIntervalAndCounts) {
  const Hash20 me = hash_of('P');
  struct Case {
    const char* name;
    std::string body;
    bool bencoded, success;
    std::u16string status;
    int32_t interval;
    size_t peers;
  } cases[] = {
      {"not bencoded", "<html>", false, false, u"", 180, 0},
      {"not a dict", "li1ee", true, false, u"Tracker reply in bad format", 180, 0},
      {"failure", "d14:failure reason9:not knowne", true, false, u"Failure: not known", 180, 0},
      {"short interval", with_peers("0:", "8:intervali30e"), true, true, u"", 60, 0},
      {"long interval", with_peers("0:", "8:intervali7200e"), true, true, u"", 3600, 0},
      {"no interval", with_peers("0:"), true, true, u"", 60, 0},
      {"compact 12", with_peers("12:" + compact({{1, 2, 3, 4, 0, 80}, {5, 6, 7, 8, 0x1A, 0xE1}})), true, true, u"",
       60, 2},
      {"compact 13", with_peers("13:" + std::string(13, 'x')), true, false, u"Peers field is of invalid length", 60,
       0},
      {"no peers", "d8:intervali900ee", true, false, u"Tracker reply has no peers field", 900, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnnounceReply r = parse_announce_reply(c.body, me, 400);
    EXPECT_EQ(r.bencoded, c.bencoded);
    EXPECT_EQ(r.success, c.success);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.interval, c.interval);
    EXPECT_EQ(r.peers.size(), c.peers);
  }
  AnnounceReply r = parse_announce_reply(with_peers("0:", "8:completei70000e10:incompletei-3e"), me, 400);
  EXPECT_TRUE(r.has_counts);
  EXPECT_EQ(r.seeds, 65535);
  EXPECT_EQ(r.leechers, 0);
}

TEST(AnnounceReply, PeersThatCannotBeDialledOrAreUsAreSkipped) {
  const Hash20 me = hash_of('P');
  const std::string c = compact({{1, 2, 3, 4, 0, 0},          // port 0
                                 {0, 9, 9, 9, 0, 80},         // this network
                                 {224, 0, 0, 1, 0, 80},       // multicast
                                 {255, 255, 255, 255, 0, 80},  // broadcast
                                 {10, 0, 0, 2, 0, 81}});
  AnnounceReply r = parse_announce_reply(with_peers(std::to_string(c.size()) + ":" + c), me, 400);
  ASSERT_EQ(r.peers.size(), 1u);
  EXPECT_EQ(r.peers[0].address.to_string(), "10.0.0.2");
  EXPECT_EQ(r.peers[0].port, 81);

  const std::string list =
      "l"
      "d2:ip7:1.1.1.17:peer id20:PPPPPPPPPPPPPPPPPPPP4:porti1ee"  // ourselves
      "d2:ip7:1.1.1.24:porti0ee"                                  // port 0
      "d2:ip7:1.1.1.34:porti70000ee"                              // port out of range
      "d2:ip9:host.test4:porti99ee"                               // by name
      "d2:ip10:bad\r\nname!4:porti99ee"                           // not a host name
      "d2:ip7:1.1.1.47:peer id20:QQQQQQQQQQQQQQQQQQQQ4:porti5ee"
      "i3e"
      "e";
  r = parse_announce_reply(with_peers(list), me, 400);
  ASSERT_EQ(r.peers.size(), 2u);
  EXPECT_EQ(r.peers[0].host_name, "host.test");
  EXPECT_EQ(r.peers[1].address.to_string(), "1.1.1.4");
  ASSERT_TRUE(r.peers[1].peer_id);
  EXPECT_EQ((*r.peers[1].peer_id)[0], 'Q');
}

TEST(AnnounceReply, PeerAndHostNameCaps) {
  const Hash20 me = hash_of('P');
  std::string c;
  for (int i = 0; i < 500; ++i) c += compact({{10, 1, i / 250, i % 250 + 1, 0, 80}});
  AnnounceReply r = parse_announce_reply(with_peers(std::to_string(c.size()) + ":" + c), me, 400);
  EXPECT_EQ(r.peers.size(), 400u);

  std::string list = "l";
  for (int i = 0; i < 50; ++i) {
    const std::string name = "h" + std::to_string(i) + ".test";
    list += "d2:ip" + std::to_string(name.size()) + ":" + name + "4:porti1ee";
  }
  list += "d2:ip8:10.0.0.94:porti1eee";
  r = parse_announce_reply(with_peers(list), me, 400);
  ASSERT_EQ(r.peers.size(), kTrackerMaxHostNames + 1);
  EXPECT_EQ(r.peers.back().address.to_string(), "10.0.0.9");
}

TEST(ScrapeReply, EntriesByInfoHash) {
  const std::string a(20, 'a'), b(20, 'b');
  ScrapeReply r = parse_scrape_reply("d5:filesd20:" + a + "d8:completei5e10:incompletei7ee20:" + b +
                                     "i3e5:shorti1eee");
  ASSERT_TRUE(r.parsed);
  EXPECT_EQ(r.file_entries, 3u);
  ASSERT_EQ(r.counts.size(), 1u);
  EXPECT_EQ(r.counts[0].info_hash, hash_of('a'));
  EXPECT_EQ(r.counts[0].seeds, 5);
  EXPECT_EQ(r.counts[0].leechers, 7);
  EXPECT_FALSE(parse_scrape_reply("d5:files").parsed);
}

TEST(ScrapeReply, InfoHashesWithNulBytesAreMatchedWhole) {
  std::string h(20, '\0');
  h[19] = 'x';
  ScrapeReply r = parse_scrape_reply("d5:flagsd0:i1ee5:filesd20:" + h + "d10:incompletei3eeee");
  ASSERT_EQ(r.counts.size(), 1u);
  EXPECT_EQ(std::string(r.counts[0].info_hash.begin(), r.counts[0].info_hash.end()), h);
  EXPECT_EQ(r.counts[0].leechers, 3);
}

}  // namespace
}  // namespace cx::testing
