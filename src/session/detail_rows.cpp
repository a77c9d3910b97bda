/*
 * Builds the plain-value detail pages of one torrent from engine state. make_details walks the
 * torrent's files, connections, trackers and piece picker, turns each into a row through file_row,
 * peer_row, piece_row and tracker_facts, and fills the DHT status through dht_status_text. The row
 * helpers only read the torrent; tracker_facts takes it non-const to reach its tracker set.
 * peer_flags_text and dht_status_text depend only on their small input structs, so they can be
 * called without an engine, and their words come from the string table by number.
 */
#include "session/detail_rows.h"

#include <algorithm>

#include "config/string_table.h"
#include "engine/client_names.h"
#include "engine/piece_picker.h"
#include "engine/torrent.h"
#include "foundation/format.h"
#include "http/tracker_tier.h"
#include "net/ipv4.h"
#include "peer/peer_connection.h"
#include "peer/peer_swarm.h"
#include "peer/torrent_trackers.h"
#include "session/session_rows.h"

namespace cx {
namespace {

// String-table numbers of the DHT status words.
constexpr size_t kStrAnnounceIn = 222, kStrAnnouncing = 223, kStrDisabled = 224, kStrGotPeers = 225,
                 kStrInactive = 226, kStrMinute = 227, kStrMinutes = 228, kStrNotAllowed = 229,
                 kStrWaitingAnnounce = 230;

// Path, size and priority are always filled; the piece range and held bytes only when the piece
// length and the file length are both nonzero, because the range math divides by the piece length
// and subtracts one from the file length.
FileRow file_row(const Torrent& t, const LayoutFile& f, uint32_t piece) {
  FileRow row;
  row.path = f.path;
  row.size = f.length;
  row.priority = f.priority;
  if (piece == 0 || f.length == 0) return row;
  // first and last are the pieces holding the file's first and last byte; e.g. piece 16384, offset
  // 10000, length 20000 gives first 0 and last 29999/16384 = 1, so piece_count 2.
  const uint64_t first = f.offset / piece, last = (f.offset + f.length - 1) / piece;
  row.first_piece = static_cast<uint32_t>(first);
  row.piece_count = static_cast<uint32_t>(last - first + 1);
  // Held bytes of the file: whole pieces held, clipped to the file.
  for (uint64_t p = first; p <= last; ++p) {
    if (!t.has_piece(static_cast<uint32_t>(p))) continue;
    // Each held piece counts only the bytes inside the file: with the example above, piece 0 gives
    // 16384 - 10000 = 6384 and piece 1 gives 30000 - 16384 = 13616, so both held make done 20000,
    // the whole file.
    const uint64_t begin = std::max(p * piece, f.offset);
    const uint64_t end = std::min((p + 1) * piece, f.offset + f.length);
    row.done += end - begin;
  }
  return row;
}

// Address fields come from the connection itself; the name, country, DHT origin and byte counters
// come from the peer record, and stay at PeerRow's defaults when the record handle no longer
// resolves.
PeerRow peer_row(const Torrent& t, const PeerConnection& c, int64_t now) {
  PeerRow p;
  p.ipv4 = c.remote_ip();
  p.port = c.remote_port();
  p.address = format_ipv4(c.remote_ip()) + ":" + std::to_string(c.remote_port());
  p.incoming = c.incoming();
  if (c.handshake_done()) p.client = client_name(c.peer_id());
  if (const PeerRecord* r = t.peer_records.get(c.record())) {
    // A host name is shown only once its lookup has finished.
    if (r->name_state() == PeerNameState::kLookedUp) p.host_name = r->host_name();
    p.country = r->country;
    p.from_dht = r->from_dht;
    p.hash_failures = r->hash_fails;
    p.uploaded = r->uploaded;
    p.downloaded = r->downloaded;
  }
  // incoming and from_dht are taken from the row just filled, so the flags text and the row's own
  // columns agree.
  PeerFlagState f;
  f.peer_interested = c.peer_interested();
  f.am_choking = c.am_choking();
  f.am_interested = c.am_interested();
  f.peer_choking = c.peer_choking();
  f.optimistic = c.choke.optimistic;
  f.snubbed = c.choke.snubbed;
  f.incoming = p.incoming;
  f.from_dht = p.from_dht;
  p.flags = peer_flags_text(f);
  const uint32_t pieces = t.piece_count();
  // Permille of the torrent's pieces, skipped when it has none so nothing divides by zero; the
  // 64-bit widening keeps count * 1000 from overflowing, e.g. 250 of 1000 pieces gives 250.
  if (pieces != 0) {
    p.progress_permille = static_cast<uint32_t>(uint64_t{c.peer_have_count()} * 1000 / pieces);
    // Relevance is shown only after the handshake, like the client name.
    if (c.handshake_done()) p.relevance_permille = static_cast<uint32_t>(uint64_t{c.interesting_count()} * 1000 / pieces);
  }
  const RateMeter& m = c.meter();
  p.download_rate = m.download_rate;
  p.upload_rate = m.upload_rate;
  p.requests_out = static_cast<uint32_t>(c.outstanding().size());
  p.requests_in = static_cast<uint32_t>(c.upload_queue_size());
  // Only when a request clock is set; clamped at zero so a clock value ahead of now never shows a
  // negative wait.
  if (c.request_clock() != 0) p.waited_seconds = std::max<int64_t>(0, now - c.request_clock());
  p.peer_download_rate = c.peer_rate_estimate();
  p.max_up = m.upload_weight;
  p.max_down = m.download_weight;
  // The send queue length is capped at UINT32_MAX before it is narrowed.
  p.queued = static_cast<uint32_t>(std::min<size_t>(c.send_queue().size(), UINT32_MAX));
  // Zero when no activity was ever recorded, otherwise seconds since it, floored at zero.
  p.inactive_seconds = c.last_activity() != 0 ? std::max<int64_t>(0, now - c.last_activity()) : 0;
  p.debug = {c.request_target_now(), c.snub_level(), c.protocol_state()};
  return p;
}

// One BlockState per block of the partial piece, by precedence: written, then received (a
// contributor is recorded), then end-game requested, then requested, else free; only written
// blocks count toward completed.
PieceRow piece_row(const PiecePicker& picker, const PiecePicker::Partial& partial) {
  PieceRow row;
  row.piece = partial.piece;
  row.size = picker.piece_size(partial.piece);
  row.availability = picker.availability(partial.piece);
  row.blocks.resize(partial.flags.size());
  for (size_t b = 0; b < partial.flags.size(); ++b) {
    const uint8_t f = partial.flags[b];
    BlockState s = BlockState::kFree;
    if (f & block_flag::kWritten) {
      s = BlockState::kWritten;
      ++row.completed;
    } else if (b < partial.contributors.size() && partial.contributors[b] != kNoContributor) {
      s = BlockState::kReceived;
    } else if (f & block_flag::kEndGameRequested) {
      s = BlockState::kEndGame;
    } else if (f & block_flag::kRequested) {
      s = BlockState::kRequested;
    }
    row.blocks[b] = s;
  }
  return row;
}

// Fills the tracker URL, status and next announce from the current tier, and leaves them at their
// defaults when the tracker set is not a TorrentTrackers or has no tiers.
void tracker_facts(Torrent& t, TorrentDetails& d, int64_t now) {
  auto* set = dynamic_cast<TorrentTrackers*>(&t.tracker_set());
  if (set == nullptr) return;
  const HttpTrackerSet& tiers = set->tiers();
  if (tiers.tiers().empty()) return;
  // The tier index is clamped to the last tier: with 3 tiers and current_tier 5, tier 2 is shown.
  const size_t current = std::min(tiers.current_tier(), tiers.tiers().size() - 1);
  const TrackerTier& tier = *tiers.tiers()[current];
  // The URL is shown only when the tier's current index names an existing URL.
  if (!tier.urls.empty() && tier.current < tier.urls.size()) d.tracker_url = tier.current_url();
  const bool running = t.has(state::kRunning);
  // A running torrent shows the tier's announce status; a stopped one shows its scrape text
  // instead, and gets no next-announce time.
  d.tracker_status = running ? tier.status : std::u16string(tier.scrape_text());
  // Seconds left until the next announce, floored at zero: last 1000, interval 1800, now 2500
  // gives 300.
  if (running) d.next_announce = std::max<int64_t>(0, tier.last_announce + tier.interval - now);
}

}  // namespace

// Example: the peer interested and unchoked by us, we interested but choked by it, snubbed and
// incoming gives "UdS I"; the all-default state gives an empty string.
std::string peer_flags_text(const PeerFlagState& s) {
  std::string out;
  if (s.peer_interested) {
    out += s.am_choking ? 'u' : 'U';
  } else if (!s.am_choking) {
    out += '?';
  }
  if (s.am_interested) {
    out += s.peer_choking ? 'd' : 'D';
  } else if (!s.peer_choking) {
    out += 'X';
  }
  if (s.optimistic) out += 'O';
  if (s.snubbed) out += 'S';
  if (s.incoming || s.from_dht) {
    out += ' ';
    if (s.incoming) out += 'I';
    if (s.from_dht) out += 'D';
  }
  return out;
}

// Checks run in order: a private torrent first, then the session's DHT off (an empty text), then
// the torrent's own switch; past those comes one of four phrases, with the got-peers text appended
// when any peers were found.
std::u16string dht_status_text(const DhtStatusInput& in) {
  if (in.is_private) return std::u16string(text(kStrNotAllowed));
  if (!in.dht_running) return {};
  if (!in.torrent_allows) return std::u16string(text(kStrDisabled));
  std::u16string out;
  if (!in.torrent_running) {
    out = text(kStrInactive);
  } else if (in.announcing) {
    out = text(kStrAnnouncing);
  } else if (in.seconds_to_announce > 0) {
    // Rounds to the nearest minute: 89 seconds gives 1 and the singular word, 90 gives 2; 1 to 29
    // seconds give 0 minutes with the plural word.
    const int minutes = (in.seconds_to_announce + 30) / 60;
    out = wformat(text(kStrAnnounceIn), minutes, text(minutes == 1 ? kStrMinute : kStrMinutes));
  } else {
    out = text(kStrWaitingAnnounce);
  }
  if (in.peers_found != 0) out += wformat(text(kStrGotPeers), in.peers_found);
  return out;
}

// Fills the details in a fixed order; tracker_facts runs after the tracker lists are copied, and
// the DHT text is built from a DhtStatusInput assembled from torrent and context.
TorrentDetails make_details(Torrent& t, const DetailContext& context) {
  TorrentDetails d;
  d.id = static_cast<TorrentId>(t.handle);
  d.row = make_row(t);
  d.multi_file = t.layout().multi_file();
  const uint32_t piece = t.metainfo().piece_length;
  // Padding is part of the pieces, not a file anybody downloads.
  for (const LayoutFile& f : t.layout().files()) {
    if (!f.pad) d.files.push_back(file_row(t, f, piece));
  }
  // One peer row per connection of the swarm, in the order connections() yields them.
  const auto& connections = static_cast<const PeerSwarm&>(t.swarm()).connections();
  d.peers.reserve(connections.size());
  for (const PeerConnection* c : connections) d.peers.push_back(peer_row(t, *c, context.now));
  // Tracker URLs are listed flat across tiers, and the tiers are also kept as they are in
  // tracker_tiers.
  for (const auto& tier : t.trackers) {
    for (const std::u16string& url : tier) d.trackers.push_back(url);
  }
  d.tracker_tiers = t.trackers;
  const PiecePicker& picker = t.picker();
  d.have.resize(t.piece_count());
  // One byte per piece: 1 when the picker holds it, else 0.
  for (uint32_t p = 0; p < t.piece_count(); ++p) d.have[p] = picker.has_piece(p) ? 1 : 0;
  d.availability = picker.availability_summary();
  d.pieces.reserve(picker.partials().size());
  for (const PiecePicker::Partial& partial : picker.partials()) d.pieces.push_back(piece_row(picker, partial));
  // Partial pieces are sorted by piece number, whatever order partials() yields them in.
  std::sort(d.pieces.begin(), d.pieces.end(), [](const PieceRow& a, const PieceRow& b) { return a.piece < b.piece; });
  if (t.metainfo().comment) d.comment = *t.metainfo().comment;
  // Move progress is filled only while a move runs; the layout's counters are atomics and are read
  // with load.
  if (t.layout().moving.load()) {
    d.move_done = t.layout().move_done_bytes.load();
    d.move_total = t.layout().move_total_bytes.load();
  }
  d.created_on = t.metainfo().creation_date;
  tracker_facts(t, d, context.now);
  DhtStatusInput dht;
  dht.is_private = t.is_private();
  dht.dht_running = context.dht_running;
  // Bit 0 of dht_flags is the torrent's DHT switch; the session clears the same bit when a torrent
  // is added with DHT not allowed.
  dht.torrent_allows = (t.dht_flags & 1) != 0;
  dht.torrent_running = t.has(state::kRunning);
  dht.announcing = t.dht.in_progress();
  dht.seconds_to_announce = t.dht.seconds();
  dht.peers_found = t.dht_peer_count;
  d.dht_status = dht_status_text(dht);
  const KnownPeerCounts known = t.peer_records.known_counts();
  d.seeds_known = known.seeds;
  d.peers_known = known.others;
  return d;
}

}  // namespace cx
