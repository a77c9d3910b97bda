// A torrent's list row and the texts shared by every front end that shows
// one, built from the engine's state on the network thread.
#pragma once

#include <string>
#include <string_view>

#include "session/session_update.h"

namespace cx {

class Torrent;

// What the trackers last said: the distinct texts of the tiers joined by
// "; ", "no answer yet" while a running torrent has trackers that have not
// answered, empty without trackers.
std::u16string tracker_summary(const Torrent& t);

// The status text of a tier whose last announce was answered.
inline constexpr std::u16string_view kTrackerWorking = u"working";

struct TrackerHealth {
  std::u16string working;    // the first URL of the first tier that answered
  bool all_failing = false;  // every tier was tried, and none answered
};
TrackerHealth tracker_health(const Torrent& t);
TorrentRow make_row(const Torrent& t);

}  // namespace cx
