// The torrent's side of DHT announces: a countdown a torrent keeps and runs
// once a second. A torrent that is running, has its DHT switch on and is not
// private asks for an announce when the countdown reaches zero; granted, it
// waits 20 to 25 minutes, refused (no free lookup slot, not logged in), it
// asks again the next second.
#pragma once

#include <cstdint>
#include <functional>

#include "dht/node_id.h"

namespace cx {

struct DhtTorrentView {
  NodeId info_hash{};
  uint16_t port = 0;         // where our peers listen
  bool is_private = false;   // metainfo "private": never announced on the DHT
  bool running = false;      // started and not paused
  bool dht_enabled = false;  // the torrent's DHT switch (default dht_per_torrent)
};

inline constexpr int32_t kDhtReannounceSeconds = 1200;
inline constexpr int32_t kDhtReannounceJitter = 300;

class DhtCountdown {
 public:
  // What asks the DHT; true when the lookup started.
  using Announce = std::function<bool(const NodeId& info_hash, uint16_t port)>;

  // A created or restarted torrent announces at its next second; so does
  // one whose trackers the user asked to update.
  void restart() { seconds_ = 0; }
  // True when an announce started this second.
  bool second(const DhtTorrentView& torrent, const Announce& announce, const std::function<uint32_t()>& random);
  // The lookup ended (the engine's dht_lookup_done for this info-hash).
  void lookup_done() { in_progress_ = false; }

  int32_t seconds() const { return seconds_; }
  bool in_progress() const { return in_progress_; }

 private:
  int32_t seconds_ = 0;
  bool in_progress_ = false;
};

}  // namespace cx
