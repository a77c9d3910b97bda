/*
 * Advances one torrent's DHT announce countdown by a second and asks the DHT for an announce once
 * it reaches zero.
 */
#include "dht/dht_schedule.h"

namespace cx {

bool DhtCountdown::second(const DhtTorrentView& torrent, const Announce& announce,
                          const std::function<uint32_t()>& random) {
  if (!torrent.running || !torrent.dht_enabled || torrent.is_private) return false;
  if (seconds_ > 0) {
    --seconds_;
    return false;
  }
  // Refused, the count stays at 0, so the next second asks again.
  if (!announce(torrent.info_hash, torrent.port)) return false;
  seconds_ = kDhtReannounceSeconds + static_cast<int32_t>(random() % kDhtReannounceJitter);
  in_progress_ = true;
  return true;
}

}  // namespace cx
