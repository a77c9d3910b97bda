// The built-in tracker's request line and announce query, straight from
// whoever connects to the listening port, through to the stored peer and
// the reply. The reply must always be a well-formed HTTP answer whose body
// decodes and names at most 50 peers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/bvalue.h"
#include "http/builtin_tracker.h"
#include "http/tracker_request.h"
#include "http/tracker_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cx::TrackerStore store;  // kept across inputs, so its bounds are exercised
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string_view line = in.substr(0, in.find('\n'));
  const std::optional<std::string_view> path = cx::tracker_request_path(line);
  if (!path) return 0;
  const uint32_t ip = size > 0 ? 0x0A000000u | data[0] : 0x0A000000u;
  const std::string reply = cx::tracker_http_reply(store, ip, *path, 1'700'000'000);
  if (reply == cx::kTrackerUnauthorized) return 0;
  const size_t head = reply.find("\r\n\r\n");
  if (head == std::string::npos || !reply.starts_with("HTTP/1.1 200 OK\r\n")) __builtin_trap();
  const std::optional<cx::BValue> body = cx::bdecode_whole(std::string_view(reply).substr(head + 4));
  if (!body || !body->is_dict()) __builtin_trap();
  for (const cx::BDictEntry& e : body->as_dict()) {
    if (e.key == "peers" && (!e.value.is_list() || e.value.as_list().size() > cx::kTrackerMaxReplyPeers)) {
      __builtin_trap();
    }
  }
  if (store.torrents().size() > cx::kTrackerMaxTorrents || store.peer_count() > cx::kTrackerMaxPeers) __builtin_trap();
  return 0;
}
