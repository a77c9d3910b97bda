// resume.dat: what lets the client pick every torrent up where it left off.
// One bencoded dictionary keyed by each torrent's .torrent path; each entry
// holds where the data lives, which pieces and blocks are present, the
// statistics, the per-torrent settings, the edited trackers, recent peers
// and whether the torrent ran.
//
// Building and applying run under the engine lock; encoding and writing the
// file do not need it.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/bvalue.h"

namespace cx {

class Torrent;
class TorrentManager;

// What `started` asks for when a torrent comes back.
enum class ResumeStart : uint8_t { kStopped = 0, kForced = 1, kManaged = 2 };

inline constexpr int64_t kResumePeerMaxAge = 2400;  // peers seen more recently are saved
inline constexpr int64_t kResumePeerAge = 1800;     // restored peers count as seen this long ago

struct ResumeDefaults {
  uint32_t seed_time = 0;
  uint32_t seed_ratio = 1500;
};

// One torrent's entry. `final` is the save at shutdown, after which the data
// on disk is known to match.
BValue resume_entry(const Torrent& t, bool final, int64_t now);
// Every torrent of the manager, keyed by its .torrent path.
BValue build_resume(const TorrentManager& manager, bool final, int64_t now);
bool save_resume_file(const BValue& resume, std::u16string_view path);

// Applies an entry to a freshly loaded torrent (before it is registered).
// Details that do not fit are ignored one by one; an entry for another
// torrent, or without a usable path (none, or one with a NUL), leaves the
// defaults.
ResumeStart apply_resume_entry(Torrent& t, const BValue& entry, const ResumeDefaults& defaults, int64_t now);

}  // namespace cx
