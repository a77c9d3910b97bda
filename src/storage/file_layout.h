// How a torrent's linear byte space (its files concatenated in metainfo
// order) maps onto files on disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace cx {

struct Metainfo;

inline constexpr uint8_t kPrioritySkip = 0;
inline constexpr uint8_t kPriorityLow = 4;
inline constexpr uint8_t kPriorityNormal = 8;
inline constexpr uint8_t kPriorityHigh = 12;

struct LayoutFile {
  uint64_t offset = 0;
  uint64_t length = 0;
  std::u16string path;  // relative to the save path, sanitised
  uint8_t priority = kPriorityNormal;
  bool in_part_file = false;
  bool has_suffix = false;
  bool complete = false;
};

class FileLayout {
 public:
  // `save_path` is the torrent's own folder for a multi-file torrent and the
  // folder holding the file for a single-file one.
  FileLayout(std::u16string save_path, std::u16string directory_name, bool multi_file,
             std::vector<LayoutFile> files, uint32_t piece_length, uint32_t piece_count);
  // A multi-file torrent gets its own folder (`parent` plus its name).
  static FileLayout from_metainfo(const Metainfo& m, const std::u16string& parent);

  const std::u16string& save_path() const { return save_path_; }
  void set_save_path(std::u16string p) { save_path_ = std::move(p); }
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
  // Index of the first file whose end lies beyond `offset`.
  size_t file_at(uint64_t offset) const;

  bool append_incomplete = false;
  // Jobs created for this layout whose callbacks have not yet run.
  std::atomic<int> outstanding_jobs{0};
  // A stable id the disk thread sorts batches and keys file handles by.
  uint64_t id() const { return id_; }

 private:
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
