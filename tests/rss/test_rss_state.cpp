/*
 * Tests the RSS state file, which holds an RssManager's feeds, filters and download history as one
 * bencoded dictionary whose keys come out sorted at every level. The fixture makes a temp
 * directory in SetUp and removes it in TearDown. Its write() plants raw bytes as the state file,
 * so a test can load input it built by hand. Each test builds RssManager objects on the shared
 * FakeRssMediator and loads through QuietLoadHost, whose collected warnings one test counts. The
 * cases are the exact encoded bytes and round trip, decoding element by element, change tracking
 * that decides whether an unforced save writes, fallback to the backup for a damaged file, and
 * refusal of an oversized save.
 */
#include "rss/rss_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "rss/rss_manager.h"
#include "rss/rss_filter.h"
#include "rss/rss_test_util.h"

namespace cx {
namespace {

class RssStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_private_temp_dir("rss-state-test");
    // An empty path means the directory could not be made; the ASSERT in SetUp ends the test
    // before any file is touched.
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { std::filesystem::remove_all(native_path(dir)); }

  // An ASSERT inside a void helper returns only from write() itself, so the calling test body goes
  // on after a failed write.
  void write(const std::string& bytes) { ASSERT_TRUE(write_whole_file(rss_file_path(dir), bytes)); }

