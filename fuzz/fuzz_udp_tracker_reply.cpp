// UDP tracker replies: anyone who can send us a datagram can make one up.
// The first byte picks the request it is read as the answer to (and the
// caps); the rest is the datagram, whose own transaction id is taken as
// ours so that the reading gets past the header.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/udp_tracker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto asked = static_cast<cx::UdpTrackerAction>(data[0] % 3);
  const size_t max_peers = data[0] >> 4;
  const size_t hashes = (data[0] >> 2) & 3;
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  uint32_t transaction = 0;
  if (in.size() >= 8) {
    for (size_t i = 4; i < 8; ++i) transaction = (transaction << 8) | static_cast<uint8_t>(in[i]);
  }
  const cx::UdpTrackerReply r = cx::parse_udp_tracker_reply(in, transaction, asked, max_peers, hashes);
  using Kind = cx::UdpTrackerReply::Kind;
  if (r.kind != Kind::kIgnore && in.size() < 8) __builtin_trap();
  if (r.announce.peers.size() > max_peers || r.scrape.size() > hashes) __builtin_trap();
  if (r.kind == Kind::kAnnounce && (r.announce.interval < cx::kTrackerMinInterval ||
                                    r.announce.interval > cx::kTrackerMaxInterval)) {
    __builtin_trap();
  }
  for (const cx::TrackerPeer& p : r.announce.peers) {
    if (p.port == 0 || !p.address.is_dialable_unicast()) __builtin_trap();
  }
  if (r.error.size() > cx::kUdpErrorTextCap) __builtin_trap();
  return 0;
}
