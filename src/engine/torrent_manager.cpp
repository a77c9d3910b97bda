#include "engine/torrent_manager.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "config/error_texts.h"
#include "config/string_table.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "foundation/random.h"
#include "http/tracker_mediator.h"
#include "platform/clock.h"
#include "platform/beneath.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "storage/disk_io.h"

namespace cx {
namespace {

// The string table's numbers of the texts shown from here.
constexpr size_t kStrFilesMissing = 11, kStrExecuting = 14, kStrUnableToSaveTorrent = 295, kStrMetadataReceived = 548;

std::u16string with_suffix(std::u16string path) {
  path += kIncompleteSuffix;
  return path;
}

std::u16string plain_path(const FileLayout& layout, size_t i) {
  return path_join(layout.save_path(), layout.files()[i].path);
}

// An empty file holds no byte of any piece, so no write ever creates it; it
// is complete by definition (present for the data-presence rules whether it
// exists or not) and is made when the torrent begins running, not by a check,
// which only reads. A skipped one is left alone, as is one already there
// (under either name).
void create_empty_files(const FileLayout& layout) {
  for (size_t i = 0; i < layout.files().size(); ++i) {
    const LayoutFile& f = layout.files()[i];
    if (f.length != 0 || f.priority == kPrioritySkip || f.in_part_file || f.pad) continue;
    // Made inside the data root like every other file of the torrent.
    const std::u16string root = layout.data_root();
    const std::u16string path = layout.path_from_root(i, false);
    if (path_kind_beneath(root, path) != PathKind::kNone || path_kind_beneath(root, with_suffix(path)) != PathKind::kNone) {
      continue;
    }
    FileHandle h;
    if (open_beneath(h, root, path, FileAccess::kReadWriteCreate) == kErrorNone) continue;
    if (create_folders_beneath_for(layout, path) == kErrorNone) (void)open_beneath(h, root, path, FileAccess::kReadWriteCreate);
  }
}

}  // namespace

TorrentManager::TorrentManager(EngineLock& lock, DiskIo& disk, Clock& clock, EngineHooks& hooks, TorrentDefaults defaults)
    : lock_(lock), disk_(disk), clock_(clock), hooks_(hooks), defaults_(defaults) {}

TorrentManager::~TorrentManager() {
  // Job callbacks point at the torrents and at this manager: let every
  // outstanding one run before they go. The disk layer completes queued jobs
  // with an error once it stops, so the wait ends; the bound only guards a
  // disk layer that was never started.
  auto outstanding = [&] {
    for (const auto& t : torrents_) {
      if (t->layout().outstanding_jobs.load() > 0) return true;
    }
    for (const Removed& r : removed_) {
      if (r.torrent->layout().outstanding_jobs.load() > 0) return true;
    }
    return false;
  };
  for (int i = 0; i < 500 && outstanding(); ++i) {
    if (disk_.run_completions() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Torrent& TorrentManager::add(std::unique_ptr<Torrent> torrent, bool data_complete) {
  Torrent& t = *torrent;
  t.handle = next_handle_++;
  t.changes_ = &changes_;
  by_id_[t.handle] = &t;
  by_hash_[std::string(t.info_hash().raw())] = &t;
  torrents_.push_back(std::move(torrent));
  t.mark_changed();
  if (data_complete) {
    t.mark_all_present();
    t.state_flags |= state::kChecked;
  } else if (!any_file_exists(t)) {
    t.state_flags |= state::kChecked;  // nothing on disk to check
  }
  return t;
}

Torrent* TorrentManager::find(const InfoHash& hash) {
  const auto it = by_hash_.find(std::string(hash.raw()));
  return it == by_hash_.end() ? nullptr : it->second;
}

Torrent* TorrentManager::find_handle(uint32_t handle) {
  const auto it = by_id_.find(handle);
  return it == by_id_.end() ? nullptr : it->second;
}

bool TorrentManager::contains(const Torrent* t) const {
  const auto it = by_id_.find(t->handle);
  return it != by_id_.end() && it->second == t;
}

std::vector<uint32_t> TorrentManager::take_changed() {
  std::vector<uint32_t> ids;
  ids.swap(changes_.ids);
  for (uint32_t id : ids) {
    if (Torrent* t = find_handle(id)) t->clear_changed();
  }
  return ids;
}

std::vector<uint32_t> TorrentManager::take_removed_ids() {
  std::vector<uint32_t> ids;
  ids.swap(removed_ids_);
  return ids;
}

void TorrentManager::begin_running(Torrent& t) {
  t.start_time = clock_.unix_seconds();
  // The first choke pass gives the torrent its upload slots; until then no
  // peer can be unchoked, so it runs on the first second rather than after
  // a whole interval.
  t.choke_counter = std::max(defaults_.choker_interval - 1, 0);
  t.optimistic_counter = 0;
  t.run_flags = static_cast<uint8_t>((t.run_flags & ~run::kEndGame) | run::kSeedingGoalPending);
  t.interest_changed = false;
  t.state_flags = static_cast<uint8_t>(state::kRunning | state::kChecked | (t.state_flags & state::kManaged));
  t.uploaded_at_start = t.uploaded;
  t.downloaded_at_start = t.downloaded;
  t.dht.restart();
  use_compact_if_empty(t);
  create_empty_files(t.layout());
  // "completed" is owed only for a download that finished in this client:
  // one that begins with every piece says "started" and never "completed",
  // unless its own finished download's "completed" was never acknowledged
  // (started acknowledged, completed not). Anything else starts over with
  // "started".
  if (!t.needs_metadata() && t.have_count() == t.piece_count() && t.tracker_events != kTrackerStartedAcked) {
    t.tracker_events = kTrackerCompletedSent;
  } else {
    t.tracker_events = 0;
  }
  // Shuffle each tier so that load spreads over a tier's trackers.
  for (auto& tier : t.trackers) {
    for (size_t k = 0; k + 1 < tier.size(); ++k) {
      size_t j = k + 1 + random_u32() % (tier.size() - k - 1);
      std::swap(tier[k], tier[j]);
    }
  }
  t.tracker_set().urls_changed();
  t.tracker_set().begin_running();
  just_started_.push_back(&t);
  t.mark_changed();
}

bool TorrentManager::supply_metadata(Torrent& t, Metainfo meta, std::string_view torrent_bytes) {
  if (!t.needs_metadata() || !contains(&t)) return false;
  t.adopt_metainfo(std::move(meta), defaults_);
  if (!t.metadata_torrent_folder.empty()) save_metadata_torrent(t, torrent_bytes);
  hooks_.log(wformat(text(kStrMetadataReceived), t.display_name(), static_cast<int>(t.piece_count())));
  t.mark_changed();
  t.tracker_set().urls_changed();
  if (t.has(state::kRunning)) {
    if (any_file_exists(t)) {
      // Data already at its place: checked before anything is downloaded.
      const bool managed = t.has(state::kManaged);
      stop(t);
      t.state_flags &= static_cast<uint8_t>(~state::kChecked);
      if (managed) {
        start_managed(t);
      } else {
        force_start(t);
      }
    } else {
      t.state_flags |= state::kChecked;
      use_compact_if_empty(t);
      create_empty_files(t.layout());
      request_preallocation(t);
      // Interest follows per connection as each counts the peer's pieces.
    }
  } else {
    t.state_flags = static_cast<uint8_t>(t.state_flags & ~state::kChecked);
    if (!any_file_exists(t)) t.state_flags |= state::kChecked;
  }
  hooks_.save_resume();
  return true;
}

// The disk thread writes the .torrent under the first free name in the
// folder. A failure is logged and the torrent carries on without a stored
// copy (and so without a resume.dat entry).
void TorrentManager::save_metadata_torrent(Torrent& t, std::string_view torrent_bytes) {
  // The job counts on the layout, so a removal waits for it and `t` lives on
  // until the callback has run.
  auto job = disk_.create_job(DiskJobType::kSaveTorrentFile, t.layout(), [this, &t](DiskJob& j) {
    if (j.result != kErrorNone) {
      hooks_.log(wformat(text(kStrUnableToSaveTorrent), j.path));
      return;
    }
    t.torrent_file_path = j.path;
    t.mark_changed();
    hooks_.save_resume();  // resume.dat names torrents by their .torrent
  });
  job->path = path_join(t.metadata_torrent_folder, t.metainfo().name);
  job->buffer.assign(torrent_bytes);
  disk_.queue_job(std::move(job));
}

// Compact allocation stores pieces as they arrive; a torrent that already
// holds data keeps it where it lies, and one without metadata has no pieces
// to place yet.
void TorrentManager::use_compact_if_empty(Torrent& t) {
  if (defaults_.compact_allocation && !t.needs_metadata() && !t.layout().compact() && t.have_count() == 0 &&
      t.picker().partials().empty() && t.piece_count() < PieceMap::kMaxSavedPieces) {
    t.layout().set_piece_map(PieceMap(t.piece_count()));
  }
}

void TorrentManager::start_managed(Torrent& t) {
  t.mark_changed();
  unpause(t);
  t.state_flags = static_cast<uint8_t>((t.state_flags | state::kManaged) & ~state::kError);
  if (!t.has(state::kRunning)) {
    if (t.has(state::kChecking)) {
      t.state_flags &= static_cast<uint8_t>(~state::kStartAfterCheck);
    } else if (t.has(state::kChecked)) {
      if (!data_present(t)) {
        set_error(t, std::u16string(text(kStrFilesMissing)));
      } else {
        request_preallocation(t);
      }
    } else {
      recheck(t);
    }
  }
  hooks_.queue_step_soon();
}

void TorrentManager::force_start(Torrent& t) {
  t.mark_changed();
  if (t.has(state::kManaged)) {
    t.state_flags &= static_cast<uint8_t>(~state::kManaged);
    hooks_.queue_step_soon();
  }
  if (t.has(state::kRunning)) {
    unpause(t);
    return;
  }
  t.state_flags &= static_cast<uint8_t>(~(state::kError | state::kPaused));
  if (t.has(state::kChecking)) {
    t.state_flags |= state::kStartAfterCheck;
  } else if (t.has(state::kChecked)) {
    if (!data_present(t)) {
      set_error(t, std::u16string(text(kStrFilesMissing)));
    } else {
      request_preallocation(t);
      begin_running(t);
    }
  } else {
    t.state_flags |= state::kStartAfterCheck;
    recheck(t);
  }
}

void TorrentManager::pause(Torrent& t) {
  t.mark_changed();
  if (t.has(state::kRunning) && !t.has(state::kPaused)) {
    t.interest_changed = true;
    t.swarm().choke_all();
    t.state_flags |= state::kPaused;
  } else if (t.has(state::kManaged)) {
    t.state_flags |= state::kPaused;
  }
}

void TorrentManager::unpause(Torrent& t) {
  t.mark_changed();
  t.state_flags &= static_cast<uint8_t>(~state::kPaused);
  if (t.has(state::kRunning)) {
    t.choke_counter = 0;
    t.swarm().choke_pass();
    t.swarm().optimistic_rotation();
    t.optimistic_counter = 0;
    t.interest_changed = true;
  }
}

void TorrentManager::apply_defaults(const TorrentDefaults& d) {
  defaults_ = d;
  reapply_incomplete_suffix(d.append_incomplete);
  for (auto& t : torrents_) t->layout().use_part_file = d.use_part_file;
  for (auto& t : torrents_) t->picker().set_few_pieces_threshold(d.few_pieces_thres);
}

void TorrentManager::stop(Torrent& t) {
  constexpr uint8_t kCleared =
      state::kRunning | state::kChecking | state::kStartAfterCheck | state::kPaused | state::kManaged;
  const bool was_running = t.has(state::kRunning);
  t.mark_changed();
  if (was_running) {
    t.swarm().disconnect_all();
    hooks_.save_resume();
  }
  if (was_running || t.has(state::kChecking)) disk_.request_close(t.layout(), -1);
  t.state_flags &= static_cast<uint8_t>(~kCleared);
}

std::vector<std::u16string> TorrentManager::take_move_records() {
  std::vector<std::u16string> records;
  for (auto& t : torrents_) {
    if (!t->finished_move_record.empty()) records.push_back(std::move(t->finished_move_record));
    t->finished_move_record.clear();
  }
  return records;
}

void TorrentManager::stop_keep_managed(Torrent& t) {
  stop(t);
  t.state_flags |= state::kManaged;
}

void TorrentManager::set_error(Torrent& t, std::u16string message) {
  stop(t);
  t.mark_changed();
  if (t.has(state::kError)) return;  // the first message stays
  t.error_message = std::move(message);
  t.state_flags |= state::kError;
  hooks_.torrent_error(t, t.error_message);
}

void TorrentManager::set_disk_error(Torrent& t, int code) {
  if (code == kErrorInvalidData) t.state_flags &= static_cast<uint8_t>(~state::kChecked);
  set_error(t, shown_error_text(code));
}

void TorrentManager::recheck(Torrent& t) {
  if (t.has(state::kChecking)) return;
  t.mark_changed();
  if (t.has(state::kRunning)) {
    // Stopped for the check and started again after it: a queued torrent
    // goes back to the queue, a forced one runs again. Until the check has
    // run the data counts as unchecked, so the queue cannot start it early.
    const bool managed = t.has(state::kManaged);
    stop(t);
    t.state_flags &= static_cast<uint8_t>(~state::kChecked);
    t.state_flags |= managed ? state::kManaged : state::kStartAfterCheck;
  }
  if (t.layout().outstanding_jobs.load() > 0) {
    // The check reads what the disk has not written yet: it begins in the
    // tick once those jobs are done.
    t.recheck_pending = true;
    return;
  }
  begin_check(t);
}

void TorrentManager::begin_check(Torrent& t) {
  t.recheck_pending = false;
  t.drop_partial_pieces();
  data_present(t);
  t.check_cursor = 0;
  t.check_found.clear();
  t.state_flags = static_cast<uint8_t>(state::kChecking | (t.state_flags & (state::kManaged | state::kStartAfterCheck)));
  t.mark_changed();
  if (!check_running_) {
    check_running_ = true;
    submit_checks(t);
  }
}

void TorrentManager::remove(Torrent& t, bool delete_torrent_file, bool delete_data) {
  auto it = std::find_if(torrents_.begin(), torrents_.end(), [&](const auto& p) { return p.get() == &t; });
  if (it == torrents_.end()) return;  // already removed
  std::unique_ptr<Torrent> owned = std::move(*it);
  torrents_.erase(it);
  by_id_.erase(owned->handle);
  by_hash_.erase(std::string(owned->info_hash().raw()));
  removed_ids_.push_back(owned->handle);
  owned->changes_ = nullptr;
  std::erase(just_started_, owned.get());
  stop(*owned);
  owned->recheck_pending = false;
  // The disk thread's handles outlive nothing: they are closed before the
  // layout goes, and the deletion (a disk job too) follows once every job
  // of the torrent is done.
  disk_.request_close(owned->layout(), -2);
  owned->tracker_set().tell_stopped();
  removed_.push_back(Removed{std::move(owned), delete_torrent_file, delete_data});
  hooks_.queue_renumber();
}

void TorrentManager::finish_removals() {
  for (Removed& r : removed_) {
    Torrent& t = *r.torrent;
    if (r.deleting || t.layout().outstanding_jobs.load() > 0) continue;
    const bool torrent_file = r.delete_torrent_file && !t.torrent_file_path.empty();
    if (!r.delete_data && !torrent_file) {
      r.deleted = true;
      continue;
    }
    r.deleting = true;
    auto job = disk_.create_job(DiskJobType::kDeleteData, t.layout(), [&r](DiskJob&) { r.deleted = true; });
    job->length = r.delete_data ? 1 : 0;
    if (torrent_file) job->path = t.torrent_file_path;
    disk_.queue_job(std::move(job));
  }
  std::erase_if(removed_, [](Removed& r) {
    if (!r.deleted || r.torrent->layout().outstanding_jobs.load() > 0) return false;
    if (r.torrent->tracker_set().all_stopped()) return true;
    r.torrent->tracker_set().tell_stopped();
    return false;
  });
}

void TorrentManager::update_tracker(Torrent& t) {
  t.mark_changed();
  t.tracker_set().update_now(!t.has(state::kRunning));
  t.dht.restart();
}

void TorrentManager::set_bandwidth_priority(Torrent& t, uint8_t priority) {
  t.bandwidth_priority = std::min<uint8_t>(priority, 2);
  t.mark_changed();
  t.swarm().refresh_weights();
}

void TorrentManager::set_rate_limits(Torrent& t, uint32_t upload, uint32_t download) {
  t.upload_limit = upload;
  t.download_limit = download;
  t.mark_changed();
  t.swarm().refresh_weights();
}

void TorrentManager::pause_all() {
  for (auto& t : torrents_) pause(*t);
}

void TorrentManager::unpause_all() {
  for (auto& t : torrents_) unpause(*t);
}

TorrentCounts TorrentManager::counts() const {
  TorrentCounts c;
  for (const auto& t : torrents_) {
    bool done = t->complete();
    if (t->has(state::kRunning)) ++(done ? c.running_seeding : c.running_downloading);
    if (t->has(state::kRunning) || t->has(state::kManaged)) ++(done ? c.active_seeding : c.active_downloading);
  }
  return c;
}

bool TorrentManager::any_file_exists(const Torrent& t) const {
  const FileLayout& layout = t.layout();
  for (size_t i = 0; i < layout.files().size(); ++i) {
    if (layout.files()[i].pad) continue;
    if (file_exists(plain_path(layout, i)) || file_exists(with_suffix(plain_path(layout, i)))) return true;
  }
  return false;
}

void TorrentManager::tick(uint32_t /*elapsed_ms*/, bool second) {
  disk_.run_completions();
  if (!just_started_.empty()) {
    // Begun outside the tick (by the queue step, a start, a finished check):
    // the first announce goes out on the network thread's next pass.
    std::vector<Torrent*> started;
    started.swap(just_started_);
    for (Torrent* t : started) {
      if (!shutting_down_ && t->has(state::kRunning)) t->tracker_set().announce_at_start();
    }
  }
  if (second) {
    disk_.second_step(shutting_down_);
  }
  // Removed torrents whose disk jobs are done: their deletion, then their end.
  if (!removed_.empty()) finish_removals();
  if (shutting_down_) return;
  for (auto& t : torrents_) per_torrent_tick(*t, second);
  if (!second) return;
  // The queue manager's own per-second step follows this tick (whoever
  // assembles the engine runs it after the DHT's).
  if (++minute_counter_ >= 60) {
    minute_counter_ = 0;
    for (auto& t : torrents_) {
      if (defaults_.flush_files && t->has(state::kRunning)) disk_.request_close(t->layout(), -2);
    }
  }
}

void TorrentManager::per_torrent_tick(Torrent& t, bool second) {
  if (t.recheck_pending && t.layout().outstanding_jobs.load() == 0) {
    if (t.has(state::kRunning) || t.has(state::kChecking)) {
      t.recheck_pending = false;
    } else {
      begin_check(t);
    }
  }
  if (!t.has(state::kRunning)) {
    if (second) {
      t.tracker_set().second_tick(false);
      t.download_rate = t.upload_rate = 0;
    }
    return;
  }
  if (second) {
    if (!t.has(state::kPaused)) {
      if (++t.choke_counter >= defaults_.choker_interval) {
        t.choke_counter = 0;
        t.swarm().choke_pass();
        if (!t.picker().end_game() && t.swarm().all_wanted_blocks_requested()) {
          t.picker().enter_end_game();
          t.run_flags |= run::kEndGame;
        }
      }
      if (++t.optimistic_counter >= defaults_.choker_interval_optim) {
        t.swarm().optimistic_rotation();
        t.optimistic_counter = 0;
      }
      const DhtTorrentView view{t.info_hash().bytes, 0, t.is_private(), true, (t.dht_flags & 1) != 0};
      t.dht.second(view, [&](const NodeId&, uint16_t) { return hooks_.dht_announce(t); }, random_u32);
    }
    t.tracker_set().second_tick(true);
    ++t.run_time;
    if (t.complete()) {
      ++t.seed_time;
      if (!(t.run_flags & run::kCompletionHandled)) handle_completion(t);
    }
  }
  if (t.interest_changed || t.picker().interest_changed()) {
    t.interest_changed = false;
    t.picker().clear_interest_changed();
    t.swarm().reevaluate_interest();
  }
  if (second) {
    t.swarm().second_upkeep();
    t.download_rate = t.swarm().download_rate();
    t.upload_rate = t.swarm().upload_rate();
  }
}

void TorrentManager::handle_completion(Torrent& t) {
  t.run_flags |= run::kCompletionHandled;
  // A move runs the program when it has finished.
  const bool move_queued = queue_completion_move(t);
  const bool torrent_file_moved = move_torrent_file_on_completion(t);
  if (move_queued || torrent_file_moved) hooks_.save_resume();
  if (!move_queued) run_finish_program(t);
}

void TorrentManager::run_finish_program(Torrent& t) {
  if (t.run_program && !t.run_program->empty()) {
    std::u16string line = t.expand_run_program(*t.run_program);
    hooks_.log(wformat(text(kStrExecuting), line));
    hooks_.run_program(line, t.run_program_argv(*t.run_program));
  }
}

int TorrentManager::shutdown_step() {
  if (!shutting_down_) {
    shutting_down_ = true;
    for (auto& t : torrents_) {
      t->swarm().disconnect_all();
      t->state_flags &= static_cast<uint8_t>(~state::kChecking);
    }
    disk_.second_step(true);  // flushes queued writes now
  }
  int busy = 0;
  for (auto& t : torrents_) {
    t->tracker_set().tell_stopped();
    if (!t->tracker_set().all_stopped()) busy |= 1;
    if (t->layout().outstanding_jobs.load() > 0) busy |= 2;
  }
  for (Removed& r : removed_) {
    r.torrent->tracker_set().tell_stopped();
    if (r.torrent->layout().outstanding_jobs.load() > 0) busy |= 2;
  }
  if (!removed_.empty()) busy |= 4;
  return busy;
}

}  // namespace cx
