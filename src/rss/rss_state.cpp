/*
 * Converts the RSS downloader's state to and from one bencoded dictionary, and reads and writes
 * rss.dat. Loading goes through the retrying loader with kMaxRssFileBytes as its bound.
 * rss_state_from_bencode then fills the three lists, skipping bad elements one at a time. Saving
 * encodes with rss_state_to_bencode, and save_rss_file checks the encoded size against that same
 * bound before writing. The keys written for feeds, filters and history are the same keys the
 * loaders read back.
 */
#include "rss/rss_state.h"

#include "foundation/paths.h"
#include "foundation/text_encoding.h"
#include "platform/files.h"

namespace cx {
namespace {

std::u16string text_of(const BValue& d, std::string_view key) {
  // A missing or unreadable text becomes empty rather than failing the element.
  return d.get_text(key, kCodePageAuto).value_or(std::u16string());
}

// Only the lowest bit counts: 3 reads as true, 2 as false, and a missing key as false.
bool bit0(const BValue& d, std::string_view key) { return (d.get_int64(key, 0) & 1) != 0; }

void load_feeds(const BList& list, RssState& s) {
  for (const BValue& e : list) {
    if (!e.is_dict()) continue;
    RssFeed f;
    f.ident = e.get_int64("ident", 0);
    // The upper bound keeps f.ident + 1, computed when the manager loads, from overflowing.
    if (f.ident < 0 || f.ident > kMaxRssFeedIdent) continue;
    f.url = text_of(e, "url");
    f.enabled = bit0(e, "enabled");
    s.feeds.push_back(std::move(f));
  }
}

void load_filters(const BList& list, RssState& s) {
  for (const BValue& e : list) {
    if (!e.is_dict()) continue;
    RssFilter f;
    f.name = text_of(e, "name");
    f.directory = text_of(e, "directory");
    f.feed = e.get_int64("feed", 0);
    // Filter values are taken as stored; quality, feed and texts are not range-checked here.
    f.quality = e.get_int32("quality", 0);
    f.episode_filter = bit0(e, "episode_filter");
    // The episode text lives under "episode_filter2", beside the flag stored under
    // "episode_filter".
    f.episode_text = text_of(e, "episode_filter2");
    f.enabled = bit0(e, "enabled");
    f.match_prefix = bit0(e, "match_prefix");
    f.label = text_of(e, "label");
    s.filters.push_back(std::move(f));
  }
}

void load_history(const BList& list, RssState& s) {
  for (const BValue& e : list) {
    if (!e.is_dict()) continue;
    // Entries keep file order; the manager treats the front as the oldest.
    s.history.push_back(RssHistoryEntry{text_of(e, "name"), e.get_int64("timestamp", 0)});
  }
}

}  // namespace

std::u16string rss_file_path(std::u16string_view settings_dir) { return path_join(settings_dir, kRssFileName); }

RssState rss_state_from_bencode(const BValue& root) {
  RssState s;
  // A root that is not a dictionary yields empty lists instead of an error.
  if (!root.is_dict()) return s;
  if (const BList* l = root.get_list("feeds")) load_feeds(*l, s);
  if (const BList* l = root.get_list("filters")) load_filters(*l, s);
  if (const BList* l = root.get_list("history")) load_history(*l, s);
  return s;
}

BValue rss_state_to_bencode(const std::vector<RssFeed>& feeds, const std::vector<RssFilter>& filters,
                            const std::vector<RssHistoryEntry>& history) {
  BValue root = BValue::dict();
  BValue& fl = root.insert("feeds");
  fl.set_list();
  for (const RssFeed& f : feeds) {
    BValue& d = fl.append(BValue::dict());
    d.insert("ident") = BValue::integer(f.ident);
    d.insert("url") = BValue::text(f.url);
    d.insert("enabled") = BValue::integer(f.enabled ? 1 : 0);
  }
  BValue& fi = root.insert("filters");
  fi.set_list();
  for (const RssFilter& f : filters) {
    BValue& d = fi.append(BValue::dict());
    d.insert("name") = BValue::text(f.name);
    d.insert("directory") = BValue::text(f.directory);
    d.insert("feed") = BValue::integer(f.feed);
    d.insert("quality") = BValue::integer(f.quality);
    d.insert("episode_filter") = BValue::integer(f.episode_filter ? 1 : 0);
    d.insert("episode_filter2") = BValue::text(f.episode_text);
    d.insert("enabled") = BValue::integer(f.enabled ? 1 : 0);
    d.insert("match_prefix") = BValue::integer(f.match_prefix ? 1 : 0);
    d.insert("label") = BValue::text(f.label);
  }
  BValue& hi = root.insert("history");
  hi.set_list();
  for (const RssHistoryEntry& h : history) {
    BValue& d = hi.append(BValue::dict());
    d.insert("name") = BValue::text(h.title);
    d.insert("timestamp") = BValue::integer(h.time);
  }
  return root;
}

RssLoad load_rss_file(std::u16string_view settings_dir, LoadRetryHost& host, const LoadRetryTexts& texts) {
  BValue root;
  RssLoad load;
  load.outcome = load_bencoded_file_with_retry(rss_file_path(settings_dir), root, host, kMaxRssFileBytes, texts);
  // The state is filled only on success; otherwise the lists stay empty and the outcome says why.
  if (load_succeeded(load.outcome)) load.state = rss_state_from_bencode(root);
  return load;
}

bool save_rss_file(std::u16string_view settings_dir, const BValue& root) {
  const std::string bytes = bencode(root);
  // A file this large would be refused by the loader, so nothing is written and the previous file
  // stays.
  if (bytes.size() > kMaxRssFileBytes) return false;
  return safe_save_file(rss_file_path(settings_dir), bytes);
}

}  // namespace cx
