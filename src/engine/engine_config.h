// The engine's copy of the settings. The app builds it from Settings under
// the engine lock (apply_settings); engine code reads only this copy, never
// the live settings another thread may be editing.
#pragma once

#include "engine/torrent.h"
#include "storage/disk_io.h"

namespace cx {

class Settings;

struct EngineConfig {
  TorrentDefaults torrent;
  DiskSettings disk;
};

EngineConfig engine_config_from(const Settings& settings);

}  // namespace cx
