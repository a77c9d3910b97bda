// Which items a filter accepts.
#pragma once

#include <cstdint>
#include <string_view>

#include "rss/rss_types.h"

namespace cx {

// The URL part of a feed's text: everything after the first "|", or all of
// it.
std::u16string_view rss_feed_url_part(std::u16string_view feed_text);

// Enabled, name (equal, or a non-empty prefix, ignoring case), quality,
// episode range and feed all agree.
bool filter_matches(const RssFilter& filter, const RssItem& item, int64_t feed_ident);

// "Add to favorites": an enabled filter for the item's show, feed and
// quality (every quality when the item's is unknown).
RssFilter filter_from_item(const RssItem& item, int64_t feed_ident);

// The dialog's new filter: every quality, everything else empty or 0.
RssFilter new_rss_filter();

}  // namespace cx
