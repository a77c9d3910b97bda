// The records of the RSS downloader: feeds and their items, filters
// ("favorites") and the download history. Plain values, owned by the
// RssManager and read by front ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cx {

// A filter's feed that means every feed.
inline constexpr int64_t kRssAllFeeds = -1;
// A filter's quality that means every quality.
inline constexpr int32_t kRssAllQualities = -1;

struct RssItem {
  std::u16string name;   // cleaned release name
  std::u16string title;  // as received, widened from the ANSI code page
  std::string url;       // enclosure URL, else link, else guid; bytes as received
  uint8_t quality = 0;   // 0 unknown, 1..7
  int64_t date = 0;      // Unix time of the pubDate, 0 when absent or unreadable
  uint16_t season = 0;
  uint16_t episode = 0;
  uint16_t episode_end = 0;
  friend bool operator==(const RssItem&, const RssItem&) = default;
};

struct RssFeed {
  int64_t ident = 0;
  bool enabled = true;
  // A URL, or a display alias, "|" and the URL.
  std::u16string url;
  std::vector<RssItem> items;
};

struct RssFilter {
  bool enabled = false;
  std::u16string name;
  bool match_prefix = false;
  int64_t feed = 0;
  int32_t quality = 0;  // kRssAllQualities or bit q-1 for quality q
  bool episode_filter = false;
  std::u16string episode_text;
  std::u16string directory;
  std::u16string label;
  friend bool operator==(const RssFilter&, const RssFilter&) = default;
};

struct RssHistoryEntry {
  std::u16string title;
  int64_t time = 0;
  friend bool operator==(const RssHistoryEntry&, const RssHistoryEntry&) = default;
};

}  // namespace cx
