/*
 * Connects the RSS engine in rss_ to the application core. RssApp hands itself to rss_ and
 * supplies the time, feed fetches, torrent downloads, log lines, balloons and messages through
 * AppCore and its host. A feed fetch finishes in a session callback that only queues its result in
 * a shared inbox; tick() later drains that inbox and passes each body or error to rss_. Automation
 * records list, add, change and remove feeds and filters, and each change is saved at once.
 */
#include "app/rss_app.h"

#include <utility>

#include "app/add_torrent.h"
#include "app/app_core.h"
#include "app/rss_commands.h"
#include "config/string_table.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "foundation/text_encoding.h"
#include "http/http_limits.h"
#include "http/http_request.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "rss/rss_filter.h"

namespace cx {
namespace {

constexpr size_t kStrUnableToSaveFile = 556;

}  // namespace

RssApp::RssApp(AppCore& core) : core_(core), rss_(*this) {}

RssApp::~RssApp() = default;

void RssApp::load() {
  const LoadOutcome outcome = rss_.load(core_.settings_dir(), core_.host());
  (void)outcome;  // a missing or unreadable file leaves the lists empty
}

// Passes `force` through to rss_; on failure the RSS file's full path goes into the log line and
// false is returned.
bool RssApp::save(bool force) {
  if (rss_.save(core_.settings_dir(), force)) return true;
  core_.host().log(wformat(text(kStrUnableToSaveFile), path_join(core_.settings_dir(), kRssFileName)));
  return false;
}

// Finished fetches are handed over first, so that rss_'s own tick already sees them.
void RssApp::tick() {
  drain();
  rss_.tick();
}

// The list is swapped out under the lock and handled after the lock is released, so the fetch
// callback can queue more results meanwhile. on_feeds_changed then runs once per drain, and only
// when something arrived.
void RssApp::drain() {
  std::vector<FeedDone> done;
  {
    std::lock_guard<std::mutex> hold(inbox_->mutex);
    done.swap(inbox_->done);
  }
  for (FeedDone& d : done) {
    if (d.has_body) {
      rss_.feed_downloaded(d.ident, d.body);
    } else {
      rss_.feed_failed(d.ident, d.error);
    }
  }
  if (!done.empty() && on_feeds_changed) on_feeds_changed();
}

int64_t RssApp::now() { return now_unix(); }

void RssApp::fetch_feed(int64_t ident, const std::string& url) {
  HttpOptions o;
  o.max_body = kHttpFeedBodyCap;
  // The callback keeps only a weak pointer, so a result that arrives after the inbox is gone is
  // dropped.
  std::weak_ptr<Inbox> inbox = inbox_;
  core_.session().fetch(url, std::move(o), [inbox, ident](const HttpResult& r) {
    const std::shared_ptr<Inbox> box = inbox.lock();
    if (!box) return;
    // A reply other than 200 carries a body too, but not a feed.
    const bool ok = r.error.empty() && r.body.has_value();
    // A result with no error but also no body counts as a failure with an empty error text.
    FeedDone d{ident, r.error, ok ? *r.body : std::string(), ok};
    std::lock_guard<std::mutex> hold(box->mutex);
    box->done.push_back(std::move(d));
  });
}

void RssApp::add_torrent_url(uint64_t request_id, const RssAddRequest& request) {
  // A filter's match asks nothing (silent) and puts the data in the
  // filter's folder as the default download folder would be applied; a
  // download by hand is added like any file the user opens.
  const uint32_t flags = request.from_filter ? (add_flag::kSilent | add_flag::kDirectoryAsLocation) : 0;
  std::optional<std::u16string> directory;
  // Only a filter's non-empty folder is passed on; otherwise no directory is given to the add.
  if (request.from_filter && !request.directory.empty()) directory = request.directory;
  const std::u16string label = request.from_filter ? request.label : std::u16string();
  core_.download_torrent_url(request.url, [this, request_id, flags, directory, label](const std::u16string& file,
                                                                                     const std::u16string& error) {
    if (!error.empty()) {
      rss_.torrent_added(request_id, RssAddResult{false, {}, error});
      return;
    }
    core_.add_torrent_file(file, flags, directory, [this, request_id, label](const AddOutcome& o) {
      // TorrentId::kNone marks a refused add; its reason goes back to rss_ under the same
      // request_id.
      if (o.id == TorrentId::kNone) {
        rss_.torrent_added(request_id, RssAddResult{false, {}, o.why});
        return;
      }
      // The label is set through a session command, and take_update runs before the row lookup
      // below.
      if (!label.empty()) {
        core_.session().call(cmd::SetLabel{o.id, label});
        core_.take_update();
      }
      const auto row = core_.rows().find(o.id);
      // If the row is missing, rss_ is still told of success, with an empty name.
      const std::u16string name = row != core_.rows().end() ? row->second.name : std::u16string();
      rss_.torrent_added(request_id, RssAddResult{true, name, {}});
    });
  });
}

void RssApp::log(std::u16string_view line) { core_.host().log(line); }

void RssApp::notify(std::u16string_view title_and_text) { core_.host().notify(title_and_text); }

void RssApp::show_message(std::u16string_view text) { core_.host().show_warning(text); }

int32_t RssApp::write_output(const std::string& name, const std::string& text) {
  // An empty output name fails without touching any file.
  if (name.empty()) return kAutomationOutputFailed;
  return write_existing_own_file(record_text(name), text) ? kAutomationOk : kAutomationOutputFailed;
}

int32_t RssApp::on_automation(const AutomationRecord& r) {
  using namespace rss_action;
  std::vector<RssFilter>& filters = rss_.filters();
  // Filters are named by their place in the list, from 1.
  RssFilter* filter = r.handle >= 1 && r.handle <= filters.size() ? &filters[r.handle - 1] : nullptr;
  const std::optional<int64_t> ident = rss_parse_ident(r.first);
  switch (r.argument) {
    // Listing commands return at once and save nothing.
    case kListFeeds:
      return write_output(r.output_file, rss_feed_listing(rss_.feeds()));
    case kListFilters:
      return write_output(r.output_file, rss_filter_listing(filters));
    case kListItems:
      return write_output(r.output_file, rss_item_listing(rss_.feeds()));
    case kListHistory:
      return write_output(r.output_file, rss_history_listing(rss_.history()));
    case kAddFeed: {
      const std::u16string text = record_text(r.first);
      if (text.empty()) return kAutomationUnknown;
      const int64_t id = rss_.add_feed(text);
      // Fetched at once, as the window does with a feed the user adds.
      if (const RssFeed* f = rss_.find_feed(id)) rss_.fetch_feed(*f);
      // Writes the new feed's ident so the caller can name it in later feed commands.
      if (!r.output_file.empty()) write_output(r.output_file, format("%Ld\n", static_cast<long long>(id)));
      break;
    }
    case kRemoveFeed:
      if (!ident || !rss_.remove_feed(*ident)) return kAutomationUnknownHandle;
      break;
    case kEnableFeed:
    case kDisableFeed: {
      const RssFeed* f = ident ? rss_.find_feed(*ident) : nullptr;
      if (f == nullptr) return kAutomationUnknownHandle;
      // Set again with its own URL, so only the enabled flag changes.
      rss_.set_feed(f->ident, std::u16string(f->url), r.argument == kEnableFeed);
      break;
    }
    case kAddFilter: {
      RssFilter f = new_rss_filter();
      f.name = record_text(r.first);
      f.feed = kRssAllFeeds;
      filters.push_back(std::move(f));
      rss_.mark_changed();
      // The count written is also the new filter's handle, because the filter was appended last.
      if (!r.output_file.empty()) write_output(r.output_file, format("%Lu\n", filters.size()));
      break;
    }
    case kRemoveFilter:
      if (filter == nullptr) return kAutomationUnknownHandle;
      // The filters after it move down one place, so each of their handles drops by one.
      filters.erase(filters.begin() + static_cast<std::ptrdiff_t>(r.handle - 1));
      rss_.mark_changed();
      break;
    case kEnableFilter:
    case kDisableFilter:
      if (filter == nullptr) return kAutomationUnknownHandle;
      filter->enabled = r.argument == kEnableFilter;
      rss_.mark_changed();
      break;
    case kSetFilter: {
      if (filter == nullptr) return kAutomationUnknownHandle;
      // A field that cannot be set writes its reason (when an output file is named) and returns
      // without marking a change or saving.
      if (const std::optional<std::string> why = rss_set_filter_field(*filter, r.first, record_text(r.second))) {
        if (!r.output_file.empty()) write_output(r.output_file, *why);
        return kAutomationUnknown;
      }
      rss_.mark_changed();
      break;
    }
    case kUpdateNow:
      rss_.update_now();
      // The round starts now rather than at the next tick, so that a script
      // that asks and then lists sees the fetches under way.
      rss_.tick();
      break;
    default:
      return kAutomationUnknown;
  }
  // A change made from outside survives a crash of the client.
  save(false);
  return kAutomationOk;
}

}  // namespace cx
