// One download or seed job: its metainfo, files, piece state, statistics and
// per-torrent settings, and the state machine that starts, pauses, stops and
// checks it. Every method runs with the engine lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dht/dht_schedule.h"
#include "engine/bitfield.h"
#include "engine/engine_hooks.h"
#include "engine/info_hash.h"
#include "engine/metainfo.h"
#include "engine/peer_records.h"
#include "engine/piece_picker.h"
#include "storage/data_files.h"
#include "storage/file_layout.h"

namespace cx {

class Clock;
class DiskIo;
struct DiskJob;

namespace state {
inline constexpr uint8_t kRunning = 0x01;
inline constexpr uint8_t kChecking = 0x02;
inline constexpr uint8_t kStartAfterCheck = 0x04;
inline constexpr uint8_t kChecked = 0x08;
inline constexpr uint8_t kError = 0x10;
inline constexpr uint8_t kPaused = 0x20;
inline constexpr uint8_t kManaged = 0x40;
}  // namespace state

namespace run {
inline constexpr uint8_t kCompletionHandled = 0x01;
inline constexpr uint8_t kEndGame = 0x02;
inline constexpr uint8_t kNothingReceivedSinceValid = 0x04;
inline constexpr uint8_t kSeedingGoalPending = 0x08;
inline constexpr uint8_t kSuperSeeding = 0x10;
inline constexpr uint8_t kOverrideSeeding = 0x20;
}  // namespace run

inline constexpr uint32_t kBlockSize = kDefaultBlockSize;
inline constexpr int kMaxChecksInFlight = 32;
// A peer that took part in this many failed pieces is banned on the next.
inline constexpr uint16_t kHashFailBanThreshold = 5;

// What the engine's settings copy gives a torrent.
struct TorrentDefaults {
  uint32_t seed_time = 0;
  uint32_t seed_ratio = 0;
  bool append_incomplete = false;
  bool use_part_file = true;  // diskio.use_partfile
  bool prealloc_space = false;
  bool compact_allocation = false;  // bt.compact_allocation
  int choker_interval = 10;
  int choker_interval_optim = 30;
  bool flush_files = true;
  // Where finished downloads and their .torrent files go (empty: they stay).
  bool dir_completed_download_flag = false;
  std::u16string dir_completed_download;
  bool move_if_defdir = false;
  std::u16string dir_active_download;
  bool dir_add_label = false;
  bool dir_completed_torrents_flag = false;
  std::u16string dir_completed_torrents;
  uint32_t few_pieces_thres = 4;  // bt.few_pieces_thres: random picks below this many pieces
};

// Ids of torrents whose list row may have changed, each once until taken.
struct ChangeList {
  std::vector<uint32_t> ids;
};

class Torrent {
 public:
  Torrent(Metainfo metainfo, std::u16string save_parent, const TorrentDefaults& defaults, int64_t now);

  // Identity and metainfo.
  const InfoHash& info_hash() const { return meta_.info_hash; }
  const Metainfo& metainfo() const { return meta_; }
  std::u16string torrent_file_path;
  std::optional<std::u16string> label;
  std::optional<std::u16string> run_program;
  int64_t added_on = 0;
  // The number the automation channel names this torrent by; given by the
  // manager, never reused within a run.
  uint32_t handle = 0;

  // Something its list row shows changed (state, settings, trackers'
  // texts): the session sends the row with its next update. Running and
  // checking torrents are looked at every second anyway; this is for the
  // changes of the others, which would otherwise go unseen.
  void mark_changed() {
    if (changes_ != nullptr && !listed_) {
      listed_ = true;
      changes_->ids.push_back(handle);
    }
  }
  // Taken off the change list by the session.
  void clear_changed() { listed_ = false; }

  FileLayout& layout() { return *layout_; }
  const FileLayout& layout() const { return *layout_; }
  const std::u16string& display_name() const { return layout_->directory_name(); }

  // A torrent added from a magnet link knows only its info-hash until peers
  // sent its info dictionary: it has no files and no pieces, and it is never
  // complete. Its name is the link's display name, else the hash in hex.
  static std::unique_ptr<Torrent> without_metadata(const InfoHash& hash, std::u16string name, TrackerTiers tiers,
                                                   std::u16string save_parent, const TorrentDefaults& defaults,
                                                   int64_t now);
  bool needs_metadata() const { return needs_metadata_; }
  // Where the data and the .torrent made from fetched metadata go.
  const std::u16string& metadata_save_parent() const { return metadata_save_parent_; }
  std::u16string metadata_torrent_folder;

  // Piece state, kept by the picker.
  PiecePicker& picker() { return picker_; }
  const PiecePicker& picker() const { return picker_; }
  uint32_t piece_count() const { return meta_.piece_count; }
  const Bitfield& have() const { return picker_.have(); }
  uint32_t have_count() const { return picker_.have_count(); }
  uint32_t skipped_pieces() const { return picker_.skipped_count(); }
  uint64_t skipped_bytes() const { return picker_.skipped_bytes(); }
  uint64_t bytes_held() const { return picker_.bytes_held(); }
  bool complete() const { return !needs_metadata_ && picker_.complete(); }
  bool has_piece(uint32_t p) const { return picker_.has_piece(p); }
  void mark_all_present() { picker_.mark_all_present(); }
  void drop_partial_pieces() { picker_.drop_partial_pieces(); }
  const Bitfield& interesting() const { return picker_.interesting(); }
  // File priorities changed: pieces are re-classed, skipped or wanted again.
  void apply_file_priorities();
  // What lies at each position of the torrent's byte space, for the file
  // tests of storage/data_files.h (the piece map in compact mode).
  PositionTest position_test() const;

