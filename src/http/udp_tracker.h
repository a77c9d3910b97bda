// The datagrams of the UDP tracker protocol: the connect, announce and scrape
// requests we send, and the reading of what comes back. Pure functions, so
// that every reply a tracker (or anyone who can send us a datagram) makes up
// is tested and fuzzed without sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/tracker_reply.h"
#include "http/tracker_urls.h"

namespace cx {

// The magic number a connect request carries in place of a connection id.
inline constexpr uint64_t kUdpTrackerProtocolId = 0x41727101980;

enum class UdpTrackerAction : uint32_t { kConnect = 0, kAnnounce = 1, kScrape = 2, kError = 3 };

inline constexpr size_t kUdpConnectReplySize = 16;
inline constexpr size_t kUdpAnnounceReplyHeader = 20;
inline constexpr size_t kUdpScrapeReplyEntry = 12;
inline constexpr size_t kUdpAnnounceRequestSize = 98;
// Info-hashes one scrape request carries at most: what fits a datagram of
// the common path size, as trackers expect.
inline constexpr size_t kUdpMaxScrapeHashes = 74;
// An error message longer than this is cut: it is shown as a status line.
inline constexpr size_t kUdpErrorTextCap = 512;

std::string udp_connect_request(uint32_t transaction);
// `ip`: the address sent in the request (host order; 0: the sender's).
std::string udp_announce_request(uint64_t connection, uint32_t transaction, const AnnounceParams& p, uint32_t ip);
// At most kUdpMaxScrapeHashes of `hashes` are sent.
std::string udp_scrape_request(uint64_t connection, uint32_t transaction, std::span<const Hash20> hashes);

struct UdpTrackerReply {
  enum class Kind : uint8_t {
    kIgnore,   // too short for a header, or another transaction's: not ours
    kInvalid,  // our transaction, but the action or the length is wrong
    kConnect,
    kAnnounce,
    kScrape,
    kError,
  };
  Kind kind = Kind::kIgnore;
  uint64_t connection = 0;              // kConnect
  AnnounceReply announce;               // kAnnounce: success set, peers taken
  std::vector<ScrapeCounts> scrape;     // kScrape: in the order asked, hashes not filled in
  std::u16string error;                 // kError: the tracker's message
};

// Reads `datagram` as the reply to our request `transaction` of `asked`
// (connect, announce or scrape); an error reply answers any of them. At most
// `max_peers` peers are taken from an announce reply, and at most
// `scrape_hashes` entries from a scrape reply.
UdpTrackerReply parse_udp_tracker_reply(std::string_view datagram, uint32_t transaction, UdpTrackerAction asked,
                                        size_t max_peers, size_t scrape_hashes);

}  // namespace cx
