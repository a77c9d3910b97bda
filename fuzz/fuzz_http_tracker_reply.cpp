// Tracker replies: the announce reply (peer lists in both forms, counts,
// interval) and the scrape reply. Neither may take more peers than asked,
// nor a peer that cannot be dialled.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/tracker_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  cx::Hash20 me;
  me.fill('P');
  const cx::AnnounceReply a = cx::parse_announce_reply(in, me, 40);
  if (a.peers.size() > 40) __builtin_trap();
  if (a.interval < cx::kTrackerMinInterval && a.success) __builtin_trap();
  for (const cx::TrackerPeer& p : a.peers) {
    if (p.port == 0 || (p.host_name.empty() && !p.address.is_dialable_unicast())) __builtin_trap();
  }
  const cx::ScrapeReply s = cx::parse_scrape_reply(in);
  if (s.counts.size() > s.file_entries) __builtin_trap();
  return 0;
}
