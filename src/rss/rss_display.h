// How RSS records are written out for people: quality names, episode
// numbers, a feed's display name. Shared by the window and the listings of
// corvexia-cli remote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rss/release_name.h"
#include "rss/rss_types.h"

namespace cx {

// An item's format as the lists show it: the quality's name, "?" for
// unknown (0).
std::u16string_view rss_format_text(int quality);
// "ALL" for kRssAllQualities, else the names of the set bits in bit order
// joined by "," (empty when none is set).
std::u16string rss_quality_mask_text(int32_t mask);
// The same with `all_name` for kRssAllQualities: the window shows the
// string table's word, while the remote listings keep "ALL", which is also
// what rss_parse_quality_mask reads back.
std::u16string rss_quality_mask_text(int32_t mask, std::u16string_view all_name);
// The reverse: "ALL", or names separated by "," (any case); nothing when a
// name is unknown. An empty text is no quality at all (0).
std::optional<int32_t> rss_parse_quality_mask(std::u16string_view text);
// "2x05-2x07", "2x05", "s2", or empty when the item has neither season nor
// episode.
std::u16string rss_episode_text(const RssItem& item);
// The text before the first "|", or the whole text when it has none.
std::u16string_view rss_feed_display_name(std::u16string_view feed_text);

}  // namespace cx
