// Magnet links are pasted or handed over by other programs: any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/magnet_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cx::MagnetLink link;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const cx::MagnetError e = cx::parse_magnet_link(text, link);
  if (e == cx::MagnetError::kOk) {
    // What a link may hold is bounded whatever it says.
    if (link.trackers.size() > cx::kMaxMagnetTrackers || link.peers.size() > cx::kMaxMagnetPeers) std::abort();
    for (const auto& p : link.peers) {
      if (p.port == 0 || p.address.empty() == p.host_name.empty()) std::abort();
    }
  }
  return 0;
}