  std::u16string dir;
  // The mediator's clock is what history entries are stamped with; tests set med.clock directly to
  // fix the saved timestamp.
  FakeRssMediator med;
  QuietLoadHost host;
};

TEST_F(RssStateTest, EncodesInKeyOrderAndRoundTrips) {
  RssManager rss(med);
  rss.add_feed(u"Alias|http://a/");
  RssFilter f = new_rss_filter();
  f.enabled = true;
  f.name = u"Show";
  f.match_prefix = true;
  f.feed = kRssAllFeeds;
  f.quality = 5;
  f.episode_filter = true;
  f.episode_text = u"1x12-14";
  f.directory = u"/d";
  f.label = u"tv";
  rss.filters().push_back(f);
  med.clock = 1234567890123;  // past 32 bits
  RssItem item;
  item.title = u"Caf\u00e9 \u4e2d S01E01";
  // Downloading the item adds one history entry with the item's title and med.clock, so the
  // non-ASCII title checks the text encoding and the large clock checks a 64-bit integer through
  // encode and decode.
  rss.download_item(item);

  // An unforced save writes here because the feed, filter and download above left the state
  // changed; a successful save clears that flag.
  ASSERT_TRUE(rss.save(dir, false));
  EXPECT_FALSE(rss.changed());
  const std::optional<std::string> bytes = read_whole_file(rss_file_path(dir));
  ASSERT_TRUE(bytes);
  // Every dictionary lists its keys sorted (feeds, filters, history; enabled, ident, url), the
  // first feed gets ident 1, kRssAllFeeds is stored as -1, and the title's non-ASCII letters are
  // stored as UTF-8 bytes.
  EXPECT_EQ(*bytes,
            "d5:feedsld7:enabledi1e5:identi1e3:url15:Alias|http://a/ee"
            "7:filtersld9:directory2:/d7:enabledi1e14:episode_filteri1e15:episode_filter27:1x12-14"
            "4:feedi-1e5:label2:tv12:match_prefixi1e4:name4:Show7:qualityi5eee"
            "7:historyld4:name16:Caf\xC3\xA9 \xE4\xB8\xAD S01E019:timestampi1234567890123eeee");

  RssManager again(med);
  // A fresh manager on the same mediator reads back what was just written, and the loaded state
  // starts out unchanged.
  EXPECT_EQ(again.load(dir, host), LoadOutcome::kLoaded);
  ASSERT_EQ(again.feeds().size(), 1u);
  EXPECT_EQ(again.feeds()[0].url, u"Alias|http://a/");
  EXPECT_TRUE(again.feeds()[0].enabled);
  ASSERT_EQ(again.filters().size(), 1u);
  EXPECT_EQ(again.filters()[0], f);
  ASSERT_EQ(again.history().size(), 1u);
  EXPECT_EQ(again.history()[0], (RssHistoryEntry{u"Caf\u00e9 \u4e2d S01E01", 1234567890123}));
  EXPECT_FALSE(again.changed());
}

TEST_F(RssStateTest, NextIdentFollowsTheLoadedFeeds) {
  // Two feeds with idents 3 and 7, neither with an enabled key.
  write("d5:feedsld5:identi3e3:url1:ae" "d5:identi7e3:url1:bee" "e");
  RssManager rss(med);
  EXPECT_EQ(rss.load(dir, host), LoadOutcome::kLoaded);
  // The expected next ident is 8, one past the largest loaded ident 7 rather than the feed count
  // 2; the add_feed that follows is expected to return 9.
  EXPECT_EQ(rss.next_ident(), 8);
  EXPECT_EQ(rss.add_feed(u"c"), 9);
  EXPECT_FALSE(rss.feeds()[0].enabled);  // a missing "enabled" is 0
}

TEST_F(RssStateTest, ElementsLoadOneByOne) {
  const BValue root = *bdecode_whole(
      "d5:feedsl"
      "i5e"                                       // not a dictionary
      "d7:enabledi3e5:identi2ee"                  // bit 0 of enabled
      "d7:enabledi2e5:identi-1ee"                 // negative ident: damaged
      "d5:identi9223372036854775807ee"            // would overflow the counter
      "de"                                        // ident 0, empty url
      "e"
      "7:filtersl"
      "d4:feedi-1e7:qualityi-1e7:enabledi5ee"     // all feeds, all qualities
      "d4:name1:x14:episode_filteri2e12:match_prefixi7ee"  // missing feed: 0
      "3:str"
      "e"
      "7:historyl"
      "d4:name2:\xE9x9:timestampi77ee"            // not UTF-8: ANSI
      "le"
      "de"
      "e"
      "e");
  // Feeds expected: the bare integer is dropped; enabled 3 reads as true from bit 0; the negative
  // ident drops its feed; the ident at the int64 maximum is dropped; the empty dictionary becomes
  // a feed with ident 0 and enabled false. That leaves two feeds.
  const RssState s = rss_state_from_bencode(root);
  ASSERT_EQ(s.feeds.size(), 2u);
  EXPECT_EQ(s.feeds[0].ident, 2);
  EXPECT_TRUE(s.feeds[0].enabled);
  EXPECT_EQ(s.feeds[1].ident, 0);
  EXPECT_FALSE(s.feeds[1].enabled);
  // Filters expected: quality -1 maps to kRssAllQualities; a missing feed key gives feed 0;
  // episode_filter 2 is false and match_prefix 7 is true, again by bit 0; the string among the
  // filters is dropped.
  ASSERT_EQ(s.filters.size(), 2u);
  EXPECT_EQ(s.filters[0].feed, kRssAllFeeds);
  EXPECT_EQ(s.filters[0].quality, kRssAllQualities);
  EXPECT_TRUE(s.filters[0].enabled);
  EXPECT_EQ(s.filters[1].feed, 0);
  EXPECT_EQ(s.filters[1].quality, 0);
  EXPECT_FALSE(s.filters[1].episode_filter);
  EXPECT_TRUE(s.filters[1].match_prefix);
  EXPECT_EQ(s.filters[1].name, u"x");
  // History expected: a name that is not valid UTF-8 is read byte by byte, so \xE9 becomes U+00E9;
  // the list is dropped and the empty dictionary gives an empty name with timestamp 0.
  ASSERT_EQ(s.history.size(), 2u);
  EXPECT_EQ(s.history[0], (RssHistoryEntry{u"\u00e9x", 77}));
  EXPECT_EQ(s.history[1], (RssHistoryEntry{u"", 0}));

  // A root that is not a dictionary, or a feeds value that is not a list, gives an empty state
  // rather than an error.
  for (const char* not_state : {"i1e", "le", "d5:feedsi1ee"}) {
    const RssState e = rss_state_from_bencode(*bdecode_whole(not_state));
    EXPECT_TRUE(e.feeds.empty() && e.filters.empty() && e.history.empty()) << not_state;
  }
}

TEST_F(RssStateTest, SavesOnlyWhenChangedOrForced) {
  RssManager rss(med);
  rss.add_feed(u"http://a/");
  // The first save writes because add_feed changed the state. Removing the file then shows whether
  // the next unforced save touches the disk at all.
  ASSERT_TRUE(rss.save(dir, false));
  ASSERT_TRUE(remove_file(rss_file_path(dir)));
  EXPECT_TRUE(rss.save(dir, false));  // nothing changed: nothing written
  EXPECT_FALSE(file_exists(rss_file_path(dir)));
  // Passing true writes even with nothing changed.
  EXPECT_TRUE(rss.save(dir, true));
  EXPECT_TRUE(file_exists(rss_file_path(dir)));

  // A failed filter run changes nothing; a download marks the state.
  rss.process_feed(1, "<rss><channel><item><title>Show</title><link>u</link></item></channel></rss>");
  EXPECT_FALSE(rss.changed());
  RssFilter f = new_rss_filter();
  f.enabled = true;
  f.name = u"show";
  f.feed = kRssAllFeeds;
  rss.filters().push_back(f);
  // With an enabled filter over all feeds, the lower-case name show is expected to match the title
  // Show, so the item downloads and the state becomes changed.
  rss.process_feed(1, "<rss><channel><item><title>Show</title><link>u</link></item></channel></rss>");
  EXPECT_TRUE(rss.changed());
}

TEST_F(RssStateTest, DamagedFileFallsBackToTheBackup) {
  RssManager rss(med);
  rss.add_feed(u"http://old/");
  ASSERT_TRUE(rss.save(dir, true));
  rss.add_feed(u"http://new/");
  ASSERT_TRUE(rss.save(dir, true));  // the first file is now ".old"
  // Truncated bencode in the main file makes load fall back to the .old copy, which holds only the
  // first feed.
  write("d5:feedsld5:ident");        // cut short

  RssManager loaded(med);
  // kRecovered tells a load from the backup apart from a normal kLoaded.
  EXPECT_EQ(loaded.load(dir, host), LoadOutcome::kRecovered);
  ASSERT_EQ(loaded.feeds().size(), 1u);
  EXPECT_EQ(loaded.feeds()[0].url, u"http://old/");
  // One warning that the backup was used, one that names where the damaged
  // file was kept (out of the save rotation, so the next save keeps it).
  EXPECT_EQ(host.warnings.size(), 2u);
  // The damaged bytes are kept unchanged beside the state file under a .damaged suffix.
  const std::optional<std::string> kept = read_whole_file(rss_file_path(dir) + u".damaged");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, "d5:feedsld5:ident");

  RssManager none(med);
  const std::u16string empty_dir = dir + u"/none";
  // A directory with no state file gives kNothing, an empty manager, and idents that start at 1.
  EXPECT_EQ(none.load(empty_dir, host), LoadOutcome::kNothing);
  EXPECT_TRUE(none.feeds().empty());
  EXPECT_EQ(none.add_feed(u"x"), 1);
}

TEST_F(RssStateTest, SaveThatWouldNotLoadIsRefused) {
  // An empty state saves normally, giving the bytes the refused save must leave alone.
  ASSERT_TRUE(save_rss_file(dir, rss_state_to_bencode({}, {}, {})));
  const std::optional<std::string> before = read_whole_file(rss_file_path(dir));
  BValue huge = BValue::dict();
  // A history string of exactly kMaxRssFileBytes pushes the encoded file past the cap, so the save
  // is refused and the earlier file stays byte for byte the same.
  huge.insert("history") = BValue::string(std::string(kMaxRssFileBytes, 'x'));
  EXPECT_FALSE(save_rss_file(dir, huge));
  EXPECT_EQ(read_whole_file(rss_file_path(dir)), before);
}

}  // namespace
}  // namespace cx
