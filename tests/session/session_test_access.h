// The engine's own tests look inside a session; front ends cannot.
#pragma once

#include "engine/torrent.h"
#include "session/session.h"

namespace cx {

struct SessionTestAccess {
  static Torrent* torrent(Session& s, TorrentId id) { return s.manager_.find_handle(id_value(id)); }
  static EngineLock& lock(Session& s) { return s.lock_; }
  static DiskIo& disk(Session& s) { return s.disk_; }
  static PeerEngine& peers(Session& s) { return s.peers_; }
};

}  // namespace cx
