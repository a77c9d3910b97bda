/*
 * Owns the RSS feeds, filters and history, and drives the cycle of fetching, matching and adding
 * through the mediator. tick starts a round of fetch_feed calls, and each one ends in
 * feed_downloaded or feed_failed. process_feed turns a body into RssItems, and run_filters hands
 * the first accepted item to request_add, recording its title so later rounds skip it. pending_
 * remembers each add request until torrent_added decides whether to notify, log or show a message.
 * Each mutation sets changed_, and save skips writing while it is clear unless forced.
 */
#include "rss/rss_manager.h"

#include <algorithm>

#include "foundation/format.h"
#include "foundation/text_encoding.h"
#include "rss/release_name.h"
#include "rss/rss_date.h"
#include "rss/rss_filter.h"

namespace cx {

// Replaces characters one for one, so the text keeps its length and positions.
std::u16string rss_printable(std::u16string text) {
  for (char16_t& c : text) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = u' ';
  }
  return text;
}

std::optional<RssItem> rss_item_from_xml(const RssXmlItem& x) {
  if (x.title.empty()) return std::nullopt;
  const std::string_view url = rss_item_url(x);
  if (url.empty()) return std::nullopt;
  // The cut is in bytes, before widening, so the title, the name and the release parse all work
  // from at most kMaxRssTitleBytes bytes.
  std::string raw = x.title.substr(0, kMaxRssTitleBytes);
  RssItem item;
  item.title = rss_printable(ansi_to_wide(raw));
  const ReleaseInfo info = parse_release_name(raw);
  item.name = rss_printable(ansi_to_wide(raw));
  item.url = std::string(url);
  item.quality = info.quality;
  item.date = parse_rss_date(x.pub_date);
  item.season = info.season;
  item.episode = info.episode;
  item.episode_end = info.episode_end;
  return item;
}

const RssFeed* RssManager::find_feed(int64_t ident) const {
  for (const RssFeed& f : feeds_) {
    if (f.ident == ident) return &f;
  }
  return nullptr;
}

// The cast is sound because this overload is non-const. The pointer stays valid only until feeds_
// next grows or shrinks.
RssFeed* RssManager::feed_by_ident(int64_t ident) { return const_cast<RssFeed*>(find_feed(ident)); }

int64_t RssManager::add_feed(std::u16string_view url) {
  RssFeed f;
  // Pre-increment keeps the new ident above every ident that load saw or add_feed issued before.
  f.ident = ++next_ident_;
  f.url = url;
  feeds_.push_back(std::move(f));
  changed_ = true;
  return next_ident_;
}

bool RssManager::remove_feed(int64_t ident) {
  const auto it = std::find_if(feeds_.begin(), feeds_.end(), [&](const RssFeed& f) { return f.ident == ident; });
  if (it == feeds_.end()) return false;
  feeds_.erase(it);
  changed_ = true;
  return true;
}

bool RssManager::set_feed(int64_t ident, std::u16string_view url, bool enabled) {
  RssFeed* f = feed_by_ident(ident);
  if (f == nullptr) return false;
  f->url = url;
  f->enabled = enabled;
  changed_ = true;
  return true;
}

void RssManager::clear_history() {
  history_.clear();
  changed_ = true;
}

void RssManager::remove_history_entry(size_t index) {
  if (index >= history_.size()) return;
  history_.erase(history_.begin() + static_cast<std::ptrdiff_t>(index));
  changed_ = true;
}

void RssManager::tick() {
  const int64_t now = m_.now();
  // Same as now - last_round_ < kRssRoundSeconds. With last_round_ at 0, at start or after
  // update_now, any real clock passes.
  if (now - last_round_ <= kRssRoundSeconds - 1) return;
  last_round_ = now;
  for (const RssFeed& f : feeds_) {
    if (f.enabled) fetch_feed(f);
  }
}

void RssManager::fetch_feed(const RssFeed& feed) {
  ++fetches_;
  m_.fetch_feed(feed.ident, wide_to_ansi(rss_feed_url_part(feed.url)));
}

std::u16string RssManager::status_text() const {
  if (fetches_ > 0) return std::u16string(texts_.downloading);
  // Before the first round the stored time is 0; the wait never shows as
  // negative.
  const int64_t left = std::clamp<int64_t>(last_round_ + kRssRoundSeconds - m_.now(), 0, kRssRoundSeconds);
  return wformat(texts_.next_update, static_cast<int>(left / 60), static_cast<int>(left % 60));
}

