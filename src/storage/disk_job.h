// A unit of work for the disk thread. The engine creates a job, queues it and
// carries on; the job comes back through the completion stack and its
// callback runs on the engine thread under the engine lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/sha1.h"

namespace cx {

class FileLayout;

enum class DiskJobType : uint8_t {
  kRead = 0,            // a range into `buffer`, after `header_room` bytes
  kWrite = 1,           // a received block from `buffer`
  kHash = 2,            // a completed piece into `sha1` (through the piece map in compact mode)
  kCheck = 3,           // what lies at a piece's position into `sha1`
  kMove = 4,            // the torrent's data to `path`
  kClose = 5,           // `length`: -1 flush and close all, -2 close all, n close file n
  kPreallocate = 6,
  kPartFileUpdate = 7,
  kDeleteData = 8,      // closes the layout's files and deletes them (both names) and its empty folders;
                        // also `path` when set (the torrent's .torrent)
  kSaveTorrentFile = 9,  // `buffer` as a new file: the first free of `path`.torrent, `path`.1.torrent, ...,
                         // whose name is left in `path`
};

struct DiskJob;
using DiskCallback = std::function<void(DiskJob&)>;

struct DiskJob {
  DiskJobType type = DiskJobType::kRead;
  FileLayout* layout = nullptr;  // borrowed; the layout outlives its outstanding jobs
  uint64_t offset = 0;
  int64_t length = 0;
  std::string buffer;
  size_t header_room = 0;
  Sha1 sha1;
  // A check of a full-size position also gives the digest of its first
  // bytes as long as the short last piece: compact allocation may have put
  // that piece there.
  bool has_prefix_digest = false;
  Sha1Digest prefix_digest{};
  std::u16string path;
  // 0 or an error number of the program (see platform/errors.h).
  int result = 0;
  DiskCallback callback;
  // Owned by the creator: partial piece and block, piece index, request.
  uint64_t extra[2] = {0, 0};

  DiskJob* next = nullptr;  // completion-stack link; owned by the disk layer
};

}  // namespace cx
