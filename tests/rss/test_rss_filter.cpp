/*
 * Tests filter_matches, which decides whether a filter accepts an RSS item from a given feed,
 * together with filter_from_item, new_rss_filter and rss_feed_url_part. The builders below start
 * from new_rss_filter and change single fields, so every case keeps that function's defaults
 * except for the rule it exercises. The table covers prefix or exact names, case, separator
 * folding, episode overlap, quality bits, feed choice and the enabled flag.
 */
#include "rss/rss_filter.h"

#include "rss/release_name.h"

#include <gtest/gtest.h>

#include <string>

namespace cx {
namespace {

// The title is a fixed placeholder; the cases vary only the name, season, episode range and
// quality.
RssItem item(std::u16string name, uint16_t season, uint16_t episode, uint16_t end, uint8_t quality) {
  RssItem i;
  i.name = std::move(name);
  i.title = u"title";
  i.season = season;
  i.episode = episode;
  i.episode_end = end;
  i.quality = quality;
  return i;
}

// Feed is kRssAllFeeds so the feed rule passes unless with_feed sets a single feed.
RssFilter filter(std::u16string name, bool prefix = false) {
  RssFilter f = new_rss_filter();
  f.enabled = true;
  f.name = std::move(name);
  f.match_prefix = prefix;
  f.feed = kRssAllFeeds;
  return f;
}

// Turns the episode rule on; text that parse_episode_filter refuses, or a reversed range, makes
// the filter match nothing.
RssFilter with_episodes(RssFilter f, std::u16string text) {
  f.episode_filter = true;
  f.episode_text = std::move(text);
  return f;
}

// Quality is a bit mask in which item quality q is bit q-1: quality 1 needs the value 1, and
// quality 7 needs 64. An item with quality 0 passes only with kRssAllQualities; 0x7F, all seven
// bits, still refuses it.
RssFilter with_quality(RssFilter f, int32_t q) {
  f.quality = q;
  return f;
}

RssFilter with_feed(RssFilter f, int64_t feed) {
  f.feed = feed;
  return f;
}

RssFilter disabled(RssFilter f) {
  f.enabled = false;
  return f;
}

TEST(RssFilter, Matching) {
  // Season 1, episodes 5 to 6, quality 1, with the trailing space that name cleaning leaves.
  const RssItem range = item(u"Show Name ", 1, 5, 6, 1);
  const struct Case {
    const char* what;
    RssFilter f;
    RssItem i;
    bool want;
  } cases[] = {
      {"prefix Show accepts 'Show Name '", filter(u"Show", true), range, true},
      {"prefix ignores case", filter(u"sHOW", true), range, true},
      {"exact Show refuses 'Show Name '", filter(u"Show"), range, false},
      {"exact accepts any case", filter(u"Show"), item(u"show", 0, 0, 0, 0), true},
      {"empty prefix matches nothing", filter(u"", true), range, false},
      {"empty exact name matches an empty name", filter(u""), item(u"", 0, 0, 0, 0), true},
      {"prefix longer than the name", filter(u"Show Name and more", true), range, false},
      {"disabled", disabled(filter(u"Show", true)), range, false},
      {"episode 1x6 inside 5-6", with_episodes(filter(u"Show", true), u"1x6"), range, true},
      {"episode 1x7-9 outside 5-6", with_episodes(filter(u"Show", true), u"1x7-9"), range, false},
      {"episode 1x4-5 overlaps", with_episodes(filter(u"Show", true), u"1x4-5"), range, true},
      {"other season", with_episodes(filter(u"Show", true), u"2x5"), range, false},
      {"reversed range matches nothing", with_episodes(filter(u"Show", true), u"S01E05-03"), range, false},
      {"unparsable text matches nothing", with_episodes(filter(u"Show", true), u"five"), range, false},
      {"no episode: only season 0", with_episodes(filter(u"Show"), u"0x0"), item(u"show", 0, 0, 0, 0), true},
      {"episode off ignores the text", filter(u"Show", true), range, true},
      {"quality bit set", with_quality(filter(u"Show", true), 1), range, true},
      {"quality bit clear", with_quality(filter(u"Show", true), 2), range, false},
      {"quality 7 is bit 6", with_quality(filter(u"Show", true), 64), item(u"Show", 0, 0, 0, 7), true},
      {"unknown quality only with all", with_quality(filter(u"Show", true), 0x7F), item(u"Show", 0, 0, 0, 0), false},
      {"all qualities accept unknown", filter(u"Show", true), item(u"Show", 0, 0, 0, 0), true},
      {"feed given, other feed", with_feed(filter(u"Show", true), 3), range, false},
      {"feed given, that feed", with_feed(filter(u"Show", true), 7), range, true},
      {"exact ignores separators at the ends", filter(u"Show Name"), range, true},
      {"exact folds separators", filter(u"show.name"), range, true},
      {"exact folds runs of separators", filter(u"Show  Name"), item(u"Show - Name", 0, 0, 0, 0), true},
      {"prefix folds separators", filter(u"show_na", true), range, true},
      {"separators only match nothing as prefix", filter(u" . ", true), range, false},
      {"exact still needs the whole name", filter(u"Show Nam"), range, false},
  };
  // 7 is the feed the item came from, so with_feed(3) refuses and with_feed(7) accepts.
  for (const Case& c : cases) EXPECT_EQ(filter_matches(c.f, c.i, 7), c.want) << c.what;
}

// The filter a user types against the names today's releases clean to.
TEST(RssFilter, ShowNamesMatchTodaysReleases) {
  // Modern release names whose cleaned form must be "Night Harbour " with its trailing space. Then
  // an exact filter on the full show name matches with or without an episode, and one on "Night"
  // alone does not.
  const char* releases[] = {
      "Night Harbour S01E02 720p HDTV",
      "Night.Harbour.S01E02.1080p.WEB-DL.x264-GRP",
      "Night.Harbour.S01E02.2160p.WEBRip.x265.HEVC-GRP[rarbg]",
      "night.harbour.s01e02.720p.bluray.h.264.aac-grp",
  };
  for (const char* title : releases) {
    std::string name = title;
    const ReleaseInfo info = parse_release_name(name);
    // Widening each byte as a UTF-16 unit is right only because these titles are ASCII; the range
    // end is left at 0.
    const RssItem parsed = item(std::u16string(name.begin(), name.end()), info.season, info.episode, 0, info.quality);
    EXPECT_TRUE(filter_matches(filter(u"Night Harbour"), parsed, 7)) << title;
    EXPECT_TRUE(filter_matches(with_episodes(filter(u"night harbour"), u"S01E02"), parsed, 7)) << title;
    EXPECT_FALSE(filter_matches(filter(u"Night"), parsed, 7)) << title;
  }
}

TEST(RssFilter, FromItemAndNew) {
  // Item quality 3 becomes the single bit 4, and quality 0 becomes kRssAllQualities. The feed is
  // the one passed in, and the name is copied with its trailing space.
  const RssFilter f = filter_from_item(item(u"Show ", 1, 2, 0, 3), 9);
  EXPECT_TRUE(f.enabled);
  EXPECT_EQ(f.name, u"Show ");
  EXPECT_EQ(f.feed, 9);
  EXPECT_EQ(f.quality, 4);
  EXPECT_FALSE(f.match_prefix);
  EXPECT_FALSE(f.episode_filter);
  EXPECT_TRUE(f.directory.empty() && f.label.empty() && f.episode_text.empty());
  EXPECT_EQ(filter_from_item(item(u"Show ", 1, 2, 0, 0), 9).quality, kRssAllQualities);

  // A new filter is disabled, on feed 0, and accepts every quality.
  const RssFilter n = new_rss_filter();
  EXPECT_EQ(n.quality, kRssAllQualities);
  EXPECT_FALSE(n.enabled);
  EXPECT_EQ(n.feed, 0);
  EXPECT_TRUE(n.name.empty());
}

TEST(RssFilter, FeedUrlPart) {
  // Everything after the first bar is the URL, so later bars stay in it; text with no bar is all
  // URL, and a bare bar gives an empty URL.
  EXPECT_EQ(rss_feed_url_part(u"My feed|http://h/rss?a|b"), u"http://h/rss?a|b");
  EXPECT_EQ(rss_feed_url_part(u"http://h/rss"), u"http://h/rss");
  EXPECT_EQ(rss_feed_url_part(u"|"), u"");
}

}  // namespace
}  // namespace cx
