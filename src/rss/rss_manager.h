// The RSS downloader's owner of feeds, filters and history. It fetches
// enabled feeds every 30 minutes, turns their items into RssItems, runs the
// filters over them and asks for the torrents of matches, and keeps rss.dat.
//
// Threads: one thread (the front end's) makes every call, including the
// completions of fetches and adds, which the front end carries back from
// wherever they finished. The manager holds no engine object: what it needs
// from the rest of the program is the RssMediator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/retrying_loader.h"
#include "config/string_table.h"
#include "rss/rss_state.h"
#include "rss/rss_xml.h"
#include "rss/rss_types.h"

namespace cx {

inline constexpr int64_t kRssRoundSeconds = 1800;
// Titles longer than this are cut before anything else sees them: they are
// shown, logged and kept in the history, and real release titles are short.
inline constexpr size_t kMaxRssTitleBytes = 1024;
// The history drops its oldest entries beyond this many, which keeps rss.dat
// far below what the loader accepts.
inline constexpr size_t kMaxRssHistory = 20000;

// The texts the manager shows; they default to the current string table's
// texts, so a language file replaces them.
struct RssTexts {
  static constexpr size_t kStrDownloading = 469, kStrNextUpdate = 473, kStrRssAddFailed = 480, kStrAddFailed = 481,
                          kStrNewDownload = 529;
  std::u16string_view downloading = text(kStrDownloading);
  std::u16string_view next_update = text(kStrNextUpdate);
  std::u16string_view new_download = text(kStrNewDownload);
  std::u16string_view filter_add_failed = text(kStrRssAddFailed);
  std::u16string_view manual_add_failed = text(kStrAddFailed);
};

struct RssAddRequest {
  std::string url;             // the item's URL, bytes as received
  std::u16string directory;    // download directory; empty for the default
  std::u16string label;        // label of the new torrent; empty for none
  bool from_filter = false;    // a filter match (silent), or by hand
  friend bool operator==(const RssAddRequest&, const RssAddRequest&) = default;
};

struct RssAddResult {
  bool ok = false;
  std::u16string torrent_name;  // on success
  std::u16string error;         // on failure
};

class RssMediator {
 public:
  virtual ~RssMediator() = default;
  // Unix seconds.
  virtual int64_t now() = 0;
  // Starts a GET of `url` (ANSI bytes) whose body may be at most
  // kHttpFeedBodyCap; its end comes back as feed_downloaded or feed_failed
  // with the same ident.
  virtual void fetch_feed(int64_t ident, const std::string& url) = 0;
  // Downloads the torrent file at request.url and adds it as the adder does
  // for RSS; its end comes back as torrent_added with the same id.
  virtual void add_torrent_url(uint64_t request_id, const RssAddRequest& request) = 0;
  // A line for the application log.
  virtual void log(std::u16string_view line) = 0;
  // A tray notification: balloon title, "|", text.
  virtual void notify(std::u16string_view title_and_text) = 0;
  // A message box.
  virtual void show_message(std::u16string_view text) = 0;
};

class RssManager {
 public:
  explicit RssManager(RssMediator& mediator, RssTexts texts = {}) : m_(mediator), texts_(texts) {}

  const std::vector<RssFeed>& feeds() const { return feeds_; }
  const RssFeed* find_feed(int64_t ident) const;
  // Filters are edited in place by the dialog, which then calls
  // mark_changed().
  std::vector<RssFilter>& filters() { return filters_; }
  const std::vector<RssHistoryEntry>& history() const { return history_; }

  // A new enabled feed without items; returns its ident.
  int64_t add_feed(std::u16string_view url);
  bool remove_feed(int64_t ident);
  bool set_feed(int64_t ident, std::u16string_view url, bool enabled);
  int64_t next_ident() const { return next_ident_; }

  void clear_history();
  void remove_history_entry(size_t index);

  void mark_changed() { changed_ = true; }
  bool changed() const { return changed_; }

  // Once a second: starts a round of fetches when the last is 30 minutes
  // old (the first tick always does).
  void tick();
  // The next tick starts a round.
  void update_now() { last_round_ = 0; }
  void fetch_feed(const RssFeed& feed);
  int fetches_in_progress() const { return fetches_; }
  // "Downloading feeds..." or "Next update in m:ss".
  std::u16string status_text() const;

  // Completions of fetch_feed. A failure only ends the fetch: the feed keeps
  // its items. A body over the feed cap counts as a failure.
  void feed_downloaded(int64_t ident, std::string_view body);
  void feed_failed(int64_t ident, std::u16string_view error);
  // Replaces the feed's items with those of `body` and runs the filters on
  // each. A deleted feed's body is ignored.
  void process_feed(int64_t ident, std::string_view body);

  // The first filter that accepts the item decides; its torrent is asked for
  // unless the title is already in the history.
  void run_filters(const RssItem& item, int64_t feed_ident);
  // The dialog's download of one item, without a filter.
  void download_item(const RssItem& item);
  // Completion of add_torrent_url.
  void torrent_added(uint64_t request_id, const RssAddResult& result);

  LoadOutcome load(std::u16string_view settings_dir, LoadRetryHost& host, const LoadRetryTexts& texts = {});
  // Writes when forced or changed; false when a write failed (the flag then
  // stays set).
  bool save(std::u16string_view settings_dir, bool force);

 private:
  RssFeed* feed_by_ident(int64_t ident);
  bool in_history(std::u16string_view title) const;
  void add_history(std::u16string_view title);
  void request_add(RssAddRequest request);

  RssMediator& m_;
  RssTexts texts_;
  std::vector<RssFeed> feeds_;
  std::vector<RssFilter> filters_;
  std::vector<RssHistoryEntry> history_;
  int64_t next_ident_ = 0;
  int64_t last_round_ = 0;
  int fetches_ = 0;
  bool changed_ = false;
  uint64_t next_request_ = 1;
  std::unordered_map<uint64_t, bool> pending_;  // request id -> from a filter
};

// Text from a feed made fit for the log, notifications and list views:
// control characters (C0, DEL and C1) become spaces.
std::u16string rss_printable(std::u16string text);

// One parsed item as the downloader keeps it, or nothing when it has no
// title or no URL.
std::optional<RssItem> rss_item_from_xml(const RssXmlItem& x);

}  // namespace cx
