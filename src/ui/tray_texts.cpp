/*
 * Builds the tray's texts from plain session values: torrent counts for the icon's tip, balloons
 * for torrent events, the items of the status bar's rate menus, and the statistics box. Each text
 * starts from a string-table entry filled by wformat. Its Windows line ends become '\n' before it
 * is cut to the length limit in tray_texts.h, so a "\r\n" counts as one character.
 */
#include "ui/tray_texts.h"

#include <QStringList>
#include <algorithm>

#include "foundation/format.h"
#include "foundation/render.h"
#include "ui/ui_text.h"

namespace cx {
namespace {

constexpr size_t kStrTip = 326, kStrUnlimited = 328, kStrStatistics = 318, kStrCompleted = 528,
                 kStrRssStarted = 529, kStrNewVersion = 530, kStrTorrentError = 531;

// Windows line ends of the table become plain ones on this desktop.
QString lines(QString s) { return s.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

bool running(TorrentState s) {
  return s == TorrentState::kDownloading || s == TorrentState::kSeeding || s == TorrentState::kChecking;
}
bool queued(TorrentState s) { return s == TorrentState::kQueued || s == TorrentState::kQueuedCheck; }

}  // namespace

TrayCounts tray_counts(const std::map<TorrentId, TorrentRow>& rows) {
  TrayCounts c;
  // bool adds as 0 or 1. A complete seeding torrent adds to seeding and seeding_or_queued, an
  // incomplete queued one only to downloading_or_queued, and a stopped one to nothing.
  for (const auto& [id, r] : rows) {
    const bool run = running(r.state);
    const bool managed = run || queued(r.state);
    if (r.complete) {
      c.seeding += run;
      c.seeding_or_queued += managed;
    } else {
      c.downloading += run;
      c.downloading_or_queued += managed;
    }
  }
  return c;
}

QString tray_tip(const QString& title, const TrayCounts& c, uint32_t download_rate, uint32_t upload_rate) {
  const std::u16string t = wformat(u16(ui_text(kStrTip)), u16(title), c.downloading, c.downloading_or_queued, c.seeding,
                                   c.seeding_or_queued, format_rate(download_rate), format_rate(upload_rate));
  return lines(qstr(t)).left(kTrayTipMax);
}

Balloon split_balloon(const QString& s) {
  Balloon b;
  QString rest = s;
  // The marker is removed before the bar is looked for, so "!A|B" gives an error balloon titled
  // "A".
  if (rest.startsWith(QLatin1Char('!'))) {
    b.error = true;
    rest.remove(0, 1);
  }
  // indexOf finds the first bar: "A|B|C" gives title "A" and text "B|C"; with no bar, as in "!Disk
  // full", the title is empty and the whole rest is the text.
  const qsizetype bar = rest.indexOf(QLatin1Char('|'));
  b.title = (bar < 0 ? QString() : rest.left(bar)).left(kBalloonTitleMax);
  b.text = lines(bar < 0 ? rest : rest.mid(bar + 1)).left(kBalloonTextMax);
  return b;
}

Balloon balloon_for(BalloonEvent event, std::u16string_view name, std::u16string_view error) {
  // Names are shown with their control characters made visible, so a name
  // cannot add lines or a second title to the balloon.
  const std::u16string shown = u16(visible_text(name, 200));
  switch (event) {
    case BalloonEvent::kCompleted:
      return split_balloon(qstr(wformat(u16(ui_text(kStrCompleted)), shown)));
    case BalloonEvent::kError:
      // The error text is escaped and limited to 200 units like the name, so neither can add a
      // line or a bar of its own.
      return split_balloon(qstr(wformat(u16(ui_text(kStrTorrentError)), shown, u16(visible_text(error, 200)))));
    case BalloonEvent::kRssStarted:
      return split_balloon(qstr(wformat(u16(ui_text(kStrRssStarted)), shown)));
    case BalloonEvent::kNewVersion:
      return split_balloon(ui_text(kStrNewVersion));
  }
  // An event value outside the enum gives an empty balloon.
  return {};
}

std::vector<RateMenuItem> rate_menu_items(const QString& list) {
  std::vector<RateMenuItem> items;
  for (const QString& part : list.split(QLatin1Char(','))) {
    // The limit is checked before a part is read, so skipped parts do not count but separators do;
    // parts past the 32nd item are dropped.
    if (items.size() >= kRateMenuMax) break;
    const QString p = part.trimmed();
    // A trailing comma adds a separator at the end, and an empty list gives a single separator.
    if (p.isEmpty()) {
      items.push_back(RateMenuItem{true, 0, {}});
      continue;
    }
    bool ok = false;
    const int v = p.toInt(&ok);
    if (!ok || v < 0) continue;
    // "0,,50,x,-5" gives "Unlimited", a separator and "50 kB/s"; "x" and "-5" are skipped.
    items.push_back(RateMenuItem{false, v, v == 0 ? ui_text(kStrUnlimited) : qstr(wformat(u"%d kB/s", v))});
  }
  return items;
}

QString statistics_text(const StatisticsValues& v) {
  const std::u16string t = wformat(
      u16(ui_text(kStrStatistics)), format_size(v.total_uploaded, true), format_size(v.total_downloaded, true),
      format_duration(static_cast<uint32_t>(std::min<uint64_t>(v.run_seconds, UINT32_MAX))), v.files_added, v.starts,
      v.incoming, v.outgoing, v.disk_queue, v.connections, v.half_open);
  return lines(qstr(t)).trimmed();
}

}  // namespace cx
