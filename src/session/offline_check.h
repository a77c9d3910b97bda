// A re-check of a torrent's data without a session: the disk thread and
// the hashing threads, as the client's check runs them, for tools that
// verify data on the command line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace cx
