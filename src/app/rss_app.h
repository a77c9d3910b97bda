// The RSS downloader inside the application: the RssManager and what it
// needs from the rest of the program. Feeds are fetched with the session's
// HTTP client (feed body cap), the torrents of matches are downloaded and
// added through the application's URL download and add flow, and its lines
// and notices go to the host. rss.dat lives in the settings folder.
//
// Threads: everything runs on the main thread, called from the core's tick.
// Feed bodies arrive on the network thread; they are queued in an inbox that
// the fetch callbacks share (so a late completion never touches a freed
// object) and handed to the manager at the next tick.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/channel_messages.h"
#include "rss/rss_manager.h"

namespace cx {

class AppCore;

class RssApp final : public RssMediator {
 public:
  explicit RssApp(AppCore& core);
  ~RssApp() override;

  RssManager& manager() { return rss_; }
  const RssManager& manager() const { return rss_; }

  // rss.dat through the retrying loader; at start-up, after settings.dat.
  void load();
  // Writes rss.dat when forced or changed; a failure is logged.
  bool save(bool force);
  // From the core's tick: finished fetches are processed, then a round
  // starts when one is due.
  void tick();
  // Feed fetches still running (the status line says "Downloading feeds...").
  int fetches_in_progress() const { return rss_.fetches_in_progress(); }

  // Called after a fetch was processed (a window refreshes its lists).
  std::function<void()> on_feeds_changed;

  // The automation command kCommandRss (actions in rss_commands.h):
  // listings and the new feed's or filter's number go into the sender's
  // output file; the record's result.
  int32_t on_automation(const AutomationRecord& r);

  // RssMediator
  int64_t now() override;
  void fetch_feed(int64_t ident, const std::string& url) override;
  void add_torrent_url(uint64_t request_id, const RssAddRequest& request) override;
  void log(std::u16string_view line) override;
  void notify(std::u16string_view title_and_text) override;
  void show_message(std::u16string_view text) override;

 private:
  struct FeedDone {
    int64_t ident;
    std::u16string error;
    std::string body;
    bool has_body;
  };
  struct Inbox {
    std::mutex mutex;
    std::vector<FeedDone> done;  // guarded by mutex
  };

  void drain();
  int32_t write_output(const std::string& name, const std::string& text);

  AppCore& core_;
  RssManager rss_;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
};

}  // namespace cx