void RssManager::feed_downloaded(int64_t ident, std::string_view body) {
  // The counter never drops below zero, even for a completion that was never counted.
  if (fetches_ > 0) --fetches_;
  // An oversized body is dropped like a failure: the feed keeps its previous items.
  if (body.size() > kMaxRssBodyBytes) return;
  process_feed(ident, body);
}

void RssManager::feed_failed(int64_t, std::u16string_view) {
  if (fetches_ > 0) --fetches_;
}

void RssManager::process_feed(int64_t ident, std::string_view body) {
  RssFeed* feed = feed_by_ident(ident);
  if (feed == nullptr) return;
  std::vector<RssItem> items;
  {
    const RssDocument doc = parse_rss_xml(body);
    for (const RssXmlItem& x : doc.items) {
      if (std::optional<RssItem> item = rss_item_from_xml(x)) items.push_back(std::move(*item));
    }
  }
  // The items are replaced even when the body yields none.
  feed->items = items;
  // Over the local copy: a mediator that answers at once may change the
  // feed list under us.
  for (const RssItem& item : items) run_filters(item, ident);
}

bool RssManager::in_history(std::u16string_view title) const {
  return std::any_of(history_.begin(), history_.end(), [&](const RssHistoryEntry& h) { return h.title == title; });
}

void RssManager::add_history(std::u16string_view title) {
  if (history_.size() >= kMaxRssHistory) {
    // Drops just enough of the oldest entries that the push leaves exactly kMaxRssHistory.
    // Example: 20000 entries lose one, then grow back to 20000.
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(history_.size() - kMaxRssHistory + 1));
  }
  history_.push_back(RssHistoryEntry{std::u16string(title), m_.now()});
  changed_ = true;
}

void RssManager::request_add(RssAddRequest request) {
  const uint64_t id = next_request_++;
  // The entry is registered before the mediator call, so a completion delivered during that call
  // still finds it.
  pending_.emplace(id, request.from_filter);
  m_.add_torrent_url(id, request);
}

void RssManager::run_filters(const RssItem& item, int64_t feed_ident) {
  const auto hit = std::find_if(filters_.begin(), filters_.end(),
                                [&](const RssFilter& f) { return filter_matches(f, item, feed_ident); });
  // The history check makes each title trigger at most one add, however many rounds list it again.
  if (hit == filters_.end() || in_history(item.title)) return;
  add_history(item.title);
  request_add(RssAddRequest{item.url, hit->directory, hit->label, true});
}

void RssManager::download_item(const RssItem& item) {
  // A manual download is recorded too, so a later filter match on the same title is skipped.
  add_history(item.title);
  request_add(RssAddRequest{item.url, std::u16string(), std::u16string(), false});
}

void RssManager::torrent_added(uint64_t request_id, const RssAddResult& result) {
  const auto it = pending_.find(request_id);
  // Unknown ids, and ids already completed, are ignored.
  if (it == pending_.end()) return;
  const bool from_filter = it->second;
  pending_.erase(it);
  if (result.ok) {
    // Success is announced only for filter adds. A failure goes to the log for a filter and to a
    // message box for a manual add.
    if (from_filter) m_.notify(wformat(texts_.new_download, rss_printable(result.torrent_name)));
    return;
  }
  const std::u16string error = rss_printable(result.error);
  if (from_filter) {
    m_.log(wformat(texts_.filter_add_failed, error));
  } else {
    m_.show_message(wformat(texts_.manual_add_failed, error));
  }
}

LoadOutcome RssManager::load(std::u16string_view settings_dir, LoadRetryHost& host, const LoadRetryTexts& texts) {
  RssLoad l = load_rss_file(settings_dir, host, texts);
  if (!load_succeeded(l.outcome)) return l.outcome;
  feeds_ = std::move(l.state.feeds);
  filters_ = std::move(l.state.filters);
  history_ = std::move(l.state.history);
  if (history_.size() > kMaxRssHistory) {
    // Keeps the newest entries and drops from the front, where add_history leaves the oldest.
    // Example: 20005 loaded entries lose the first 5.
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(history_.size() - kMaxRssHistory));
  }
  // Raises next_ident_ above every loaded ident, so add_feed cannot reuse one.
  for (const RssFeed& f : feeds_) next_ident_ = std::max(next_ident_, f.ident + 1);
  return l.outcome;
}

bool RssManager::save(std::u16string_view settings_dir, bool force) {
  // Nothing changed and not forced: reported as success without touching the disk.
  if (!force && !changed_) return true;
  if (!save_rss_file(settings_dir, rss_state_to_bencode(feeds_, filters_, history_))) return false;
  changed_ = false;
  return true;
}

}  // namespace cx
