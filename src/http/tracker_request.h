// The built-in tracker's reading of a request: the request line, and the
// query of an announce. Both come from anyone who can reach the listening
// port, so nothing here trusts a length or a number it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/tracker_mediator.h"
#include "http/tracker_urls.h"

namespace cx {

// The request line split at its first two spaces. Empty when it is not a
// GET with an "HTTP/1." version: the caller answers "invalid request".
std::optional<std::string_view> tracker_request_path(std::string_view line);

struct AnnounceQuery {
  Hash20 info_hash{};
  Hash20 peer_id{};
  bool has_info_hash = false;
  bool has_peer_id = false;
  uint16_t port = 0;
  int64_t uploaded = 0;
  int64_t downloaded = 0;
  int64_t left = 0;
  TrackerEvent event = TrackerEvent::kNone;
  // Empty when the query may be served; else the failure text.
  std::string_view failure;
};

inline constexpr std::string_view kTrackerInvalidEvent = "invalid event";
inline constexpr std::string_view kTrackerInvalidIds = "invalid info hash and/or peer id";

// The part of an announce path after "/announce?". Parameters are split at
// "&", values percent-decoded; names are compared exactly and unknown ones
// (including "ip": the address is the connection's) are ignored.
AnnounceQuery parse_announce_query(std::string_view query);

// A decimal number as the tracker reads it: an optional "-", then digits up
// to the first other character; 0 without digits. A number too large for
// 64 bits stops at the largest value instead of wrapping.
int64_t tracker_decimal(std::string_view text);

}  // namespace cx
