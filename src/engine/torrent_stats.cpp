/*
 * Computes a torrent's shown figures from plain input structs: progress in thousandths, seconds
 * left, distributed copies in 16.16 fixed point, a piece's shown copy count, and a peer's smoothed
 * download rate. The functions share no state and call only the local helper; 128-bit
 * intermediates keep byte-by-ratio products from overflowing before the final clamp.
 */
#include "engine/torrent_stats.h"

#include <algorithm>
#include <limits>

namespace cx {
namespace {

using Wide = unsigned __int128;  // products of byte counts and ratios overflow 64 bits

// Zero when skipped bytes reach or exceed the total.
uint64_t wanted_bytes(uint64_t total, uint64_t skipped) { return total > skipped ? total - skipped : 0; }

}  // namespace

uint32_t progress_permille(const ProgressInputs& in) {
  const uint64_t wanted = wanted_bytes(in.total_size, in.skipped_bytes);
  if (wanted > 0) {
    // Rounds to nearest: 1 byte held of 3 wanted gives (1000 + 1) / 3 = 333. A rounded 1000 falls
    // through, so bytes alone never show complete.
    const Wide p = (Wide{in.bytes_held} * 1000 + wanted / 2) / wanted;
    if (p < 1000) return static_cast<uint32_t>(p);
  }
  // Every byte may be held while the last piece waits for its hash check.
  const uint32_t wanted_pieces = in.piece_count > in.skipped_pieces ? in.piece_count - in.skipped_pieces : 0;
  // Reached with nothing wanted or every byte held: 999 until have_count reaches the wanted piece
  // count.
  return in.have_count >= wanted_pieces ? 1000 : 999;
}

int64_t time_left_seconds(const TimeLeftInputs& in) {
  if (!in.complete) {
    if (in.download_rate == 0) return kTimeLeftUnknown;
    const uint64_t wanted = wanted_bytes(in.total_size, in.skipped_bytes);
    const uint64_t remaining = wanted > in.bytes_held ? wanted - in.bytes_held : 0;
    return static_cast<int64_t>(remaining / in.download_rate);
  }
  // Seconds still owed to the time goal, zero once met.
  const int64_t for_time = in.goal_seed_time > in.seed_time ? int64_t{in.goal_seed_time} - in.seed_time : 0;
  if (in.goal_ratio == 0) return for_time;
  if (in.upload_rate < kMinRateForRatioEstimate) return kTimeLeftUnknown;
  // A torrent that downloaded nothing (added complete) measures its ratio
  // against its size.
  const uint64_t base = in.downloaded != 0 ? in.downloaded : in.total_size;
  // goal_ratio is in thousandths: 1500 against 2000 bytes gives a target of 3000.
  const Wide target = Wide{in.goal_ratio} * base / 1000;
  if (Wide{in.uploaded} >= target) return for_time;
  const Wide for_ratio = (target - in.uploaded) / in.upload_rate;
  const Wide capped = std::min<Wide>(for_ratio, static_cast<Wide>(std::numeric_limits<int64_t>::max()));
  // The later of the two goals decides.
  return std::max(for_time, static_cast<int64_t>(capped));
}

DistributedCopies distributed_copies(std::span<const uint16_t> availability, const Bitfield& have,
                                     uint16_t count_mask) {
  DistributedCopies out;
  if (availability.empty()) return out;
  const auto copies = [&](size_t i) {
    // Masked peer count plus one for a piece we hold.
    return uint32_t{static_cast<uint16_t>(availability[i] & count_mask)} + (have.get(static_cast<uint32_t>(i)) ? 1u : 0u);
  };
  uint32_t lowest = std::numeric_limits<uint32_t>::max();
  for (size_t i = 0; i < availability.size(); ++i) {
    lowest = std::min(lowest, copies(i));
    out.highest = std::max(out.highest, copies(i));
  }
  uint64_t above = 0;
  for (size_t i = 0; i < availability.size(); ++i) above += copies(i) > lowest ? 1 : 0;
  // Lowest 2, with 1 of 4 pieces above it, gives 2 * 65536 + 16384.
  const uint64_t fixed = uint64_t{lowest} * 65536 + above * 65536 / availability.size();
  out.fixed_16_16 = static_cast<uint32_t>(std::min<uint64_t>(fixed, std::numeric_limits<uint32_t>::max()));
  return out;
}

uint8_t piece_copies_shown(uint16_t availability, bool have) {
  return static_cast<uint8_t>(std::min<uint32_t>(255, uint32_t{availability} + (have ? 1 : 0)));
}

uint32_t long_term_peer_rate(uint32_t previous, uint64_t announced_bytes, uint32_t steps) {
  const uint64_t minute_rate = announced_bytes / 60;
  // One third of the minute's rate plus two thirds of the old: previous 300, 18000 bytes gives 100
  // + 200 = 300.
  const uint64_t estimate = steps < 2 ? minute_rate : announced_bytes / 180 + uint64_t{previous} * 2 / 3;
  return static_cast<uint32_t>(std::min<uint64_t>(estimate, std::numeric_limits<uint32_t>::max()));
}

}  // namespace cx
