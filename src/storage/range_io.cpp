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

}  // namespace

int range_operation(FileHandleCache& files, const FileLayout& layout, RangeMode mode, uint64_t offset,
                    uint64_t length, char* buffer, Sha1* sha1) {
  if (offset > layout.total_size() || length > layout.total_size() - offset) return kErrorInvalidParameter;
  if (length > 0 && (mode == RangeMode::kHash ? sha1 == nullptr : buffer == nullptr)) {
    return kErrorInvalidParameter;
  }
  std::unique_ptr<char[]> chunk;
  if (mode == RangeMode::kHash && length > 0) chunk = std::make_unique<char[]>(kHashChunkBytes);
  const auto& list = layout.files();
  for (size_t i = layout.file_at(offset); length > 0 && i < list.size(); ++i) {
    const LayoutFile& f = list[i];
    if (f.length == 0) continue;
    const uint64_t position = offset - f.offset;
    const uint64_t part = std::min(length, f.length - position);
    int e = kErrorNone;
    // Bytes of a skipped file that is not on disk go to the part file:
    // writing them into the file itself would create exactly the file the
    // user did not want.
    if (!f.in_part_file && mode == RangeMode::kWrite && f.priority == kPrioritySkip && layout.use_part_file &&
        path_kind(layout.file_path(i, false)) == PathKind::kNone &&
        path_kind(layout.file_path(i, true)) == PathKind::kNone) {
      f.in_part_file = true;
    }
    if (f.in_part_file) {
      if ((e = part_file_range(files, layout, mode, offset, part, buffer, sha1))) return e;
      if (mode != RangeMode::kHash) buffer += part;
      offset += part;
      length -= part;
      continue;
    }

    FileHandle* handle = files.get(layout, i, mode == RangeMode::kWrite, e);
    if (handle == nullptr) return e;
    const size_t n = static_cast<size_t>(part);
    switch (mode) {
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