  // Statistics.
  uint64_t uploaded = 0, downloaded = 0;
  uint64_t uploaded_at_start = 0, downloaded_at_start = 0;
  uint64_t wasted_bytes = 0;
  uint32_t hash_failures = 0;
  uint32_t run_time = 0, seed_time = 0;
  int64_t start_time = 0;
  uint32_t download_rate = 0, upload_rate = 0;

  // Settings of this torrent.
  uint8_t bandwidth_priority = 1;
  uint32_t upload_limit = 0, download_limit = 0;
  uint32_t upload_slots = 0;
  uint32_t wanted_seed_time, wanted_ratio;
  int32_t queue_order = -1;
  int64_t slow_since = 0;  // Unix seconds the rate was first seen below the queue's floor; 0 none

  // Flags.
  uint8_t state_flags = 0;
  uint8_t run_flags = run::kNothingReceivedSinceValid | run::kSeedingGoalPending;
  uint8_t dht_flags = 1;  // bit 0 DHT allowed, bit 1 private
  bool interest_changed = false;
  int choke_counter = 0, optimistic_counter = 0;
  // Seconds to the next DHT announce and whether its lookup still runs; the
  // peers DHT lookups brought that were new to the torrent.
  DhtCountdown dht;
  uint32_t dht_peer_count = 0;
  std::u16string error_message;
  // A move of the data is queued or running (its progress: the layout's
  // move counters).
  bool moving_data = false;
  // The record of the last finished move, until resume.dat names the new
  // place (TorrentManager::take_move_records).
  std::u16string finished_move_record;
  // Tracker URLs per tier, shuffled each time the torrent begins running.
  TrackerTiers trackers;
  // Adds the URLs this torrent does not know yet (another copy of it was
  // added); its trackers use them at once.
  void merge_trackers(const TrackerTiers& incoming);
  // Which events the trackers acknowledged ("started", "completed"); kept
  // across restarts. And each tier's last status text.
  uint32_t tracker_events = 0;
  std::vector<std::u16string> tracker_status;

  bool has(uint8_t flag) const { return (state_flags & flag) != 0; }
  bool is_private() const { return (dht_flags & 2) != 0; }

  // Collaborators (owned). Defaults do nothing: no peers, no trackers.
  void set_swarm(std::unique_ptr<Swarm> s) { swarm_ = std::move(s); }
  void set_trackers(std::unique_ptr<TrackerSet> t) { tracker_set_ = std::move(t); }
  Swarm& swarm() { return *swarm_; }
  const Swarm& swarm() const { return *swarm_; }
  TrackerSet& tracker_set() { return *tracker_set_; }
  const TrackerSet& tracker_set() const { return *tracker_set_; }

  // A re-check asked for while disk jobs were outstanding: it begins once
  // they are done, on the network thread, instead of waiting for them.
  bool recheck_pending = false;

  // Check progress.
  uint32_t check_cursor = 0;
  int checks_outstanding = 0;
  // What each position of a running check was found to hold (a piece, or
  // kNothingFound), kept until the last result is in: the hashing threads
  // answer in any order, and the piece map is built from the positions in
  // ascending order so that it does not depend on that order.
  static constexpr int64_t kNothingFound = -1;
  std::vector<int64_t> check_found;
  PeerRecordStore peer_records;

  // The status words of the torrent list.
  std::u16string status_text() const;
  // Progress in thousandths of the wanted data.
  uint32_t progress_permille() const;
  // Seconds to completion, or to the seeding goal; kTimeLeftUnknown when it
  // cannot be told.
  int64_t time_left() const;

  // Expands %F, %D, %N and %% of the run-program line.
  std::u16string expand_run_program(std::u16string_view line) const;
  // The run-program line as an argument vector: split into words first
  // (spaces and tabs apart, a word that begins with a double quote runs to
  // the next one), then each word expanded.
  std::vector<std::u16string> run_program_argv(std::u16string_view line) const;

  // The first piece after `position` whose digest equals `digest`, if any.
  std::optional<uint32_t> find_later_piece(const Sha1Digest& digest, uint32_t position) const;

 private:
  friend class TorrentManager;
  void build_digest_index() const;

  Metainfo meta_;
  ChangeList* changes_ = nullptr;  // the manager's, once added
  bool listed_ = false;
  // Files, pieces and statistics take the new metainfo; the torrent keeps
  // its id, state, peers and trackers. Only the manager does this.
  void adopt_metainfo(Metainfo metainfo, const TorrentDefaults& defaults);

  bool needs_metadata_ = false;
  std::u16string metadata_save_parent_;
  std::unique_ptr<FileLayout> layout_;
  // Layouts replaced while disk jobs still referred to them (a close of
  // the metadata-less torrent's files); kept until the torrent goes.
  std::vector<std::unique_ptr<FileLayout>> retired_layouts_;
  PiecePicker picker_;
  std::unique_ptr<Swarm> swarm_;
  std::unique_ptr<TrackerSet> tracker_set_;
  // (digest, piece) sorted, built on the first search.
  mutable std::vector<std::pair<Sha1Digest, uint32_t>> digest_index_;
};

}  // namespace cx
