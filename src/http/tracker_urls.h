// The announce and scrape URLs sent to a tracker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/tracker_mediator.h"

namespace cx {

enum class TrackerEvent : uint8_t { kNone = 0, kStarted = 1, kCompleted = 2, kStopped = 3 };

struct AnnounceParams {
  Hash20 info_hash{};
  Hash20 peer_id{};
  uint16_t port = 0;
  int64_t uploaded = 0, downloaded = 0, left = 0;
  uint32_t key = 0;
  std::string ip;  // dotted IPv4 or empty
  int numwant = 200;
  TrackerEvent event = TrackerEvent::kNone;
};

std::string announce_url(std::u16string_view tracker_url, const AnnounceParams& p);

// Nothing when the URL has no "/announce" right after its last "/" (such a
// tracker cannot be scraped).
std::optional<std::string> scrape_url(std::u16string_view tracker_url, const Hash20& info_hash);
// The parameter a multi-scrape appends for each further torrent.
std::string scrape_hash_param(const Hash20& info_hash);

}  // namespace cx
