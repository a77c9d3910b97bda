// The part file: the bytes of skipped files that fall into pieces shared
// with wanted files, kept in one file in the save path so that the skipped
// files are never created. Its layout: a header of one 32-bit little-endian
// slot number (1-based, 0 none) per 64 KiB unit of the torrent's byte space,
// then the slots, each holding one unit's bytes at their offsets within the
// unit. Runs on the disk thread (writes, updates) and the hashing threads
// (reads).
#pragma once

#include <cstdint>

#include "storage/range_io.h"

namespace cx {

class FileHandleCache;
class FileLayout;
class Sha1;

inline constexpr uint64_t kPartFileUnit = 64 * 1024;

inline uint64_t part_file_header_bytes(uint64_t total_size) {
  return 4 * ((total_size + kPartFileUnit - 1) / kPartFileUnit);
}

// Reads, writes or hashes [offset, offset + length) of the torrent's byte
// space through the part file (the caller keeps the range inside one file).
// A unit never written reads as kErrorNotFound; a header that names a slot
// beyond the file's end is kErrorInvalidData.
int part_file_range(FileHandleCache& files, const FileLayout& layout, RangeMode mode, uint64_t offset,
                    uint64_t length, char* buffer, Sha1* sha1);

// Looks at every header entry when the part file is opened: an entry that
// names a slot beyond the file's end, or a slot an earlier entry named, is
// set to 0 (through `repair`, a handle open for writing) and the result is
// kErrorInvalidData, so the torrent stops and its data is checked again.
class FileHandle;
int check_part_file_header(FileHandle& handle, FileHandle& repair, uint64_t total_size);

// After priorities changed: files kept in the part file that are wanted now
// get their bytes copied into files of their own; skipped files not on disk
// go to the part file from now on; the part file goes when no file needs it.
int part_file_update(FileHandleCache& files, FileLayout& layout);

}  // namespace cx
