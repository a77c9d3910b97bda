/*
 * Reads what a client sends to the built-in tracker. tracker_request_path splits the request line.
 * parse_announce_query walks the query one parameter at a time, percent-decoding each value and
 * filling an AnnounceQuery: numbers go through tracker_decimal, the two ids through take_hash and
 * event names through take_event. `failure` is set either at once for an unknown event, or at the
 * end when an id is missing.
 */
#include "http/tracker_request.h"

#include <cstring>
#include <limits>

#include "foundation/render.h"

namespace cx {

std::optional<std::string_view> tracker_request_path(std::string_view line) {
  // The path lies between the first two spaces, and everything after the second space is the
  // version. "GET /a b HTTP/1.1" is refused because its version reads "b HTTP/1.1".
  const size_t first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view method = line.substr(0, first);
  const std::string_view path = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  // The method is compared case-sensitively. "HTTP/1.0" and "HTTP/1.1" both pass.
  if (method != "GET" || !version.starts_with("HTTP/1.")) return std::nullopt;
  return path;
}

int64_t tracker_decimal(std::string_view text) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  // Parsing stops at the first non-digit: "12ab" gives 12, while "-" and "+5" give 0.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // value*10+digit stays within kMax exactly when value ≤ (kMax−digit)/10. Past that point the
    // value is pinned at kMax and the remaining digits are ignored, so a huge negative number
    // gives −kMax.
    if (value > (kMax - digit) / 10) {
      value = kMax;
      break;
    }
    value = value * 10 + digit;
  }
  return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

namespace {

bool take_hash(const std::string& decoded, Hash20& out) {
  // An id counts only when its decoded form is exactly 20 bytes. On a mismatch `out` and the
  // matching has_ flag are left as they were, so an earlier valid duplicate survives.
  if (decoded.size() != out.size()) return false;
  std::memcpy(out.data(), decoded.data(), out.size());
  return true;
}

// False for an event the tracker does not know.
bool take_event(std::string_view value, TrackerEvent& out) {
  // "event=" with no value means no event rather than an error.
  if (value.empty()) {
    out = TrackerEvent::kNone;
  } else if (value == "started") {
    out = TrackerEvent::kStarted;
  } else if (value == "completed") {
    out = TrackerEvent::kCompleted;
  } else if (value == "stopped") {
    out = TrackerEvent::kStopped;
  } else {
    return false;
  }
  return true;
}

}  // namespace

AnnounceQuery parse_announce_query(std::string_view query) {
  AnnounceQuery q;
  std::string value;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view param = query.substr(0, amp);
    // The last parameter has no '&', so the rest becomes empty and the loop ends. In "a&&b" the
    // empty middle parameter has no '=' and is skipped.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = param.substr(0, eq);
    // One buffer is reused for every value. url_decode_inplace returns the decoded length, which
    // can only shrink it.
    value.assign(param.substr(eq + 1));
    value.resize(url_decode_inplace(value));
    if (name == "info_hash") {
      if (take_hash(value, q.info_hash)) q.has_info_hash = true;
    } else if (name == "peer_id") {
      if (take_hash(value, q.peer_id)) q.has_peer_id = true;
    } else if (name == "port") {
      const int64_t port = tracker_decimal(value);
      // A number that is no port cannot be dialled; it is kept as 0 rather
      // than cut to 16 bits into some other port.
      q.port = port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
    } else if (name == "uploaded") {
      q.uploaded = tracker_decimal(value);
    } else if (name == "downloaded") {
      q.downloaded = tracker_decimal(value);
    } else if (name == "left") {
      q.left = tracker_decimal(value);
    } else if (name == "event") {
      // This returns at once: later parameters go unread and the id check below is skipped, so the
      // event failure text is the one reported.
      if (!take_event(value, q.event)) {
        q.failure = kTrackerInvalidEvent;
        return q;
      }
    }
  }
  // A repeated parameter overwrites the earlier one, except for an id that fails take_hash.
  if (!q.has_info_hash || !q.has_peer_id) q.failure = kTrackerInvalidIds;
  return q;
}

}  // namespace cx
