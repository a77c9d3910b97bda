// The network half of a feed fetch, for whoever wires the RSS manager to the
// engine: the GET carries the feed body cap, and its result is handed back
// as the manager's completion.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "http/http_request.h"

namespace cx {

class NetworkLoop;
class RssManager;

// Runs on the network thread; the caller carries the result to the
// manager's thread.
using FeedFetchDone = std::function<void(int64_t ident, const HttpResult& result)>;

// Starts the GET under the engine lock (the caller holds it); bodies over
// kHttpFeedBodyCap end the request with the client's "too large" error.
void start_feed_fetch(NetworkLoop& net, int64_t ident, std::string_view url, FeedFetchDone done);

// On the manager's thread: a body with no error is processed, anything else
// only ends the fetch (a non-200 reply's body is not a feed).
void deliver_feed_result(RssManager& rss, int64_t ident, const HttpResult& result);

}  // namespace cx
