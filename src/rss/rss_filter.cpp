#include "rss/rss_filter.h"

#include "foundation/mru.h"
#include "rss/release_name.h"

namespace cx {

std::u16string_view rss_feed_url_part(std::u16string_view feed_text) {
  const size_t bar = feed_text.find(u'|');
  return bar == std::u16string_view::npos ? feed_text : feed_text.substr(bar + 1);
}

bool filter_matches(const RssFilter& f, const RssItem& item, int64_t feed_ident) {
  if (!f.enabled) return false;
  if (f.match_prefix) {
    if (f.name.empty() || item.name.size() < f.name.size()) return false;
    if (!equals_ignore_case(std::u16string_view(item.name).substr(0, f.name.size()), f.name)) return false;
  } else if (!equals_ignore_case(item.name, f.name)) {
    return false;
  }
  if (f.quality != kRssAllQualities) {
    if (item.quality == 0 || item.quality > 32) return false;
    if (!((static_cast<uint32_t>(f.quality) >> (item.quality - 1)) & 1u)) return false;
  }
  if (f.episode_filter) {
    const std::optional<EpisodeRange> r = parse_episode_filter(f.episode_text);
    if (!r || item.season != r->season) return false;
    const int32_t item_last = item.episode_end != 0 ? item.episode_end : item.episode;
    if (item.episode > r->last || item_last < r->first) return false;
  }
  return f.feed == kRssAllFeeds || f.feed == feed_ident;
}

RssFilter filter_from_item(const RssItem& item, int64_t feed_ident) {
  RssFilter f;
  f.enabled = true;
  f.name = item.name;
  f.feed = feed_ident;
  f.quality = item.quality == 0 ? kRssAllQualities : static_cast<int32_t>(1u << (item.quality - 1));
  return f;
}

RssFilter new_rss_filter() {
  RssFilter f;
  f.quality = kRssAllQualities;
  return f;
}

}  // namespace cx
