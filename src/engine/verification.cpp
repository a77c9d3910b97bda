// Piece verification: hashing a downloaded piece, and the re-check of a
// torrent's existing data. Hashing runs on the disk thread; these are the
// engine-side steps around those jobs, run under the engine lock.
#include <algorithm>
#include <cstring>
#include <shared_mutex>

#include "engine/torrent_manager.h"
#include "foundation/format.h"
#include "platform/errors.h"
#include "storage/disk_io.h"

namespace cx {
namespace {

bool digest_equals(const Sha1Digest& d, std::string_view expected) {
  return expected.size() == d.size() && std::memcmp(d.data(), expected.data(), d.size()) == 0;
}

// Compact allocation has no slot for the piece: nothing of it was written.
bool no_slot(const FileLayout& layout, uint32_t piece) {
  std::shared_lock lock(layout.piece_map_mutex());
  const PieceMap* map = layout.piece_map_locked();
  return map != nullptr && map->slot_of(piece) == PieceMap::kNone;
}

bool absent_data(int code) { return code == kErrorFileNotFound || code == kErrorPathNotFound || code == kErrorNotFound; }

}  // namespace

void TorrentManager::hash_piece(Torrent& t, uint32_t piece) {
  auto job = disk_.create_job(DiskJobType::kHash, t.layout(), [this, &t](DiskJob& j) { piece_hashed(t, j); });
  job->offset = t.layout().piece_offset(piece);
  job->length = t.layout().piece_size(piece);
  job->extra[0] = piece;
  job->extra[1] = t.layout().move_generation.load();
  disk_.queue_job(std::move(job));
}

void TorrentManager::blame(Torrent& t, std::span<const int32_t> contributors) {
  for (int32_t index : contributors) {
    PeerRecord* r = t.peer_records.get(index);
    if (!r) continue;
    if (++r->hash_fails > kHashFailBanThreshold && !r->never_connect) {
      r->never_connect = true;
      t.swarm().disconnect_peer(static_cast<uint32_t>(index));
    }
  }
}

void TorrentManager::piece_hashed(Torrent& t, DiskJob& job) {
  const uint32_t piece = static_cast<uint32_t>(job.extra[0]);
  PiecePicker& picker = t.picker();
  // The files went from under the hash to their new place: hash it there.
  if (absent_data(job.result) && (t.moving_data || t.layout().move_generation.load() != job.extra[1])) {
    if (picker.find_partial(piece)) hash_piece(t, piece);
    return;
  }
  if (job.result == 0 && digest_equals(job.sha1.final(), t.metainfo().piece_hash(piece))) {
    if (!picker.piece_passed(piece)) return;
    complete_files(t, piece);
    if (t.complete()) {
      hooks_.download_finished(t);
      // Now, not at the next second: the queue may park the new seed, or
      // its goal stop it, before then, and a torrent that is not running
      // has no second of its own.
      if (!(t.run_flags & run::kCompletionHandled)) handle_completion(t);
      hooks_.queue_renumber();
      t.swarm().disconnect_seeds();
    }
    if (!(t.run_flags & run::kSuperSeeding)) t.swarm().send_have(piece);
    return;
  }
  if (!picker.find_partial(piece)) return;  // dropped meanwhile (a re-check, a stop)
  t.wasted_bytes += t.layout().piece_size(piece);
  t.run_flags &= static_cast<uint8_t>(~run::kEndGame);
  if (job.result != 0) {
    if (job.result == kErrorNotFound && no_slot(t.layout(), piece)) {
      hooks_.log(wformat(u"Error: COMPACT_NOT_FOUND. P=%d,T=%d", piece, static_cast<int>(job.type)));
    }
    picker.reset_partial(piece);
    set_disk_error(t, job.result);
    return;
  }
  hooks_.log(wformat(u"*** %s: PIECE %d FAILED HASH CHECK", t.display_name(), piece));
  ++t.hash_failures;
  const std::vector<int32_t> contributors = picker.reset_partial(piece);
  blame(t, contributors);
}

void TorrentManager::submit_checks(Torrent& t) {
  while (t.checks_outstanding < kMaxChecksInFlight && t.check_cursor < t.piece_count()) {
    const uint32_t position = t.check_cursor++;
    auto job = disk_.create_job(DiskJobType::kCheck, t.layout(), [this, &t](DiskJob& j) { piece_checked(t, j); });
    job->offset = t.layout().piece_offset(position);
    job->length = t.layout().piece_size(position);
    job->extra[0] = position;
    ++t.checks_outstanding;
    disk_.queue_job(std::move(job));
  }
}

void TorrentManager::piece_checked(Torrent& t, DiskJob& job) {
  --t.checks_outstanding;
  if (!t.has(state::kChecking)) {
    // Stopped during the check: the results no longer count.
    t.check_found.clear();
    if (t.checks_outstanding == 0) start_next_check();
    return;
  }
  const uint32_t position = static_cast<uint32_t>(job.extra[0]);
  std::optional<uint32_t> found;
  if (job.result == 0) {
    const Sha1Digest digest = job.sha1.final();
    if (digest_equals(digest, t.metainfo().piece_hash(position))) {
      found = position;
    } else {
      found = t.find_later_piece(digest, position);
    }
    // The short last piece, put at a full-size position by compact
    // allocation, fills only the front of it.
    const uint32_t last = t.piece_count() - 1;
    if (!found && job.has_prefix_digest && position < last &&
        digest_equals(job.prefix_digest, t.metainfo().piece_hash(last))) {
      found = last;
    }
  } else if (!absent_data(job.result)) {
    set_disk_error(t, job.result);  // stops the check; later results are ignored
    t.check_found.clear();
    if (t.checks_outstanding == 0) start_next_check();
    return;
  }
  if (t.check_found.size() != t.piece_count()) t.check_found.assign(t.piece_count(), Torrent::kNothingFound);
  if (found) t.check_found[position] = *found;
  submit_checks(t);
  if (t.checks_outstanding == 0) check_finished(t);
}

void TorrentManager::apply_check_results(Torrent& t) {
  std::vector<int64_t> results;
  results.swap(t.check_found);
  if (results.size() != t.piece_count()) results.assign(t.piece_count(), Torrent::kNothingFound);
  t.layout().edit_piece_map([&](std::optional<PieceMap>& map) {
    if (map) map->reset_hint();
    for (uint32_t position = 0; position < t.piece_count(); ++position) {
      const uint32_t thought = map ? map->piece_at(position) : position;
      if (thought != PieceMap::kNone) t.picker().clear_present(thought, true);
      if (map) map->clear_slot(position);
      if (results[position] == Torrent::kNothingFound) continue;
      const auto found = static_cast<uint32_t>(results[position]);
      // A second copy of a piece: the first position keeps it, this slot
      // stays free.
      if (t.has_piece(found) || t.picker().find_partial(found)) continue;
      t.picker().mark_present(found, true);
      if (found == position && !map) continue;
      if (!map) {
        // The first piece away from its position: from here on every read
        // and write goes through a map, the identity so far.
        map = PieceMap::identity(t.piece_count());
        map->clear_slot(position);
      }
      map->place(found, position);
    }
  });
}

void TorrentManager::check_finished(Torrent& t) {
  t.mark_changed();
  apply_check_results(t);
  // The close that follows gives every file the name its state calls for.
  mark_complete_files(t.layout(), t.position_test());
  disk_.request_close(t.layout(), -2);
  t.run_flags |= run::kNothingReceivedSinceValid;  // the data on disk is what the check saw
  if (t.has(state::kStartAfterCheck)) {
    begin_running(t);
  } else {
    t.state_flags = static_cast<uint8_t>((t.state_flags | state::kChecked) & ~state::kChecking);
    // A queued torrent may run now: the queue manager need not wait for
    // its next regular step to see it.
    if (t.has(state::kManaged)) hooks_.queue_step_soon();
  }
  start_next_check();
}

void TorrentManager::start_next_check() {
  for (auto& t : torrents_) {
    if (t->has(state::kChecking)) {
      check_running_ = true;
      submit_checks(*t);
      return;
    }
  }
  check_running_ = false;
}

}  // namespace cx
