/*
 * Turns quality numbers, quality bit masks and episode fields into display text, and parses mask
 * text back. Quality q is bit q-1 of a mask, so "ALL" or names written by rss_quality_mask_text
 * read back through rss_parse_quality_mask.
 */
#include "rss/rss_display.h"


#include "foundation/format.h"
#include "foundation/string_ops.h"

namespace cx {

std::u16string_view rss_format_text(int quality) {
  const std::u16string_view name = rss_quality_name(quality);
  return name.empty() ? std::u16string_view(u"?") : name;
}

std::u16string rss_quality_mask_text(int32_t mask) {
  if (mask == kRssAllQualities) return u"ALL";
  std::u16string out;
  for (int q = 1; q <= kRssQualityCount; ++q) {
    // Mask 5 (bits 0 and 2) gives "HDTV,DVDRip".
    if (!(mask & (1 << (q - 1)))) continue;
    if (!out.empty()) out += u',';
    out += rss_quality_name(q);
  }
  return out;
}

std::optional<int32_t> rss_parse_quality_mask(std::u16string_view text) {
  if (equal_ascii_no_case(text, u"ALL")) return kRssAllQualities;
  int32_t mask = 0;
  // Every comma-separated name must match a quality, so "HDTV,,SVCD" fails on its empty piece. A
  // trailing comma, as in "HDTV,", empties the text and returns the mask so far.
  while (!text.empty()) {
    const size_t comma = text.find(u',');
    const std::u16string_view name = text.substr(0, comma);
    bool known = false;
    for (int q = 1; q <= kRssQualityCount; ++q) {
      if (equal_ascii_no_case(name, rss_quality_name(q))) {
        mask |= 1 << (q - 1);
        known = true;
      }
    }
    if (!known) return std::nullopt;
    if (comma == std::u16string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return mask;
}

std::u16string rss_episode_text(const RssItem& item) {
  const int s = item.season, e = item.episode, x = item.episode_end;
  if (s == 0 && e == 0) return std::u16string();
  // %.2d pads episodes to two digits: season 2, episodes 5 to 7 give "2x05-2x07". A season alone
  // gives "s2".
  if (x != 0) return wformat(u"%dx%.2d-%dx%.2d", s, e, s, x);
  if (e != 0) return wformat(u"%dx%.2d", s, e);
  return wformat(u"s%d", s);
}

std::u16string_view rss_feed_display_name(std::u16string_view feed_text) {
  return feed_text.substr(0, feed_text.find(u'|'));
}

std::u16string rss_quality_mask_text(int32_t mask, std::u16string_view all_name) {
  return mask == kRssAllQualities ? std::u16string(all_name) : rss_quality_mask_text(mask);
}

}  // namespace cx
