// The ordered list of torrents and the engine tick that drives them.
//
// Threads: every method runs with the engine lock held, on the network
// thread (front ends reach it through the session's commands). Nothing here
// waits for the disk: a removal finishes, and a re-check begins, in the tick
// once the torrent's disk jobs are done; data are deleted by a disk job.
//
// Torrents are found by id and by info-hash through hash indexes.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/engine_hooks.h"
#include "engine/engine_lock.h"
#include "engine/torrent.h"

namespace cx {

class Clock;
class DiskIo;

struct TorrentCounts {
  uint32_t running_downloading = 0;
  uint32_t running_seeding = 0;
  uint32_t active_downloading = 0;  // running or managed
  uint32_t active_seeding = 0;
};

class TorrentManager {
 public:
  TorrentManager(EngineLock& lock, DiskIo& disk, Clock& clock, EngineHooks& hooks, TorrentDefaults defaults);
  ~TorrentManager();

  // Takes the torrent into the list. With `data_complete` every piece counts
  // as present; otherwise it is checked already when none of its files exists.
  Torrent& add(std::unique_ptr<Torrent> torrent, bool data_complete);
  Torrent* find(const InfoHash& hash);
  // By the torrent's id (its handle); nothing once it was removed.
  Torrent* find_handle(uint32_t handle);
  const std::vector<std::unique_ptr<Torrent>>& torrents() const { return torrents_; }
  size_t removed_count() const { return removed_.size(); }

  // The ids of torrents marked changed since the last call, each once; the
  // ids removed since the last call.
  std::vector<uint32_t> take_changed();
  bool has_changes() const { return !changes_.ids.empty(); }
  std::vector<uint32_t> take_removed_ids();

  void start_managed(Torrent& t);
  void force_start(Torrent& t);
  void pause(Torrent& t);
  void unpause(Torrent& t);
  void stop(Torrent& t);
  // The queue takes a managed torrent's place away: stopped, still managed.
  void stop_keep_managed(Torrent& t);
  void set_error(Torrent& t, std::u16string message);
  // A disk error: the system's text; "invalid data" also forgets the check.
  void set_disk_error(Torrent& t, int code);
  // Begins at once when the torrent has no disk job outstanding, else on
  // the first tick after they are done.
  void recheck(Torrent& t);
  // The torrent leaves the list at once and is stopped; its files are closed
  // and, when asked, its data and .torrent deleted by disk jobs; it is
  // destroyed once those are done and the trackers were told "stopped".
  void remove(Torrent& t, bool delete_torrent_file, bool delete_data);
  void update_tracker(Torrent& t);
  void set_bandwidth_priority(Torrent& t, uint8_t priority);
  // The torrent's own limits (bytes per second, 0 none); its connections'
  // shared group takes them at once.
  void set_rate_limits(Torrent& t, uint32_t upload, uint32_t download);
  void pause_all();
  void unpause_all();
  TorrentCounts counts() const;

  // File priorities changed while the torrent exists (one per file, the
  // layout's values): the picker's wanted pieces are recomputed and the disk
  // thread moves bytes out of the part file for files wanted again.
  void set_file_priorities(Torrent& t, const std::vector<uint8_t>& priorities);

  // Moves the torrent's data to `destination`, its new save path (the
  // torrent's own folder for a multi-file torrent, the folder that holds the
  // file for a single-file one), as a disk job; the torrent keeps running
  // from the old place until the move is done. `done` runs on the network
  // thread with 0 or the error; a failed move leaves the data and the save
  // path where they were and logs "%s: Unable to move: %s". False when a
  // move of this torrent is already under way or it is being checked
  // (nothing queued).
  bool move_data(Torrent& t, std::u16string destination, std::function<void(int)> done = {});
  // The records of finished moves (storage/data_files.h) whose torrents'
  // new places the resume entries built so far name; whoever writes
  // resume.dat deletes them once it is written.
  std::vector<std::u16string> take_move_records();
  // Set location: the data moves into `folder` (a multi-file torrent into its
  // own subfolder there).
  bool set_location(Torrent& t, const std::u16string& folder, std::function<void(int)> done = {});

