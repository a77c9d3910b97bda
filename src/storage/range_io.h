// The one routine through which every disk job touches a torrent's data: a
// range of the torrent's byte space, split over the files it crosses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cx {

class FileLayout;
class FileHandleCache;
class Sha1;

// kReadSparse reads like kRead, but bytes never written (past a file's end,
// in a missing file, in a part-file unit without a slot) read as zeroes
// instead of failing: compact allocation moves pieces whose blocks are
// still arriving.
enum class RangeMode { kRead, kWrite, kHash, kReadSparse };

// Hashing streams through a buffer of this size.
inline constexpr size_t kHashChunkBytes = 64 * 1024;

// Read fills `buffer` (zeroed first), write takes it, hash feeds what lies in
// the range to `sha1` and ignores `buffer`. Files of length 0 are never
// opened, and padding files never: they read as zeros and take writes
// without keeping them. Stops at the first error and returns it; a range beyond the end of
// the torrent is kErrorInvalidParameter and touches nothing.
int range_operation(FileHandleCache& files, const FileLayout& layout, RangeMode mode, uint64_t offset,
                    uint64_t length, char* buffer, Sha1* sha1);

}  // namespace cx
