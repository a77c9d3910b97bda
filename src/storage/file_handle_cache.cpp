#include "storage/file_handle_cache.h"

#include <string>
#include <string_view>

#include "foundation/paths.h"
#include "platform/beneath.h"
#include "platform/errors.h"
#include "platform/file_moves.h"
#include "storage/data_files.h"
#include "storage/part_file.h"
#include "platform/files.h"
#include "storage/file_layout.h"

namespace cx {
namespace {

// Torrent paths are sanitised when read; this guards the last step before
// the file system, whatever the layout was built from.
bool stays_inside(std::u16string_view relative) {
  while (!relative.empty()) {
    size_t sep = relative.find(u'/');
    std::u16string_view part = relative.substr(0, sep);
    if (part == u"..") return false;
    if (sep == std::u16string_view::npos) break;
    relative.remove_prefix(sep + 1);
  }
  return true;
}

// A torrent's data is reached only beneath its root; files being read for a
// new torrent wherever their links lead.
PathKind kind_of(const FileLayout& layout, const std::u16string& root, const std::u16string& relative) {
  return layout.follow_links ? path_kind(path_join(root, relative)) : path_kind_beneath(root, relative);
}

int open_file(FileHandle& handle, const FileLayout& layout, const std::u16string& root, const std::u16string& relative,
              FileAccess access) {
  return layout.follow_links ? handle.open(path_join(root, relative), access)
                             : open_beneath(handle, root, relative, access);
}

}  // namespace

FileHandleCache::FileHandleCache(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

FileHandle* FileHandleCache::get(const FileLayout& layout, size_t index, bool for_write, int& error) {
  error = kErrorNone;
  const Key key{layout.id(), index};
  auto found = entries_.find(key);
  if (found != entries_.end()) {
    Lru::iterator it = found->second;
    lru_.splice(lru_.begin(), lru_, it);
    if (it->writable || !for_write) return &it->handle;
    // Only open for reading: the handle is replaced by a writable one.
    if (int e = open_entry(layout, index, for_write, *it)) {
      erase(found);
      error = e;
      return nullptr;
    }
    return &it->handle;
  }

  if (entries_.size() >= capacity_) erase(entries_.find(lru_.back().key));
  Entry fresh;
  fresh.key = key;
  if (int e = open_entry(layout, index, for_write, fresh)) {
    error = e;
    return nullptr;
  }
  lru_.push_front(std::move(fresh));
  entries_.emplace(key, lru_.begin());
  return &lru_.front().handle;
}

int FileHandleCache::open_entry(const FileLayout& layout, size_t index, bool for_write, Entry& entry) {
  entry.handle.close();
  entry.writable = false;
  if (index == kPartFileIndex) return open_part_file(layout, for_write, entry);
  const LayoutFile& file = layout.files().at(index);
  if (!stays_inside(file.path)) return kErrorInvalidName;
  // Everything is reached from the data root without leaving it, so that a
  // link put where the torrent's folder or file goes cannot send the data
  // (or a later delete) elsewhere.
  const std::u16string root = layout.data_root();
  // The file may carry the incomplete suffix or not, whatever the flag last
  // said (it completed, the setting changed); a new file gets the name it
  // should have now.
  std::u16string path = layout.path_from_root(index);
  if (kind_of(layout, root, path) == PathKind::kNone) {
    std::u16string other = layout.path_from_root(index, !file.has_suffix);
    if (kind_of(layout, root, other) != PathKind::kNone) {
      file.has_suffix = !file.has_suffix;
      path = std::move(other);
    } else if (for_write) {
      file.has_suffix = layout.wants_suffix(index);
      path = layout.path_from_root(index);
    }
  }

  if (!for_write) {
    if (int e = open_file(entry.handle, layout, root, path, FileAccess::kRead)) return e;
    ++opens_;
    return kErrorNone;
  }

  int e = open_file(entry.handle, layout, root, path, FileAccess::kReadWriteCreate);
  if (e != kErrorNone && e != kErrorStoppedOnLink && create_folders_beneath_for(layout, path) == kErrorNone) {
    e = open_file(entry.handle, layout, root, path, FileAccess::kReadWriteCreate);
  }
  if (e != kErrorNone) return e;
  ++opens_;

  // Every file gets its full size at its first write, so that later reads
  // of blocks not yet written see zeroes rather than the end of the file.
  // Compact allocation keeps files only as long as the data written.
  uint64_t size = 0;
  e = entry.handle.size(size);
  if (e == kErrorNone && size != file.length && !layout.compact()) e = entry.handle.set_size(file.length);
  if (e != kErrorNone) {
    entry.handle.close();
    return e;
  }
  entry.writable = true;
  return kErrorNone;
}

int FileHandleCache::open_part_file(const FileLayout& layout, bool for_write, Entry& entry) {
  const std::u16string root = layout.data_root();
  const std::u16string path = path_join(layout.folder_from_root(), path_file_name(part_file_path(layout)));
  if (!for_write) {
    if (int e = open_beneath(entry.handle, root, path, FileAccess::kRead)) return e;
    ++opens_;
    FileHandle repair;
    int e = check_part_file_header(entry.handle, repair, layout.total_size());
    if (e == kErrorInvalidData || e == kErrorInvalidHandle) {
      // Damaged: repaired through a handle that may write, then reported.
      if (open_beneath(repair, root, path, FileAccess::kReadWrite) == kErrorNone) {
        check_part_file_header(entry.handle, repair, layout.total_size());
      }
      e = kErrorInvalidData;
    }
    if (e != kErrorNone) entry.handle.close();
    return e;
  }
  int e = open_beneath(entry.handle, root, path, FileAccess::kReadWriteCreate);
  if (e != kErrorNone && e != kErrorStoppedOnLink && create_folders_beneath_for(layout, path) == kErrorNone) {
    e = open_beneath(entry.handle, root, path, FileAccess::kReadWriteCreate);
  }
  if (e != kErrorNone) return e;
  ++opens_;
  // The header is there in full from the start, so that the first slot
  // begins where every reader expects it.
  const uint64_t header = part_file_header_bytes(layout.total_size());
  uint64_t size = 0;
  e = entry.handle.size(size);
  if (e == kErrorNone && size < header) e = entry.handle.set_size(header);
  if (e == kErrorNone) e = check_part_file_header(entry.handle, entry.handle, layout.total_size());
  if (e != kErrorNone) {
    entry.handle.close();
    return e;
  }
  entry.writable = true;
  return kErrorNone;
}

int FileHandleCache::erase(std::map<Key, Lru::iterator>::iterator it) {
  int e = it->second->handle.close();
  lru_.erase(it->second);
  entries_.erase(it);
  return e;
}

int FileHandleCache::close_file(uint64_t layout_id, size_t index) {
  auto it = entries_.find(Key{layout_id, index});
  return it == entries_.end() ? kErrorNone : erase(it);
}

int FileHandleCache::close_layout(uint64_t layout_id) {
  int first = kErrorNone;
  auto it = entries_.lower_bound(Key{layout_id, 0});
  while (it != entries_.end() && it->first.first == layout_id) {
    auto next = std::next(it);
    int e = erase(it);
    if (first == kErrorNone) first = e;
    it = next;
  }
  return first;
}

int FileHandleCache::close_all() {
  int first = kErrorNone;
  while (!entries_.empty()) {
    int e = erase(entries_.begin());
    if (first == kErrorNone) first = e;
  }
  return first;
}

}  // namespace cx
