// A torrent's list row and the texts shared by every front end that shows
// one, built from the engine's state on the network thread.
#pragma once

#include <string>

#include "session/session_update.h"

namespace cx {

class Torrent;

// What the trackers last said: the distinct texts of the tiers joined by
// "; ", "no answer yet" while a running torrent has trackers that have not
// answered, empty without trackers.
std::u16string tracker_summary(const Torrent& t);
TorrentRow make_row(const Torrent& t);

}  // namespace cx
