// Data jobs of a torrent in compact allocation: pieces are stored in the
// order they arrive, packed from the start of the byte space, and moved
// towards their own positions as those positions can be freed. Every read,
// write and hash goes through the piece map (storage/piece_map.h); a write
// of a piece that has no slot yet allocates one, relocating pieces first
// when the slot it gets is another piece's own position.
//
// Threads: writes run on the disk thread and hold the layout's piece map
// exclusively for the whole write, relocations included; reads and hashes
// (disk thread, hashing threads) hold it shared, so a piece never moves
// under a hash of it.
#pragma once

#include <cstdint>

#include "storage/range_io.h"

namespace cx {

class FileHandleCache;
class FileLayout;
class Sha1;

// `offset` and `length` are logical (the torrent's byte space); the range
// may span pieces. A read or hash of a piece without a slot fails with
// kErrorNotFound. A failed relocation fails the write with its error and
// leaves the moved piece where it was, whole.
int compact_range(FileHandleCache& files, FileLayout& layout, RangeMode mode, uint64_t offset, uint64_t length,
                  char* buffer, Sha1* sha1);

}  // namespace cx
