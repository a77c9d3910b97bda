/*
 * Builds the engine's copy of the settings in one pass. Each value is read from Settings by its id
 * and stored in the torrent defaults or the disk settings. A few numeric values are clamped on the
 * way in, so that negative or out-of-range numbers do not reach the engine.
 */
#include "engine/engine_config.h"

#include <algorithm>

#include "config/settings.h"

namespace cx {

EngineConfig engine_config_from(const Settings& s) {
  EngineConfig c;
  // The value is raised to 0 before the unsigned cast, so a stored -5 becomes 0 instead of
  // wrapping to 4294967291; the seed ratio and few-pieces threshold below follow the same rule.
  c.torrent.seed_time = static_cast<uint32_t>(std::max(0, s.get_int(SettingId::kSeedTime)));
  c.torrent.seed_ratio = static_cast<uint32_t>(std::max(0, s.get_int(SettingId::kSeedRatio)));
  c.torrent.append_incomplete = s.get_bool(SettingId::kAppendIncomplete);
  c.torrent.use_part_file = s.get_bool(SettingId::kDiskioUsePartfile);
  c.torrent.prealloc_space = s.get_bool(SettingId::kPreallocSpace);
  c.torrent.compact_allocation = s.get_bool(SettingId::kBtCompactAllocation);
  // An interval of 0 would mean "never" to a countdown; one second is the floor.
  c.torrent.choker_interval = std::max(1, s.get_int(SettingId::kChokerInterval));
  c.torrent.choker_interval_optim = std::max(1, s.get_int(SettingId::kChokerIntervalOptim));
  c.torrent.flush_files = s.get_bool(SettingId::kDiskioFlushFiles);
  c.torrent.dir_completed_download_flag = s.get_bool(SettingId::kDirCompletedDownloadFlag);
  c.torrent.dir_completed_download = s.get_text(SettingId::kDirCompletedDownload);
  c.torrent.move_if_defdir = s.get_bool(SettingId::kMoveIfDefdir);
  c.torrent.dir_active_download = s.get_text(SettingId::kDirActiveDownload);
  c.torrent.dir_add_label = s.get_bool(SettingId::kDirAddLabel);
  c.torrent.dir_completed_torrents_flag = s.get_bool(SettingId::kDirCompletedTorrentsFlag);
  c.torrent.dir_completed_torrents = s.get_text(SettingId::kDirCompletedTorrents);
  c.torrent.few_pieces_thres = static_cast<uint32_t>(std::max(0, s.get_int(SettingId::kBtFewPiecesThres)));
  c.disk.write_queue_kib = s.get_int(SettingId::kDiskioWriteQueueSize);
  c.disk.coalesce_writes = s.get_bool(SettingId::kDiskioCoalesceWrites);
  // The disk pause is held to 0 through 10000: a stored 20000 becomes 10000, and -1 becomes 0.
  c.disk.sleep_ms = std::clamp(s.get_int(SettingId::kDiskioSleep), 0, 10000);
  c.disk.sparse_files = s.get_bool(SettingId::kDiskioSparseFiles);
  // Both flush flags come from the same setting, so the disk side and the torrent side cannot
  // disagree.
  c.disk.flush_files = c.torrent.flush_files;
  return c;
}

}  // namespace cx
