// Release names: "Show.Name.S01E02.HDTV.XviD-GROUP" reduced to the show's
// name, season, episode (or range) and quality, with a table of known words
// and a tiny pattern language; and the episode texts of filters ("1x12-14").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cx {

// 0 unknown, else 1 HDTV, 2 TVRip, 3 DVDRip, 4 SVCD, 5 DSRip, 6 DVBRip, 7 PDTV.
inline constexpr int kRssQualityCount = 7;
// The names shown for qualities 1..7 (index q - 1).
std::u16string_view rss_quality_name(int quality);

// Pattern characters: end = success; "." the text ends here; "d" a digit;
// "n" a number (leading white space and a sign accepted) stored in the next
// output; "p" a separator, consumed unless it is the end; "A".."Z" that letter
// in either case; anything else itself. The text ends at its end or at a NUL.
// Returns the position after the match. Numbers past the 32-bit range stay
// at its end; an "n" beyond the outputs given fails the match.
std::optional<size_t> match_pattern(std::string_view text, std::string_view pattern, std::span<int32_t> outputs);

// NUL, space, "(", ")", "-", ".", ":", "[" and "]".
bool is_release_separator(char c);

struct ReleaseInfo {
  uint16_t season = 0;
  uint16_t episode = 0;
  uint16_t episode_end = 0;
  uint8_t quality = 0;
  bool proper = false;
};

// Rewrites `title` (bytes in the ANSI code page) to the cleaned name, which
// is never longer, and returns what the name told. Linear in the title.
ReleaseInfo parse_release_name(std::string& title);

struct EpisodeRange {
  int32_t season = 0;
  int32_t first = 0;
  int32_t last = 0;
  friend bool operator==(const EpisodeRange&, const EpisodeRange&) = default;
};

// "S01E05", "1x5", "1x12-14", "S01E12-14", "S01E12-E14", matched whole.
std::optional<EpisodeRange> parse_episode_filter(std::u16string_view text);

}  // namespace cx
