/*
 * Turns the RSS manager's feeds, filters, items and history into tab-separated text with one
 * record per line. It also reads the text values of automation commands back: feed idents in
 * decimal, and single filter fields set by name. Every text from a feed or a user passes through
 * field() or field_bytes(), so a value can never add a column or a line to a listing.
 */
#include "app/rss_commands.h"

#include "foundation/format.h"
#include "foundation/text_encoding.h"
#include "rss/rss_display.h"
#include "rss/release_name.h"

namespace cx {
namespace {

// A field of a tab-separated line: tabs, line breaks and other control
// characters from a feed or a user never split or add a line.
std::string field(std::u16string_view text) {
  // UTF-16 units below 0x20 and from 0x7F to 0x9F (the C0, DEL and C1 controls) become spaces
  // before UTF-8 encoding, so "a\tb" is written as "a b".
  std::u16string clean(text);
  for (char16_t& c : clean) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = u' ';
  }
  return wide_to_utf8(clean);
}

// The byte form, used for item URLs, replaces only bytes below 0x20 and 0x7F. Bytes 0x80 and up
// pass unchanged, so multi-byte UTF-8 sequences stay whole.
std::string field_bytes(std::string_view bytes) {
  std::string clean(bytes);
  for (char& c : clean) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return clean;
}

const char* on_off(bool on) { return on ? "on" : "off"; }

}  // namespace

std::string rss_feed_listing(const std::vector<RssFeed>& feeds) {
  std::string out;
  for (const RssFeed& f : feeds) {
    out += format("%Ld\t%s\t%Lu\t", static_cast<long long>(f.ident), on_off(f.enabled), f.items.size());
    out += field(f.url) + "\n";
  }
  return out;
}

std::string rss_filter_listing(const std::vector<RssFilter>& filters) {
  std::string out;
  size_t n = 0;
  // n starts at 1, so the first column is the filter's position as the filter actions count it:
  // the third filter is listed as 3.
  for (const RssFilter& f : filters) {
    out += format("%Lu\t%s\t", ++n, on_off(f.enabled)) + field(f.name);
    out += f.feed == kRssAllFeeds ? std::string("\tfeed=all") : format("\tfeed=%Ld", static_cast<long long>(f.feed));
    out += "\tquality=" + field(rss_quality_mask_text(f.quality));
    out += "\tepisode=" + (f.episode_filter ? field(f.episode_text) : std::string("off"));
    out += format("\tprefix=%d", f.match_prefix ? 1 : 0);
    out += "\tdir=" + field(f.directory) + "\tlabel=" + field(f.label) + "\n";
  }
  return out;
}

std::string rss_item_listing(const std::vector<RssFeed>& feeds) {
  std::string out;
  for (const RssFeed& f : feeds) {
    for (const RssItem& i : f.items) {
      out += format("%Ld\t%Ld\t", static_cast<long long>(f.ident), static_cast<long long>(i.date));
      out += field(rss_episode_text(i)) + "\t" + field(rss_format_text(i.quality)) + "\t" + field(i.name) + "\t" +
             field(i.title) + "\t" + field_bytes(i.url) + "\n";
    }
  }
  return out;
}

std::string rss_history_listing(const std::vector<RssHistoryEntry>& history) {
  std::string out;
  for (const RssHistoryEntry& h : history) out += format("%Ld\t", static_cast<long long>(h.time)) + field(h.title) + "\n";
  return out;
}

std::optional<int64_t> rss_parse_ident(std::string_view text) {
  // At most 18 digits keeps the value below 10^18, so v * 10 + digit cannot overflow int64_t. A
  // sign, a space or any other character gives nothing.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::optional<std::string> rss_set_filter_field(RssFilter& filter, std::string_view name, std::u16string_view value) {
  // Each branch checks the value before assigning it, so a refused field or value leaves the
  // filter as it was.
  if (name == "name") {
    filter.name = value;
  } else if (name == "feed") {
    if (value == u"all") {
      filter.feed = kRssAllFeeds;
    } else if (const std::optional<int64_t> id = rss_parse_ident(wide_to_utf8(value))) {
      filter.feed = *id;
    } else {
      return "feed is 'all' or a feed's number";
    }
  } else if (name == "quality") {
    const std::optional<int32_t> mask = rss_parse_quality_mask(value);
    if (!mask) return "quality is ALL or names joined by ',' (HDTV,TVRip,DVDRip,SVCD,DSRip,DVBRip,PDTV)";
    filter.quality = *mask;
  } else if (name == "episode") {
    if (!value.empty() && !parse_episode_filter(value)) {
      return "episode is a text such as 1x12, 1x12-14, S01E12 or S01E12-14 (empty: no episode test)";
    }
    // An empty value turns the episode test off and clears the text. "1x12-14" turns it on and
    // stores the text as written.
    filter.episode_filter = !value.empty();
    filter.episode_text = value;
  } else if (name == "prefix") {
    if (value != u"0" && value != u"1") return "prefix is 0 or 1";
    filter.match_prefix = value == u"1";
  } else if (name == "dir") {
    // An empty value keeps the default folder; any other value must begin with '/'.
    if (!value.empty() && value[0] != u'/') return "dir is an absolute folder (empty: the default)";
    filter.directory = value;
  } else if (name == "label") {
    filter.label = value;
  } else {
    return "the fields are name, feed, quality, episode, prefix, dir and label";
  }
  return std::nullopt;
}

}  // namespace cx
