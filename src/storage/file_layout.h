// How a torrent's linear byte space (its files concatenated in metainfo
// order) maps onto files on disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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
  // Index of the first file whose end lies beyond `offset`.
  size_t file_at(uint64_t offset) const;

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
  // Jobs created for this layout whose callbacks have not yet run.
  std::atomic<int> outstanding_jobs{0};
  // A stable id the disk thread sorts batches and keys file handles by.
  uint64_t id() const { return id_; }

 private:
  mutable std::mutex save_path_mutex_;
  std::u16string save_path_;
  std::u16string directory_name_;
  bool multi_file_;
  std::vector<LayoutFile> files_;
  uint64_t total_size_ = 0;
  uint32_t piece_length_;
  uint32_t piece_count_;
  uint64_t id_;
};

// The suffix incomplete files carry on disk.
inline constexpr std::u16string_view kIncompleteSuffix = u".!cx";

}  // namespace cx
