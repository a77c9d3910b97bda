// The texts of the tray and its menus, built from the session's plain
// values: the icon's tip, balloons, the rate menus of the status bar and the
// statistics box.
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <vector>

#include "session/session_update.h"

namespace cx {

inline constexpr qsizetype kTrayTipMax = 128;
inline constexpr qsizetype kBalloonTitleMax = 64;
inline constexpr qsizetype kBalloonTextMax = 256;
inline constexpr int kBalloonTimeoutMs = 10000;
inline constexpr size_t kRateMenuMax = 32;

struct TrayCounts {
  int downloading = 0, downloading_or_queued = 0;
  int seeding = 0, seeding_or_queued = 0;
};
// Running incomplete torrents, and those running or managed; the same for
// complete ones.
TrayCounts tray_counts(const std::map<TorrentId, TorrentRow>& rows);
// The window title, the counts and the global rates, cut to 128 characters.
QString tray_tip(const QString& title, const TrayCounts& counts, uint32_t download_rate, uint32_t upload_rate);

// Balloon events (values below 256 carry a torrent).
enum class BalloonEvent : int { kCompleted = 1, kError = 2, kRssStarted = 3, kNewVersion = 256 };

struct Balloon {
  QString title, text;
  bool error = false;
  friend bool operator==(const Balloon&, const Balloon&) = default;
};
// "Title|text": a leading '!' makes an error balloon; the title is cut to
// 64 characters and the text to 256. Names inside are plain text.
Balloon split_balloon(const QString& s);
// The balloon of `event` for a torrent (`name`, and `error` for kError).
Balloon balloon_for(BalloonEvent event, std::u16string_view name, std::u16string_view error);

struct RateMenuItem {
  bool separator = false;
  int kib = 0;  // kB/s, 0 unlimited
  QString text;
};
// `gui.ulrate_menu` / `gui.dlrate_menu`: comma-separated kB/s; an empty
// item is a separator, 0 is "Unlimited", others "%d kB/s"; at most 32
// items; what is not a number is skipped.
std::vector<RateMenuItem> rate_menu_items(const QString& list);

struct StatisticsValues {
  uint64_t total_uploaded = 0, total_downloaded = 0;  // bytes, with this run
  uint64_t run_seconds = 0;                           // with this run
  int files_added = 0, starts = 0;
  int incoming = 0, outgoing = 0, disk_queue = 0, connections = 0, half_open = 0;
};
QString statistics_text(const StatisticsValues& v);

}  // namespace cx
