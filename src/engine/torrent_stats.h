// The figures shown for a torrent and used by the queue: progress, time
// left, distributed copies, and a peer's long-term download speed. Plain
// functions over plain inputs, so the torrent list, the detail tabs and the
// queue all compute them the same way.
#pragma once

#include <cstdint>
#include <span>

#include "engine/bitfield.h"

namespace cx {

struct ProgressInputs {
  uint64_t total_size = 0;
  uint64_t skipped_bytes = 0;  // bytes of pieces only skipped files touch
  uint64_t bytes_held = 0;
  uint32_t piece_count = 0;
  uint32_t have_count = 0;
  uint32_t skipped_pieces = 0;
};

// Thousandths of the wanted data held, rounded to the nearest; 1000 only
// once every wanted piece has passed its hash check.
uint32_t progress_permille(const ProgressInputs& in);

struct TimeLeftInputs {
  bool complete = false;
  // Downloading.
  uint64_t total_size = 0;
  uint64_t skipped_bytes = 0;
  uint64_t bytes_held = 0;
  uint32_t download_rate = 0;  // bytes per second
  // Seeding, against the goal in force (the torrent's own when it overrides
  // the global one).
  uint32_t goal_seed_time = 0;  // seconds, 0 none
  uint32_t goal_ratio = 0;      // thousandths, 0 none
  uint32_t seed_time = 0;       // seconds seeded so far
  uint64_t uploaded = 0, downloaded = 0;
  uint32_t upload_rate = 0;
};

inline constexpr int64_t kTimeLeftUnknown = -1;
// Below this upload rate a ratio goal is too far off to estimate.
inline constexpr uint32_t kMinRateForRatioEstimate = 128;

// Seconds until the download completes, or until a seed reaches its goal;
// kTimeLeftUnknown when it cannot be told.
int64_t time_left_seconds(const TimeLeftInputs& in);

struct DistributedCopies {
  uint32_t fixed_16_16 = 0;  // whole copies in the high half, fraction in the low
  uint32_t highest = 0;      // the largest per-piece count
};

// Copies of the torrent in the swarm we are connected to, ourselves
// included. `availability` holds one entry per piece; `count_mask` keeps the
// bits that count peers, for callers that store other bits beside them.
DistributedCopies distributed_copies(std::span<const uint16_t> availability, const Bitfield& have,
                                     uint16_t count_mask = 0xFFFF);

// The per-piece figure the pieces view draws: availability plus one for a
// piece we hold, at most 255.
uint8_t piece_copies_shown(uint16_t availability, bool have);

// A peer's own download speed in bytes per second, estimated once a minute
// from the bytes its have messages announced during that minute. `steps`
// counts the estimates made before this one for the connection: the first
// two take the minute alone, later ones keep two thirds of the old value.
uint32_t long_term_peer_rate(uint32_t previous, uint64_t announced_bytes, uint32_t steps);

}  // namespace cx
