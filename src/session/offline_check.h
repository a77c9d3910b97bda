// Disk work without a session, for the command-line tools: a re-check of a
// torrent's data and the hashing of a new torrent, through the disk thread
// and the hashing threads as the client runs them. Each runs its own small
// engine on the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/create_metainfo.h"
#include "engine/metainfo.h"

namespace cx {

struct CheckReport {
  std::u16string error;       // the check stopped on this error; empty: it ran through
  std::vector<uint8_t> have;  // one entry per piece: 1 present and valid
  uint32_t present = 0;
  double seconds = 0;         // the check itself, without the final closing of files
};

// `data_dir` is the folder that holds the torrent's folder or file. Log
// lines of the engine go to `log`.
CheckReport check_torrent_data(Metainfo meta, std::u16string data_dir,
                               const std::function<void(std::u16string_view)>& log);

struct CreateOutcome {
  int status = 0;      // as TorrentCreator::status(): 0, or the error number of the first read that failed
  std::string bytes;   // the .torrent, when status is 0
  CreatePlan plan;     // as hashed (piece count and length)
  double seconds = 0;  // the hashing
};

// Hashes the plan's files and makes the .torrent dated `now`; `progress`
// (percent, bytes hashed, seconds so far) is called about ten times a second.
// `stop`, when given, may be set from another thread to
// TorrentCreator::kCancelled or kClosed: the jobs stop and the outcome
// carries that status once the outstanding reads are back.
CreateOutcome hash_new_torrent(CreatePlan plan, int64_t now,
                               const std::function<void(uint32_t, uint64_t, double)>& progress,
                               const std::atomic<int>* stop = nullptr);

}  // namespace cx