  // A torrent added from a magnet link received its info dictionary, checked
  // against the info-hash, as `torrent_bytes` (a whole .torrent) and parsed
  // as `meta`. The .torrent is written to the torrent's metadata folder as
  // added torrents' copies are (a disk job: torrent_file_path is set when it
  // is back), and the torrent goes on as if it had been
  // added from it: files, pieces and storage are made; data already at its
  // place are checked first. False (nothing changed) when the torrent has
  // its metadata already; an unwritable copy is logged and the torrent goes
  // on without one.
  bool supply_metadata(Torrent& t, Metainfo meta, std::string_view torrent_bytes);

  // The queue manager (later) calls this to run a managed torrent.
  void begin_running(Torrent& t);

  // Verification: a piece's last block was written.
  void hash_piece(Torrent& t, uint32_t piece);

  void tick(uint32_t elapsed_ms, bool second);
  // Answers busy bits: 1 trackers not yet told "stopped", 2 disk jobs
  // outstanding, 4 removed torrents waiting.
  int shutdown_step();
  bool check_running() const { return check_running_; }

  // New settings: kept for new torrents, and those that act on every
  // torrent's own state (the picker's few-pieces threshold) applied to all.
  void apply_defaults(const TorrentDefaults& d);

 private:
  void save_metadata_torrent(Torrent& t, std::string_view torrent_bytes);
  void use_compact_if_empty(Torrent& t);
  void begin_check(Torrent& t);
  void finish_removals();
  // Still in the list (a removed torrent lives on until its disk jobs are
  // back, so completions may ask about it).
  bool contains(const Torrent* t) const;
  // The data-presence test: also renames files to their wanted suffix state.
  bool data_present(Torrent& t);
  // `append_incomplete` changed: stopped torrents' files are renamed now,
  // running ones' when their files are closed (at once).
  void reapply_incomplete_suffix(bool append_incomplete);
  // With prealloc_space: every wanted file at its full size now, so that a
  // full disk stops the torrent at its start rather than mid-download.
  void request_preallocation(Torrent& t);
  // A piece passed: the files it completed lose the suffix.
  void complete_files(Torrent& t, uint32_t piece);
  bool any_file_exists(const Torrent& t) const;
  void per_torrent_tick(Torrent& t, bool second);
  void handle_completion(Torrent& t);
  // The completion steps: queues the move to the completed-downloads folder
  // when the settings ask for it (true when queued), and moves the .torrent.
  bool queue_completion_move(Torrent& t);
  bool move_torrent_file_on_completion(Torrent& t);
  void run_finish_program(Torrent& t);
  void submit_checks(Torrent& t);
  void piece_hashed(Torrent& t, DiskJob& job);
  void piece_checked(Torrent& t, DiskJob& job);
  void check_finished(Torrent& t);
  // Replays the positions' results in ascending order: present pieces and
  // the piece map, the same whatever order the results came back in.
  void apply_check_results(Torrent& t);
  void start_next_check();
  void blame(Torrent& t, std::span<const int32_t> contributors);

  EngineLock& lock_;
  DiskIo& disk_;
  Clock& clock_;
  EngineHooks& hooks_;
  TorrentDefaults defaults_;
  std::vector<std::unique_ptr<Torrent>> torrents_;
  struct Removed {
    std::unique_ptr<Torrent> torrent;
    bool delete_torrent_file = false;
    bool delete_data = false;
    bool deleting = false;  // the deletion job was queued
    bool deleted = false;   // ... and came back
  };
  std::list<Removed> removed_;  // a list: deletion jobs keep a reference to their entry
  std::unordered_map<uint32_t, Torrent*> by_id_;
  std::unordered_map<std::string, Torrent*> by_hash_;  // key: the 20 raw bytes
  ChangeList changes_;
  std::vector<uint32_t> removed_ids_;
  // Torrents that began running since the last pass: their first announce.
  std::vector<Torrent*> just_started_;
  bool check_running_ = false;
  bool shutting_down_ = false;
  uint32_t minute_counter_ = 0;
  uint32_t next_handle_ = 1;
};

}  // namespace cx
