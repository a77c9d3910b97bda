/*
 * Starts a feed's GET under the feed body cap and hands its result, tagged with the feed's ident,
 * to the RSS manager.
 */
#include "rss/feed_fetch.h"

#include <utility>

#include "http/http_limits.h"
#include "rss/rss_manager.h"
#include "rss/rss_xml.h"

namespace cx {

// Keeps the client's cap equal to the reader's limit.
static_assert(kMaxRssBodyBytes == kHttpFeedBodyCap, "the reader refuses what the client may deliver");

void start_feed_fetch(NetworkLoop& net, int64_t ident, std::string_view url, FeedFetchDone done) {
  HttpOptions o;
  o.max_body = kHttpFeedBodyCap;
  http_get(net, url, [ident, done = std::move(done)](const HttpResult& r) { done(ident, r); }, std::move(o));
}

void deliver_feed_result(RssManager& rss, int64_t ident, const HttpResult& result) {
  if (result.error.empty() && result.body) {
    rss.feed_downloaded(ident, *result.body);
  } else {
    // The error text is empty when only the body is missing.
    rss.feed_failed(ident, result.error);
  }
}

}  // namespace cx
