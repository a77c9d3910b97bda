// The open data files of every torrent, owned by the disk thread. Opening a
// file per block would cost more than the write itself, so handles stay open
// until a close job, and the least recently used one is closed when the cache
// is full so that thousands of torrents do not exhaust the descriptor limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <utility>

#include "platform/file_io.h"

namespace cx {

class FileLayout;

class FileHandleCache {
 public:
  static constexpr size_t kDefaultCapacity = 512;

  explicit FileHandleCache(size_t capacity = kDefaultCapacity);
  FileHandleCache(const FileHandleCache&) = delete;
  FileHandleCache& operator=(const FileHandleCache&) = delete;

  // The handle of file `index` of `layout`, fit for writing when `for_write`
  // (reopened if it was only open for reading). A file opened for writing is
  // created with its folders when missing and given exactly its length in
  // the torrent. Null with `error` set when the file cannot be opened.
  FileHandle* get(const FileLayout& layout, size_t index, bool for_write, int& error);

  // The layout's part file, created with its folders (and header room) when
  // `for_write`. Closed with the layout's files.
  static constexpr size_t kPartFileIndex = static_cast<size_t>(-1);
  FileHandle* get_part_file(const FileLayout& layout, bool for_write, int& error) {
    return get(layout, kPartFileIndex, for_write, error);
  }

  // Each returns the first error a close reported, or 0.
  int close_file(uint64_t layout_id, size_t index);
  int close_layout(uint64_t layout_id);
  int close_all();

  size_t size() const { return entries_.size(); }
  // Successful opens since construction.
  uint64_t open_count() const { return opens_; }

 private:
  using Key = std::pair<uint64_t, size_t>;
  struct Entry {
    Key key;
    FileHandle handle;
    bool writable = false;
  };
  using Lru = std::list<Entry>;  // most recently used first

  int open_entry(const FileLayout& layout, size_t index, bool for_write, Entry& entry);
  int open_part_file(const FileLayout& layout, bool for_write, Entry& entry);
  int erase(std::map<Key, Lru::iterator>::iterator it);

  size_t capacity_;
  Lru lru_;
  std::map<Key, Lru::iterator> entries_;
  uint64_t opens_ = 0;
};

}  // namespace cx
