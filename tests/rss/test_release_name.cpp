/*
 * Table tests for the release-name parser, the pattern matcher it builds on, and the
 * episode-filter parser. parse_release_name rewrites the title in place into a cleaned show name.
 * It returns the season, the episode, the end of an episode range and a quality index, and the
 * tables fix both the text and the numbers. A separate test feeds large repetitive titles and
 * checks that the rewrite never grows the string.
 */
#include "rss/release_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cx {
namespace {

// One expected outcome: name is the title after in-place cleaning, and a zero means no season,
// episode, range end or known quality.
struct NameCase {
  std::string title;
  std::string name;
  int season, episode, episode_end, quality;
};

TEST(ReleaseName, Table) {
  // Dots become spaces and the episode marker with everything after it is dropped, so
  // "Lost.S02E05.HDTV.XviD-LOL" leaves "Lost " with its trailing space. A three-digit number reads
  // as season and episode, as 305 gives 3 and 5, but 2005 stays in the name with no episode.
  const NameCase cases[] = {
      {"Lost.S02E05.HDTV.XviD-LOL", "Lost ", 2, 5, 0, 1},
      {"Show.Name.S01E02.HDTV.XviD-LOL", "Show Name ", 1, 2, 0, 1},
      {"lost 2x05 dvdrip", "Lost Dvdrip", 2, 5, 0, 0},
      {"Show.Name.305.PDTV", "Show Name PDTV", 3, 5, 0, 0},
      {"Show.Name.2005.HDTV", "Show Name 2005", 0, 0, 0, 1},
      {"Show.203.HDTV", "Show HDTV", 2, 3, 0, 0},
      {"The Show [VTV] Season 1 Episode 4", "The Show   ", 1, 4, 0, 0},
      {"Show.Name.S01E05-E06.HDTV", "Show Name ", 1, 5, 6, 1},
      {"show.name.s01e02.dvdrip", "Show Name ", 1, 2, 0, 3},
      {"Show.Name.07.05.21.PDTV", "Show Name 07.05.21", 0, 0, 0, 7},  // a date is kept
      {"Show.Name.S01E02.DSR.XviD-GRP", "Show Name ", 1, 2, 0, 5},
      {"Show.Name.S01E02.DSRip.XviD-GRP", "Show Name ", 1, 2, 0, 5},
      {"Show.Name.S01E02.HDTV-GRP1-GRP2.TVRip", "Show Name ", 1, 2, 0, 2},  // the last quality
      {"Show (HDTV) S01E02", "Show  ", 1, 2, 0, 1},
      {"Show.Name.S01E02.PROPER.WS.AC3.5.1.SVCD", "Show Name ", 1, 2, 0, 4},
      {"A.B.C.D.XviD.S01E02", "A B C D", 0, 0, 0, 0},  // xvid after three separators ends the name
      {"A.B.C.XviD.S01E02", "A B C ", 1, 2, 0, 0},
      {"A.XviD.S01E02", "A ", 1, 2, 0, 0},
      {"Show [720p] Name", "Show  Name", 0, 0, 0, 0},  // a resolution, bracketed or not
      {"Show [2019] Name", "Show [2019] Name", 0, 0, 0, 0},  // only letters make a bracket group
      {"Night Harbour S01E02 720p HDTV", "Night Harbour ", 1, 2, 0, 1},
      {"Night.Harbour.S01E02.1080p.WEB-DL.x264-GRP", "Night Harbour ", 1, 2, 0, 0},
      {"Night.Harbour.S01E03.2160p.WEBRip.x265.HEVC-GRP[rarbg]", "Night Harbour ", 1, 3, 0, 0},
      {"Night.Harbour.S01E04.720p.BluRay.H.264.AAC2.0-GRP", "Night Harbour ", 1, 4, 0, 0},
      {"night harbour 1x05 1080p web h264", "Night Harbour ", 1, 5, 0, 0},
      {"Webster.S01E02.HDTV", "Webster ", 1, 2, 0, 1},  // the new words only as whole tokens
      {"The.Web.Of.Lies.S01E02.720p", "The Web Of Lies ", 1, 2, 0, 0},
      {"Show: The Name 1x02", "Show: The Name ", 1, 2, 0, 0},
      {"", "", 0, 0, 0, 0},
      {"S", "S", 0, 0, 0, 0},
      {"Show.S", "Show S", 0, 0, 0, 0},
      {"Show.E", "Show E", 0, 0, 0, 0},
      {"Show.Name.S99999999999E1", "Show Name ", 65535, 1, 0, 0},  // numbers saturate, then keep 16 bits
      {std::string("Show\0.HDTV", 10), "Show", 0, 0, 0, 0},
  };
  // Copied because parse_release_name writes the cleaned name back into its argument.
  for (const NameCase& c : cases) {
    std::string t = c.title;
    const ReleaseInfo info = parse_release_name(t);
    EXPECT_EQ(t, c.name) << c.title;
    EXPECT_EQ(info.season, c.season) << c.title;
    EXPECT_EQ(info.episode, c.episode) << c.title;
    EXPECT_EQ(info.episode_end, c.episode_end) << c.title;
    EXPECT_EQ(info.quality, c.quality) << c.title;
  }
}

// The inputs are about a million bytes of one repeated character, or spaces and tabs ending in a
// digit; the only assertion is that the result is not longer than the input.
TEST(ReleaseName, NeverLongerAndLinearOnHostileTitles) {
  const std::vector<std::string> titles = {
      std::string(1 << 20, ' '),
      std::string(1 << 20, ' ') + "5x",
      [] {
        std::string s;
        for (int i = 0; i < 200000; ++i) s += " \t";
        return s + "1";
      }(),
      std::string(1 << 20, '1'),
      std::string(1 << 20, '['),
      std::string(1 << 20, '-'),
  };
  for (const std::string& title : titles) {
    std::string t = title;
    parse_release_name(t);
    EXPECT_LE(t.size(), title.size());
  }
}

// match_pattern returns the offset where the match ends, or nullopt, and stores each number read
// by n in out. Traced from the table: X matches x in either case, n reads an optional sign, and a
// trailing p or . matches a non-letter or the end. So "1x05 rest" ends at 5 and "1x05a" fails.
TEST(ReleaseName, PatternLanguage) {
  struct Case {
    std::string text, pattern;
    std::optional<size_t> end;
    std::vector<int32_t> out;
  } cases[] = {
      {"1x05 rest", "nXnp", 5, {1, 5}},
      {"1X05", "nXnp", 4, {1, 5}},  // "p" at the end consumes nothing
      {"1x05a", "nXnp", std::nullopt, {}},
      {"  -3x+4.", "nXnp", 8, {-3, 4}},
      {"12", "dd.", 2, {}},
      {"12a", "dd.", std::nullopt, {}},
      {"s1e2", "SnEn.", 4, {1, 2}},
      {"a-b", "a-b", 3, {}},
      {"", "", 0, {}},
      {"x", "n", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    // Zeroed so that only the first c.out.size() slots, the ones the case expects, are compared.
    int32_t out[2] = {0, 0};
    EXPECT_EQ(match_pattern(c.text, c.pattern, out), c.end) << c.text << " " << c.pattern;
    for (size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(out[i], c.out[i]) << c.text;
  }
  int32_t one[1] = {0};
  // Two n fields but one output slot: the matcher fails instead of writing past the array.
  EXPECT_FALSE(match_pattern("1x2", "nXn", one)) << "more numbers than outputs";
}

// EpisodeRange is season, first episode, last episode, so a single episode has first equal to
// last. A range needs last at least first, may repeat the E, and must end the text exactly: a
// trailing space or dash fails.
TEST(ReleaseName, EpisodeFilterTexts) {
  const std::pair<std::u16string, std::optional<EpisodeRange>> cases[] = {
      {u"S01E05", EpisodeRange{1, 5, 5}},
      {u"1x5", EpisodeRange{1, 5, 5}},
      {u"1x12-14", EpisodeRange{1, 12, 14}},
      {u"S01E12-14", EpisodeRange{1, 12, 14}},
      {u"S01E12-E14", EpisodeRange{1, 12, 14}},
      {u"s1e12-e12", EpisodeRange{1, 12, 12}},
      {u"S01E05-03", std::nullopt},
      {u"1x5 ", std::nullopt},
      {u"1x5-", std::nullopt},
      {u"", std::nullopt},
      {u"   ", std::nullopt},
      {u"S01", std::nullopt},
      {u"1x\u4e005", std::nullopt},  // no ANSI form
  };
  for (const auto& [text, want] : cases) {
    // The failure message narrows each UTF-16 unit to a char only for display; the cases are ASCII
    // apart from one.
    EXPECT_EQ(parse_episode_filter(text), want) << std::string(text.begin(), text.end());
  }
}

}  // namespace
}  // namespace cx
