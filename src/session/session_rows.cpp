/*
 * Builds a torrent's list row from the engine's Torrent, along with the tracker texts the row
 * carries. make_row reads the torrent's counters, swarm, tracker set and layout, and calls
 * torrent_state, tracker_summary and tracker_health for the derived fields. Each call returns a
 * fresh value that holds no reference into the torrent.
 */
#include "session/session_rows.h"

#include <algorithm>

#include "config/string_table.h"
#include "engine/torrent.h"
#include "foundation/paths.h"

namespace cx {
namespace {

constexpr size_t kStrNoAnswerYet = 552;

// The checks run in priority order: error before checking, checking before running. A running
// torrent is paused, seeding or downloading. A stopped managed one is paused or queued, and any
// other is finished if complete, else stopped. kQueuedCheck is never returned here.
TorrentState torrent_state(const Torrent& t) {
  if (t.has(state::kError)) return TorrentState::kError;
  if (t.has(state::kChecking)) return TorrentState::kChecking;
  if (t.has(state::kRunning)) {
    if (t.has(state::kPaused)) return TorrentState::kPaused;
    return t.complete() ? TorrentState::kSeeding : TorrentState::kDownloading;
  }
  if (t.has(state::kManaged)) return t.has(state::kPaused) ? TorrentState::kPaused : TorrentState::kQueued;
  return t.complete() ? TorrentState::kFinished : TorrentState::kStopped;
}

}  // namespace

TrackerHealth tracker_health(const Torrent& t) {
  // A tier's status is "working" after its last announce was answered and
  // the failure text otherwise; empty until it was tried.
  TrackerHealth h;
  // all_failing needs at least one tier with a failure text and no tier untried or working. For
  // example, statuses "timeout" and "" give false, because the second tier is untried.
  bool any_tried = false, any_untried_or_working = false;
  for (size_t i = 0; i < t.trackers.size(); ++i) {
    // Empty tiers are skipped entirely. A tier beyond the end of tracker_status counts as untried.
    if (t.trackers[i].empty()) continue;
    const std::u16string status = i < t.tracker_status.size() ? t.tracker_status[i] : std::u16string();
    const bool working = status == kTrackerWorking;
    if (working && h.working.empty()) h.working = t.trackers[i].front();
    if (status.empty() || working) any_untried_or_working = true;
    if (!status.empty()) any_tried = true;
  }
  h.all_failing = any_tried && !any_untried_or_working;
  return h;
}

std::u16string tracker_summary(const Torrent& t) {
  std::u16string out;
  std::vector<std::u16string_view> seen;
  for (const std::u16string& s : t.tracker_status) {
    // Each distinct text appears once, in first-seen order: "working", "working", "timeout" gives
    // "working; timeout".
    if (s.empty() || std::find(seen.begin(), seen.end(), s) != seen.end()) continue;
    seen.push_back(s);
    if (!out.empty()) out += u"; ";
    out += s;
  }
  // The fallback applies only when no tier has any status yet and the torrent both has trackers
  // and is running.
  if (out.empty() && !t.trackers.empty() && t.has(state::kRunning)) out = text(kStrNoAnswerYet);
  return out;
}

TorrentRow make_row(const Torrent& t) {
  TorrentRow r;
  r.id = static_cast<TorrentId>(t.handle);
  std::copy(t.info_hash().bytes.begin(), t.info_hash().bytes.end(), r.info_hash.begin());
  r.name = t.display_name();
  r.state = torrent_state(t);
  r.status_text = t.status_text();
  r.forced = t.has(state::kRunning) && !t.has(state::kManaged);
  r.complete = t.complete();
  r.progress_permille = t.progress_permille();
  r.total_size = t.metainfo().total_size;
  // Clamped so that skipped bytes beyond the total give 0 instead of wrapping.
  r.wanted_size = r.total_size - std::min(r.total_size, t.skipped_bytes());
  r.done_bytes = t.bytes_held();
  r.downloaded = t.downloaded;
  r.uploaded = t.uploaded;
  r.wasted = t.wasted_bytes;
  r.download_rate = t.download_rate;
  r.upload_rate = t.upload_rate;
  r.peers_connected = static_cast<uint32_t>(t.swarm().connection_count());
  const uint32_t non_seeds = t.swarm().connected_non_seeds();
  // Seeds are connections minus non-seeds, floored at 0 if the counts disagree.
  r.seeds_connected = r.peers_connected > non_seeds ? r.peers_connected - non_seeds : 0;
  r.peers_needing_encryption = t.swarm().peers_needing_encryption();
  const auto [seeds, leechers] = t.tracker_set().scrape_counts();
  r.seeds_in_swarm = seeds;
  r.peers_in_swarm = leechers;
  r.eta_seconds = t.time_left();
  // With nothing downloaded, the ratio is 0 if nothing was uploaded, else UINT32_MAX. Otherwise it
  // is per mille: uploaded 1500, downloaded 1000 gives 1500.
  r.ratio_permille = t.downloaded == 0 ? (t.uploaded == 0 ? 0 : UINT32_MAX)
                                       : static_cast<uint32_t>(std::min<uint64_t>(t.uploaded * 1000 / t.downloaded,
                                                                                  UINT32_MAX));
  r.queue_position = t.queue_order;
  r.upload_limit = t.upload_limit;
  r.download_limit = t.download_limit;
  r.bandwidth_priority = t.bandwidth_priority;
  r.piece_count = t.piece_count();
  r.piece_size = t.metainfo().piece_length;
  r.have_pieces = t.have_count();
  r.added_on = t.added_on;
  r.seed_time = t.seed_time;
  r.run_time = t.run_time;
  r.hash_failures = t.hash_failures;
  r.is_private = t.is_private();
  if (t.label) r.label = *t.label;
  // A multi-file torrent's path is its folder; a single-file torrent's path joins the folder with
  // its display name.
  r.save_path = t.layout().multi_file() ? t.layout().save_path()
                                        : path_join(t.layout().save_path(), t.display_name());
  r.torrent_file = t.torrent_file_path;
  if (t.has(state::kError)) r.error = t.error_message;
  r.tracker_summary = tracker_summary(t);
  r.tracker_status = t.tracker_status;
  // Left at -1 unless running, since the picker's copies are only read then.
  if (t.has(state::kRunning)) r.availability = t.picker().distributed_copies().fixed_16_16;
  const TrackerHealth health = tracker_health(t);
  r.working_tracker = health.working;
  r.all_trackers_failing = health.all_failing;
  r.seeding_goal_pending = t.complete() && (t.run_flags & run::kSeedingGoalPending) != 0;
  r.super_seeding = (t.run_flags & run::kSuperSeeding) != 0;
  r.upload_slots = t.upload_slots;
  // Only the low bit of dht_flags is read.
  r.dht_allowed = (t.dht_flags & 1) != 0;
  r.seed_override = (t.run_flags & run::kOverrideSeeding) != 0;
  r.wanted_ratio = t.wanted_ratio;
  r.wanted_seed_time = t.wanted_seed_time;
  if (t.run_program) r.run_program = *t.run_program;
  return r;
}

}  // namespace cx
