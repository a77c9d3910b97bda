/*
 * Each second this code picks which known peers to dial, and each minute it decides whether idle
 * connections are dropped. It opens no connections itself. ConnectionTopUp::second visits the
 * torrents in turn, starting from a stored position. It works out the global room from counters
 * that it raises for each record chosen, so later torrents see less room. For each torrent it
 * calls top_up_torrent, which collects records that pass is_dial_candidate and draws from them at
 * random. The room a torrent leaves unused feeds hurried_tier_interval.
 */
#include "engine/peer_records_upkeep.h"

#include <algorithm>

namespace cx {
namespace {

// Below this many seconds an idle peer is kept whatever the setting says.
constexpr int kMinInactiveInterval = 300;

}  // namespace

bool is_dial_candidate(const PeerRecord& r, bool torrent_complete, int64_t now) {
  // Free slots, connected peers, banned records or ourselves, and peers with no known port are
  // never dialled.
  if (!r.in_use() || r.connection() || r.never_connect || r.port == kPortUnknown) return false;
  if (r.failures >= kMaxDialFailures) return false;
  if (torrent_complete && r.is_seed) return false;
  // The check above keeps failures below 8, so the back-off index stays inside the table. For
  // example, 3 failures and a jitter of 10 mean waiting 60 + 10 = 70 seconds after last_attempt.
  return now - r.last_attempt >= int64_t{kDialBackoff[r.failures]} + r.jitter;
}

std::optional<TopUpVisit> top_up_torrent(PeerRecordStore& records, bool complete, int torrent_connections,
                                         int global_room, int conns_per_torrent, const AddressBlocked& blocked,
                                         int64_t now, const RandomDraw& draw) {
  // Integer three quarters, then doubled. With conns_per_torrent 50 the target is 37, so 30
  // connections leave 2 * 7 = 14 units of room. At 37 or more the room is 0 or negative.
  const int own_room = 2 * (conns_per_torrent * 3 / 4 - torrent_connections);
  int room = std::min(global_room, own_room);
  if (room <= 0) return std::nullopt;

  std::vector<int32_t> candidates;
  records.for_each([&](int32_t index, const PeerRecord& r) {
    if (is_dial_candidate(r, complete, now)) candidates.push_back(index);
  });
  TopUpVisit visit;
  while (room > 0 && !candidates.empty()) {
    // Drawing without replacement: the chosen slot is filled from the back and the vector shrinks,
    // so no candidate is drawn twice.
    const size_t pick = draw() % candidates.size();
    const int32_t index = candidates[pick];
    candidates[pick] = candidates.back();
    candidates.pop_back();
    PeerRecord& r = records[static_cast<size_t>(index)];
    // A record known only by name is checked against the filter once its
    // name is resolved, by whoever resolves it.
    if (blocked && !r.address().empty() && blocked(r.address())) continue;
    // The count rises before the outcome is known, so the next wait already uses the longer
    // back-off. It saturates rather than wrapping to 0.
    if (r.failures < UINT16_MAX) ++r.failures;
    r.last_attempt = now;
    r.jitter = static_cast<uint8_t>(draw() % kDialJitterRange);
    visit.dial.push_back(index);
    --room;
  }
  visit.room_left = room;
  return visit;
}

int global_room(const ConnectionLimits& limits, ConnectionCounts counts) {
  return std::min(limits.max_half_open - counts.half_open, limits.conns_globally - counts.connections);
}

std::vector<TopUpVisit> ConnectionTopUp::second(std::span<const TopUpTorrent> torrents, ConnectionCounts counts,
                                                const ConnectionLimits& limits, const AddressBlocked& blocked,
                                                int64_t now, const RandomDraw& draw) {
  std::vector<TopUpVisit> visits;
  if (torrents.empty()) return visits;
  // The modulo keeps a stored start valid when the torrent list has shrunk since the last second.
  const size_t start = start_ % torrents.size();
  start_ = start;
  for (size_t k = 0; k < torrents.size(); ++k) {
    const size_t i = (start + k) % torrents.size();
    const TopUpTorrent& t = torrents[i];
    if (!t.running || !t.records) continue;
    // A seed needs fewer peers than a download: it gets every other chance.
    if (t.complete && (draw() & 1)) continue;
    const int room = global_room(limits, counts);
    // Only an exact 0 stops the visit. It remembers this torrent so the next second begins with
    // it.
    if (room == 0) {
      start_ = i;
      return visits;
    }
    std::optional<TopUpVisit> visit =
        top_up_torrent(*t.records, t.complete, t.connections, room, limits.conns_per_torrent, blocked, now, draw);
    if (!visit) continue;
    visit->torrent = i;
    const int dialled = static_cast<int>(visit->dial.size());
    // Each record chosen will become one half-open connection and one connection, so the global
    // room shrinks for the torrents that follow.
    counts.half_open += dialled;
    counts.connections += dialled;
    visits.push_back(std::move(*visit));
  }
  return visits;
}

std::optional<uint32_t> hurried_tier_interval(int room_left, bool has_trackers, const TierHurryFacts& tier,
                                              const RandomDraw& draw) {
  // A hurry needs at least 2 unused units of room and a tracker to ask.
  if (room_left < 2 || !has_trackers) return std::nullopt;
  if (tier.request_in_flight || !tier.last_reply_brought_many_peers || tier.seconds_since_announce < 20) {
    return std::nullopt;
  }
  // Only draws whose low byte is below 32 go on, which is 32 out of 256, or one visit in eight.
  if ((draw() & 0xFF) >= 32) return std::nullopt;
  // The result is one of 0, 10, ... 70.
  return (draw() % 8) * 10;
}

bool should_disconnect_inactive(bool enabled, size_t record_count, int conns_per_torrent, int peer_connections,
                                int conns_globally, bool super_seeding) {
  if (!enabled || super_seeding) return false;
  const size_t three_quarters = static_cast<size_t>(std::max(0, conns_per_torrent * 3 / 4));
  // The check runs when the records reach three quarters of the per-torrent limit, or when the
  // torrent's connections are within the global limit.
  return record_count >= three_quarters || peer_connections <= conns_globally;
}

bool is_inactive_peer(int64_t last_activity, int64_t now, int inactive_interval_setting) {
  // A setting below 300 is raised to 300. A setting of 60 still needs 300 idle seconds.
  return now - last_activity >= std::max(inactive_interval_setting, kMinInactiveInterval);
}

}  // namespace cx
