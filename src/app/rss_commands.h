// The RSS downloader managed through the automation channel (corvexia-cli
// remote feeds, filter-add, ...): the actions of the command, the listings
// written into the sender's output file, and the filter fields that can be
// set by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rss/rss_types.h"

namespace cx {

// The actions of kCommandRss, in the record's `argument`. A feed is named
// by its ident in `first` (decimal); a filter by its position in the list,
// counted from 1, in `handle`.
namespace rss_action {
inline constexpr int32_t kListFeeds = 1;
inline constexpr int32_t kAddFeed = 2;       // first: the feed's text ("URL" or "Name|URL")
inline constexpr int32_t kRemoveFeed = 3;
inline constexpr int32_t kEnableFeed = 4;
inline constexpr int32_t kDisableFeed = 5;
inline constexpr int32_t kListFilters = 6;
inline constexpr int32_t kAddFilter = 7;     // first: the name; a new filter, not enabled
inline constexpr int32_t kRemoveFilter = 8;
inline constexpr int32_t kEnableFilter = 9;
inline constexpr int32_t kDisableFilter = 10;
inline constexpr int32_t kSetFilter = 11;    // first: the field's name, second: its value
inline constexpr int32_t kUpdateNow = 12;
inline constexpr int32_t kListItems = 13;
inline constexpr int32_t kListHistory = 14;
}  // namespace rss_action

// One line per feed: IDENT TAB on|off TAB ITEMS TAB TEXT.
std::string rss_feed_listing(const std::vector<RssFeed>& feeds);
// One line per filter: N TAB on|off TAB NAME TAB feed=all|IDENT TAB
// quality=... TAB episode=TEXT|off TAB prefix=0|1 TAB dir=... TAB label=...
std::string rss_filter_listing(const std::vector<RssFilter>& filters);
// One line per item of every feed, in feed order: FEED TAB DATE (Unix) TAB
// EPISODE TAB FORMAT TAB NAME TAB TITLE TAB URL.
std::string rss_item_listing(const std::vector<RssFeed>& feeds);
// One line per history entry, oldest first: TIME (Unix) TAB TITLE.
std::string rss_history_listing(const std::vector<RssHistoryEntry>& history);

// Sets one field of a filter from text: name, feed (all or an ident),
// quality (ALL or names joined by ","), episode (a text such as 1x12-14,
// which also turns the episode test on; empty turns it off), prefix (0 or
// 1), dir, label. The reason when the field or value is refused.
std::optional<std::string> rss_set_filter_field(RssFilter& filter, std::string_view field, std::u16string_view value);

// A feed ident written in decimal; nothing for anything else.
std::optional<int64_t> rss_parse_ident(std::string_view text);

}  // namespace cx
