// How a torrent's linear byte space (its files concatenated in metainfo
// order) maps onto files on disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "storage/piece_map.h"

namespace cx {

struct Metainfo;

inline constexpr uint8_t kPrioritySkip = 0;
inline constexpr uint8_t kPriorityLow = 4;
inline constexpr uint8_t kPriorityNormal = 8;
inline constexpr uint8_t kPriorityHigh = 12;

// A value of a file that the engine thread and the disk thread both touch
// (the suffix state follows renames on the disk thread; completeness and
// priority are set by the engine); copyable so that LayoutFile stays a plain
// value.
template <class T>
class Shared {
 public:
  Shared(T v = T{}) : v_(v) {}  // NOLINT(google-explicit-constructor)
  Shared(const Shared& o) : v_(o.v_.load(std::memory_order_relaxed)) {}
  Shared& operator=(const Shared& o) {
    v_.store(o.v_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
  Shared& operator=(T v) {
    v_.store(v, std::memory_order_relaxed);
    return *this;
  }
  operator T() const { return v_.load(std::memory_order_relaxed); }  // NOLINT(google-explicit-constructor)

 private:
  std::atomic<T> v_;
};
using SharedFlag = Shared<bool>;

struct LayoutFile {
  uint64_t offset = 0;
  uint64_t length = 0;
  std::u16string path;  // relative to the save path, sanitised
  // Padding: zeros inside the pieces that never reach the disk.
  bool pad = false;
  Shared<uint8_t> priority = kPriorityNormal;
  // Its bytes (those of pieces shared with wanted files) live in the part
  // file, not in a file of its own; set by the disk thread when it first
  // writes such bytes, hence mutable like the suffix state.
  mutable SharedFlag in_part_file = false;
  // The file's name on disk carries the incomplete suffix. Whoever opens the
  // file and finds it under the other name corrects it, also through a
  // const layout: it describes the disk, not the torrent.
  mutable SharedFlag has_suffix = false;
  // Every piece overlapping the file is present.
  SharedFlag complete = false;
};

class FileLayout {
 public:
  // `save_path` is the torrent's own folder for a multi-file torrent and the
  // folder holding the file for a single-file one.
  FileLayout(std::u16string save_path, std::u16string directory_name, bool multi_file,
             std::vector<LayoutFile> files, uint32_t piece_length, uint32_t piece_count);
  // A multi-file torrent gets its own folder (`parent` plus its name).
  static FileLayout from_metainfo(const Metainfo& m, const std::u16string& parent);

  // A copy: a move on the disk thread changes it while hashing threads and
  // the engine read it.
  std::u16string save_path() const {
    std::lock_guard lock(save_path_mutex_);
    return save_path_;
  }
  void set_save_path(std::u16string p) {
    std::lock_guard lock(save_path_mutex_);
    save_path_ = std::move(p);
  }
  const std::u16string& directory_name() const { return directory_name_; }
  void set_directory_name(std::u16string n) { directory_name_ = std::move(n); }
  bool multi_file() const { return multi_file_; }
  std::vector<LayoutFile>& files() { return files_; }
  const std::vector<LayoutFile>& files() const { return files_; }
  uint64_t total_size() const { return total_size_; }
  uint32_t piece_length() const { return piece_length_; }
  uint32_t piece_count() const { return piece_count_; }
  uint64_t piece_offset(uint32_t piece) const { return uint64_t{piece} * piece_length_; }
  uint32_t piece_size(uint32_t piece) const;
  // Full path of file `i` on disk (with the incomplete suffix when it has it).
  std::u16string file_path(size_t i) const;
  // Full path of file `i` with the suffix or without, whatever its flag says.
  std::u16string file_path(size_t i, bool suffix) const;
  // What the file's name should be now: suffixed while it is incomplete and
  // the suffix is wanted.
  bool wants_suffix(size_t i) const { return append_incomplete && !files_.at(i).complete; }
  // The folder the torrent's data may not leave: the folder holding the
  // torrent's own folder (a link named like the torrent is no way out of
  // it), or holding the single file. Data is reached from here only through
  // platform/beneath.h.
  std::u16string data_root() const;
  // File `i`'s path relative to data_root().
  std::u16string path_from_root(size_t i, bool suffix) const;
  std::u16string path_from_root(size_t i) const { return path_from_root(i, files_.at(i).has_suffix); }
  // The torrent's own folder relative to data_root() ("" for a single file).
  std::u16string folder_from_root() const;
  // Index of the first file whose end lies beyond `offset`.
  size_t file_at(uint64_t offset) const;

  // Reach the files through whatever links lie on the way (the user's own
  // files being read for a new torrent), not only beneath data_root().
  bool follow_links = false;
  std::atomic<bool> append_incomplete{false};
  // diskio.use_partfile: bytes of skipped files go to the part file.
  std::atomic<bool> use_part_file{true};
  // A move of the data is running on the disk thread: its bytes copied so
  // far and in all (0 for renames), readable from any thread.
  std::atomic<bool> moving{false};
  std::atomic<uint64_t> move_done_bytes{0};
  std::atomic<uint64_t> move_total_bytes{0};
  // Counts finished moves, so that a hash that failed because the files went
  // away under it can tell a move from a loss.
  std::atomic<uint32_t> move_generation{0};
  // Compact allocation (storage/piece_map.h): a piece map, present once a
  // compact-mode torrent first runs with no data, once resume.dat restores
  // one, or once a check finds a piece away from its own position; kept for
  // life. Reads, writes and hashes then go through it. The disk thread
  // changes it while writing (exclusive lock), hashing threads read through
  // it (shared lock), the engine reads it for its tests and resume.dat.
  bool compact() const { return compact_.load(std::memory_order_acquire); }
  void set_piece_map(PieceMap map);
  // False (and no map) when the saved map is not valid for this torrent.
  bool load_piece_map(std::string_view saved);
  std::optional<std::string> saved_piece_map() const;
  // The piece slot `slot` holds: the slot itself without a map, else the
  // map's entry (PieceMap::kNone for a free slot).
  uint32_t piece_in_slot(uint32_t slot) const;
  // Runs `f(std::optional<PieceMap>&)` with the map locked for writing;
  // a map it creates is used from then on.
  template <class F>
  void edit_piece_map(F&& f) {
    std::unique_lock lock(piece_map_mutex_);
    f(piece_map_);
    compact_.store(piece_map_.has_value(), std::memory_order_release);
  }
  std::shared_mutex& piece_map_mutex() const { return piece_map_mutex_; }
  // The map itself, for whoever holds piece_map_mutex().
  PieceMap* piece_map_locked() { return piece_map_ ? &*piece_map_ : nullptr; }
  const PieceMap* piece_map_locked() const { return piece_map_ ? &*piece_map_ : nullptr; }
  // Bytes compact allocation copied to make room for pieces.
  std::atomic<uint64_t> relocated_bytes{0};

  // The folders the torrent made (relative to the save path, "" for the
  // save path itself): Delete Data removes only these. Noted by the disk
  // thread as it creates them, also through a const layout (it describes
  // the disk); saved in resume.dat.
  void note_created_folder(std::u16string relative) const;
  std::vector<std::u16string> created_folders() const;
  void set_created_folders(std::vector<std::u16string> folders) const;
  // The record of the last finished move (storage/data_files.h), to delete
  // once resume.dat names the new place; empty when there is none.
  std::u16string move_record() const {
    std::lock_guard lock(save_path_mutex_);
    return move_record_;
  }
  void set_move_record(std::u16string p) {
    std::lock_guard lock(save_path_mutex_);
    move_record_ = std::move(p);
  }

  // Jobs created for this layout whose callbacks have not yet run.
  std::atomic<int> outstanding_jobs{0};
  // A stable id the disk thread sorts batches and keys file handles by.
  uint64_t id() const { return id_; }

 private:
  mutable std::mutex save_path_mutex_;
  std::u16string save_path_;
  std::u16string move_record_;
  mutable std::vector<std::u16string> created_folders_;  // guarded by save_path_mutex_
  std::u16string directory_name_;
  bool multi_file_;
  std::vector<LayoutFile> files_;
  uint64_t total_size_ = 0;
  uint32_t piece_length_;
  uint32_t piece_count_;
  uint64_t id_;
  mutable std::shared_mutex piece_map_mutex_;
  std::optional<PieceMap> piece_map_;
  std::atomic<bool> compact_{false};
};

// The suffix incomplete files carry on disk.
inline constexpr std::u16string_view kIncompleteSuffix = u".!cx";

}  // namespace cx
