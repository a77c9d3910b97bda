/*
 * Decides whether a saved filter accepts a parsed feed item, and builds new filters.
 * filter_matches reduces both names with comparable_name, then checks the quality bit mask, the
 * episode range parsed from the filter's text and the feed ident, and rejects on the first
 * mismatch. filter_from_item and new_rss_filter write quality in the same bit encoding that
 * filter_matches reads.
 */
#include "rss/rss_filter.h"

#include "rss/release_name.h"

namespace cx {
namespace {

bool is_name_separator(char16_t c) {
  return c == u' ' || c == u'.' || c == u'_' || c == u'-' || c == u':' || c == u'(' || c == u')' || c == u'[' ||
         c == u']' || c == u'\t';
}

// A show's name as people type it and as releases spell it: "Night.Harbour",
// "night harbour " and "Night Harbour" are one name. ASCII letters folded to
// lower case, each run of separators one space, none at the ends.
std::u16string comparable_name(std::u16string_view name) {
  std::u16string out;
  out.reserve(name.size());
  bool pending_space = false;
  for (char16_t c : name) {
    if (is_name_separator(c)) {
      // A separator asks for a space only once some character has been kept, so leading separators
      // vanish; a trailing run sets the flag, but nothing follows to emit it. Example: "
      // Night..Harbour_" gives "night harbour".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(u' ');
    pending_space = false;
    out.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c);
  }
  return out;
}

}  // namespace

std::u16string_view rss_feed_url_part(std::u16string_view feed_text) {
  const size_t bar = feed_text.find(u'|');
  return bar == std::u16string_view::npos ? feed_text : feed_text.substr(bar + 1);
}

bool filter_matches(const RssFilter& f, const RssItem& item, int64_t feed_ident) {
  if (!f.enabled) return false;
  const std::u16string wanted = comparable_name(f.name);
  const std::u16string name = comparable_name(item.name);
  if (f.match_prefix) {
    // An empty name is refused here, so a prefix filter with no name matches nothing.
    if (wanted.empty() || !name.starts_with(wanted)) return false;
  } else if (name != wanted) {
    return false;
  }
  if (f.quality != kRssAllQualities) {
    // Quality 0 means unknown, and the shift below needs 1..32. Example: quality 3 tests bit 2, so
    // masks 4 or 5 accept it and mask 2 does not.
    if (item.quality == 0 || item.quality > 32) return false;
    if (!((static_cast<uint32_t>(f.quality) >> (item.quality - 1)) & 1u)) return false;
  }
  if (f.episode_filter) {
    const std::optional<EpisodeRange> r = parse_episode_filter(f.episode_text);
    if (!r || item.season != r->season) return false;
    const int32_t item_last = item.episode_end != 0 ? item.episode_end : item.episode;
    // The item spans episode..item_last and the filter first..last; any overlap passes. Item 5-7
    // against 6-10 passes, item 11 against 6-10 fails.
    if (item.episode > r->last || item_last < r->first) return false;
  }
  return f.feed == kRssAllFeeds || f.feed == feed_ident;
}

RssFilter filter_from_item(const RssItem& item, int64_t feed_ident) {
  RssFilter f;
  f.enabled = true;
  f.name = item.name;
  f.feed = feed_ident;
  // Example: quality 3 gives the mask 1<<2 = 4.
  f.quality = item.quality == 0 ? kRssAllQualities : static_cast<int32_t>(1u << (item.quality - 1));
  return f;
}

RssFilter new_rss_filter() {
  RssFilter f;
  f.quality = kRssAllQualities;
  return f;
}

}  // namespace cx
