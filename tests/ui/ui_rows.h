// Torrent rows for the window's tests.
#pragma once

#include <string>

#include "session/session_update.h"

namespace cx::test {

// Fills in a 1,000,000-byte torrent with everything wanted, a queue position equal to its id and
// an ETA of 0, so tests set only the name and state.
inline TorrentRow row(uint32_t id, std::u16string name, TorrentState state = TorrentState::kDownloading) {
  TorrentRow r;
  r.id = static_cast<TorrentId>(id);
  r.name = std::move(name);
  r.state = state;
  r.total_size = r.wanted_size = 1000000;
  r.queue_position = static_cast<int32_t>(id);
  r.eta_seconds = 0;
  return r;
}

}  // namespace cx::test
