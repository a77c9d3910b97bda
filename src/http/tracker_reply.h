// Reading tracker replies: the bencoded answer to an announce and to a
// scrape. Pure functions, so that everything a tracker can send is tested
// and fuzzed without sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/peer_address.h"
#include "http/tracker_mediator.h"

namespace cx {

inline constexpr int32_t kTrackerDefaultInterval = 180;
inline constexpr int32_t kTrackerMinInterval = 60;
inline constexpr int32_t kTrackerMaxInterval = 3600;
// Peers named by host name cost a lookup each on the resolver thread; a
// reply full of names must not flood it.
inline constexpr size_t kTrackerMaxHostNames = 8;

struct TrackerPeer {
  PeerAddress address;    // empty when named by host
  std::string host_name;  // empty when addressed
  uint16_t port = 0;
  std::optional<Hash20> peer_id;
};

struct AnnounceReply {
  bool bencoded = false;  // false: not valid bencoding (nothing else is set)
  bool success = false;
  std::u16string status;  // the failure's text; empty on success
  int32_t interval = kTrackerDefaultInterval;
  bool has_counts = false;  // "complete" was above 0
  uint16_t seeds = 0, leechers = 0;
  std::vector<TrackerPeer> peers;
};

// `our_id`: entries carrying it are ourselves. At most `max_peers` peers are
// taken; port 0 and addresses nobody can be dialled at are skipped.
AnnounceReply parse_announce_reply(std::string_view body, const Hash20& our_id, size_t max_peers);

// Six bytes a peer (address and port, network order), as the compact form of
// "peers" and the UDP tracker's reply carry them: appended to `out` until it
// holds `max_peers`, with the same peers skipped as above.
void take_compact_peers(std::string_view bytes, size_t max_peers, std::vector<TrackerPeer>& out);

struct ScrapeCounts {
  Hash20 info_hash{};
  uint16_t seeds = 0, leechers = 0;
};

struct ScrapeReply {
  bool parsed = false;
  size_t file_entries = 0;  // entries of "files", whatever their form
  std::vector<ScrapeCounts> counts;
};

ScrapeReply parse_scrape_reply(std::string_view body);

}  // namespace cx
