/*
 * Maps a range of the torrent's byte space onto its files in order. For each file it picks padding
 * (made-up zeros), the part file, or a handle from the cache, then moves offset, length and buffer
 * forward together. Hashing streams each file's bytes through one heap chunk into the caller's
 * SHA-1. The sparse read helpers zero their buffer first and treat data that is not there as
 * zeros.
 */
#include "storage/range_io.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/sha1.h"
#include "platform/errors.h"
#include "platform/file_moves.h"
#include "storage/part_file.h"
#include "storage/file_handle_cache.h"
#include "storage/file_layout.h"

namespace cx {
namespace {

int hash_part(FileHandle& handle, uint64_t position, uint64_t length, char* chunk, Sha1& sha1) {
  while (length > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(length, kHashChunkBytes));
    if (int e = handle.read_exact(chunk, n, position)) return e;
    sha1.update(chunk, n);
    position += n;
    length -= n;
  }
  return kErrorNone;
}

bool missing(int e) { return e == kErrorFileNotFound || e == kErrorPathNotFound || e == kErrorNotFound; }

int read_sparse_part_file(FileHandleCache& files, const FileLayout& layout, uint64_t offset, uint64_t length,
                          char* buffer) {
  std::memset(buffer, 0, static_cast<size_t>(length));
  while (length > 0) {
    // Each call stays inside one part-file unit: starting 10 bytes before a unit boundary with
    // length 30, the first call takes 10 bytes and the next starts on the boundary.
    const uint64_t n = std::min(length, kPartFileUnit - offset % kPartFileUnit);
    const int e = part_file_range(files, layout, RangeMode::kRead, offset, n, buffer, nullptr);
    // A unit with no data leaves its bytes at the zeros set above; any other error stops the read.
    if (e != kErrorNone && !missing(e)) return e;
    buffer += n;
    offset += n;
    length -= n;
  }
  return kErrorNone;
}

int read_sparse(FileHandle& handle, char* buffer, size_t n, uint64_t position) {
  std::memset(buffer, 0, n);
  size_t done = 0;
  while (done < n) {
    size_t got = 0;
    if (int e = handle.read_at(buffer + done, n - done, position + done, got)) return e;
    if (got == 0) break;  // the end of the file: the rest stays zero
    done += got;
  }
  return kErrorNone;
}

}  // namespace

int range_operation(FileHandleCache& files, const FileLayout& layout, RangeMode mode, uint64_t offset,
                    uint64_t length, char* buffer, Sha1* sha1) {
  // The check uses no sum, so nothing can overflow: with a total of 100, offset 90 and length 20
  // fail because 20 exceeds the 10 bytes left.
  if (offset > layout.total_size() || length > layout.total_size() - offset) return kErrorInvalidParameter;
  // An empty range needs neither pointer; otherwise hashing needs sha1 and every other mode needs
  // a buffer.
  if (length > 0 && (mode == RangeMode::kHash ? sha1 == nullptr : buffer == nullptr)) {
    return kErrorInvalidParameter;
  }
  std::unique_ptr<char[]> chunk;
  if (mode == RangeMode::kHash && length > 0) chunk = std::make_unique<char[]>(kHashChunkBytes);
  const auto& list = layout.files();
  // file_at gives the starting file; the loop ends once the range is used up or the file list runs
  // out.
  for (size_t i = layout.file_at(offset); length > 0 && i < list.size(); ++i) {
    const LayoutFile& f = list[i];
    if (f.length == 0) continue;
    // position is where this step starts inside the file, and part is capped at what is left of
    // the file.
    const uint64_t position = offset - f.offset;
    const uint64_t part = std::min(length, f.length - position);
    int e = kErrorNone;
    if (f.pad) {
      // Padding is zeros by definition: what a peer sent for it is dropped.
      if (mode == RangeMode::kHash) {
        std::memset(chunk.get(), 0, kHashChunkBytes);
        for (uint64_t left = part; left > 0;) {
          const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kHashChunkBytes));
          sha1->update(chunk.get(), n);
          left -= n;
        }
      } else {
        // Sparse reads get zeros here too; a write only steps its buffer past these bytes.
        if (mode != RangeMode::kWrite) std::memset(buffer, 0, static_cast<size_t>(part));
        buffer += part;
      }
      offset += part;
      length -= part;
      continue;
    }
    // Bytes of a skipped file that is not on disk go to the part file:
    // writing them into the file itself would create exactly the file the
    // user did not want.
    if (!f.in_part_file && mode == RangeMode::kWrite && f.priority == kPrioritySkip && layout.use_part_file &&
        path_kind(layout.file_path(i, false)) == PathKind::kNone &&
        path_kind(layout.file_path(i, true)) == PathKind::kNone) {
      // Set on the layout's own entry, so later ranges of this file also go to the part file.
      f.in_part_file = true;
    }
    if (f.in_part_file) {
      e = mode == RangeMode::kReadSparse ? read_sparse_part_file(files, layout, offset, part, buffer)
                                         : part_file_range(files, layout, mode, offset, part, buffer, sha1);
      if (e != kErrorNone) return e;
      // Hashing never uses buffer, so only the other modes advance it.
      if (mode != RangeMode::kHash) buffer += part;
      offset += part;
      length -= part;
      continue;
    }

    FileHandle* handle = files.get(layout, i, mode == RangeMode::kWrite, e);
    const size_t n = static_cast<size_t>(part);
    // A sparse read treats a file that is not there as all zeros; every other mode returns the
    // open error below.
    if (handle == nullptr && mode == RangeMode::kReadSparse && missing(e)) {
      std::memset(buffer, 0, n);
      buffer += n;
      offset += part;
      length -= part;
      continue;
    }
    if (handle == nullptr) return e;
    switch (mode) {
      case RangeMode::kReadSparse:
        e = read_sparse(*handle, buffer, n, position);
        break;
      case RangeMode::kRead:
        std::memset(buffer, 0, n);
        e = handle->read_exact(buffer, n, position);
        break;
      case RangeMode::kWrite:
        e = handle->write_exact(buffer, n, position);
        break;
      case RangeMode::kHash:
        e = hash_part(*handle, position, part, chunk.get(), *sha1);
        break;
    }
    if (e != kErrorNone) return e;
    if (mode != RangeMode::kHash) buffer += n;
    offset += part;
    length -= part;
  }
  return kErrorNone;
}

}  // namespace cx
