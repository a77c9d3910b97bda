#include "storage/file_layout.h"

#include <algorithm>

#include "engine/metainfo.h"
#include "foundation/paths.h"

namespace cx {
namespace {

// Ids are never reused, so a handle or a sort key of a layout that is gone
// can never be mistaken for a newer layout's.
std::atomic<uint64_t> next_layout_id{1};

}  // namespace

FileLayout::FileLayout(std::u16string save_path, std::u16string directory_name, bool multi_file,
                       std::vector<LayoutFile> files, uint32_t piece_length, uint32_t piece_count)
    : save_path_(std::move(save_path)),
      directory_name_(std::move(directory_name)),
      multi_file_(multi_file),
      files_(std::move(files)),
      piece_length_(piece_length),
      piece_count_(piece_count),
      id_(next_layout_id.fetch_add(1, std::memory_order_relaxed)) {
  // Offsets follow from the lengths alone; whatever the caller put there
  // could disagree with them.
  for (LayoutFile& f : files_) {
    f.offset = total_size_;
    total_size_ += f.length;
  }
}

FileLayout FileLayout::from_metainfo(const Metainfo& m, const std::u16string& parent) {
  std::vector<LayoutFile> files;
  files.reserve(m.files.size());
  for (const MetainfoFile& mf : m.files) {
    LayoutFile f;
    f.path = mf.path;
    f.length = mf.length;
    f.pad = mf.pad;
    files.push_back(std::move(f));
  }
  std::u16string save_path = m.single_file ? parent : path_join(parent, m.name);
  return FileLayout(std::move(save_path), m.name, !m.single_file, std::move(files), m.piece_length, m.piece_count);
}

uint32_t FileLayout::piece_size(uint32_t piece) const {
  if (piece >= piece_count_) return 0;
  uint64_t start = piece_offset(piece);
  if (start >= total_size_) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(piece_length_, total_size_ - start));
}

std::u16string FileLayout::file_path(size_t i) const { return file_path(i, files_.at(i).has_suffix); }

std::u16string FileLayout::file_path(size_t i, bool suffix) const {
  const LayoutFile& f = files_.at(i);
  // Always under the save path: a relative path that starts with a
  // separator still lands inside it.
  std::u16string p = path_join(save_path(), f.path);
  if (suffix) p.append(kIncompleteSuffix);
  return p;
}

std::u16string FileLayout::data_root() const {
  const std::u16string save = std::u16string(path_strip_trailing_separators(save_path()));
  if (!multi_file_) return save;
  const std::u16string_view parent = path_parent(save);
  return parent.empty() ? u"." : std::u16string(parent);
}

std::u16string FileLayout::folder_from_root() const {
  if (!multi_file_) return {};
  return std::u16string(path_file_name(path_strip_trailing_separators(save_path())));
}

std::u16string FileLayout::path_from_root(size_t i, bool suffix) const {
  std::u16string p = path_join(folder_from_root(), files_.at(i).path);
  if (suffix) p.append(kIncompleteSuffix);
  return p;
}

void FileLayout::note_created_folder(std::u16string relative) const {
  std::lock_guard lock(save_path_mutex_);
  if (std::find(created_folders_.begin(), created_folders_.end(), relative) == created_folders_.end()) {
    created_folders_.push_back(std::move(relative));
  }
}

std::vector<std::u16string> FileLayout::created_folders() const {
  std::lock_guard lock(save_path_mutex_);
  return created_folders_;
}

void FileLayout::set_created_folders(std::vector<std::u16string> folders) const {
  std::lock_guard lock(save_path_mutex_);
  created_folders_ = std::move(folders);
}

void FileLayout::set_piece_map(PieceMap map) {
  edit_piece_map([&](std::optional<PieceMap>& m) { m = std::move(map); });
}

bool FileLayout::load_piece_map(std::string_view saved) {
  std::optional<PieceMap> loaded = PieceMap::load(saved, piece_count_);
  edit_piece_map([&](std::optional<PieceMap>& m) { m = std::move(loaded); });
  return compact();
}

std::optional<std::string> FileLayout::saved_piece_map() const {
  std::shared_lock lock(piece_map_mutex_);
  return piece_map_ ? piece_map_->save() : std::nullopt;
}

uint32_t FileLayout::piece_in_slot(uint32_t slot) const {
  std::shared_lock lock(piece_map_mutex_);
  return piece_map_ ? piece_map_->piece_at(slot) : slot;
}

size_t FileLayout::file_at(uint64_t offset) const {
  // File ends never decrease along the list, so the first end beyond the
  // offset is found by bisection; empty files end where they start and are
  // never the answer.
  auto it = std::partition_point(files_.begin(), files_.end(),
                                 [offset](const LayoutFile& f) { return f.offset + f.length <= offset; });
  return static_cast<size_t>(it - files_.begin());
}

}  // namespace cx
