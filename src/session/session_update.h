// What the engine tells its front ends: plain values, built on the network
// thread and read on the front end's own thread without any lock. A front
// end keeps the rows it was sent and replaces them by id; nothing here
// points into the engine.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cx {

// A torrent's name in the session: given when it joins, never reused
// within a run (also the number the automation channel uses).
enum class TorrentId : uint32_t { kNone = 0 };

inline uint32_t id_value(TorrentId id) { return static_cast<uint32_t>(id); }

struct TorrentIdHash {
  size_t operator()(TorrentId id) const noexcept { return std::hash<uint32_t>()(id_value(id)); }
};

// What the torrent list shows in its status column, as a value; the words
// themselves are in `TorrentRow::status_text`.
enum class TorrentState : uint8_t {
  kStopped,
  kQueued,       // managed, waiting for a place
  kChecking,
  kQueuedCheck,  // waiting for another torrent's check
  kDownloading,
  kSeeding,
  kPaused,
  kError,
  kFinished,     // complete, stopped
};

// One torrent's row. Rates in bytes per second, sizes in bytes.
struct TorrentRow {
  TorrentId id = TorrentId::kNone;
  std::array<uint8_t, 20> info_hash{};
  std::u16string name;
  TorrentState state = TorrentState::kStopped;
  std::u16string status_text;  // the list's status words, e.g. "Downloading 12.5 %"
  bool forced = false;         // running outside the queue
  bool complete = false;       // every wanted piece verified
  uint32_t progress_permille = 0;
  uint64_t total_size = 0;     // the whole torrent
  uint64_t wanted_size = 0;    // without skipped files
  uint64_t done_bytes = 0;     // verified bytes held
  uint64_t downloaded = 0, uploaded = 0;
  uint64_t wasted = 0;
  uint32_t download_rate = 0, upload_rate = 0;
  uint32_t peers_connected = 0, seeds_connected = 0;
  uint32_t peers_in_swarm = 0, seeds_in_swarm = 0;  // what scrapes reported
  uint32_t peers_needing_encryption = 0;  // peers that refused a plain connection
  int64_t eta_seconds = -1;    // to completion or to the seeding goal; -1 unknown
  uint32_t ratio_permille = 0;
  int32_t queue_position = -1;  // -1: not in the queue
  uint32_t upload_limit = 0, download_limit = 0;  // bytes per second, 0 none
  uint8_t bandwidth_priority = 1;
  uint32_t piece_count = 0, piece_size = 0, have_pieces = 0;
  int64_t added_on = 0, completed_on = 0;  // Unix seconds; 0 unknown
  uint32_t seed_time = 0, run_time = 0;
  uint32_t hash_failures = 0;
  bool is_private = false;
  std::u16string label;
  std::u16string save_path;     // the torrent's folder, or its single file
  std::u16string torrent_file;  // the stored .torrent
  std::u16string error;         // the error text while in error
  std::u16string tracker_summary;  // what the trackers last said
  std::vector<std::u16string> tracker_status;  // per tier
  // Copies of the torrent among the connected peers (ourselves included),
  // 16.16 fixed point; -1 when not computed (not running).
  int64_t availability = -1;
  std::u16string working_tracker;  // the first tracker that answered; empty: none
  bool all_trackers_failing = false;  // it has trackers, and every tier's last try failed
  bool seeding_goal_pending = false;  // complete, its seeding goal not met yet
  bool super_seeding = false;
  // Its own settings, as the properties dialog edits them.
  uint32_t upload_slots = 0;  // 0: the global setting
  bool dht_allowed = true;
  bool seed_override = false;  // its own seeding goal instead of the global one
  uint32_t wanted_ratio = 0;   // per mille
  uint32_t wanted_seed_time = 0;  // seconds
  std::u16string run_program;  // run when the download finishes; empty: none

  friend bool operator==(const TorrentRow&, const TorrentRow&) = default;
};

struct FileRow {
  std::u16string path;  // inside the torrent
  uint64_t size = 0;
  uint64_t done = 0;
  uint32_t first_piece = 0, piece_count = 0;
  uint8_t priority = 8;  // 0 skip, 4 low, 8 normal, 12 high
};

struct PeerRow {
  std::string address;  // "1.2.3.4:6881"
  std::u16string client;
  std::string flags;     // the peer list's flag letters
  uint32_t download_rate = 0, upload_rate = 0;
  uint64_t downloaded = 0, uploaded = 0;
  uint32_t progress_permille = 0;
  bool incoming = false;
  // The rest of the peer list's columns.
  uint32_t ipv4 = 0;
  uint16_t port = 0;
  std::string host_name;         // what the reverse lookup found; empty: none
  int16_t country = -1;          // ISO 3166-1 numeric code from the country lookup; below 0 none
  bool from_dht = false;
  uint32_t relevance_permille = 0;  // share of the pieces we want that the peer has
  uint32_t requests_out = 0, requests_in = 0;  // our requests to it, its requests to us
  int64_t waited_seconds = -1;   // since its oldest unanswered request; -1 none
  uint32_t hash_failures = 0;
  uint32_t peer_download_rate = 0;  // the peer's own download rate, as estimated
  uint32_t max_up = 0, max_down = 0;  // the rate limiter's weights for the connection
  uint32_t queued = 0;           // bytes waiting in the send queue
  int64_t inactive_seconds = 0;
  std::array<int32_t, 3> debug{};  // request target, snub level, protocol state
};

// The state of one block of a piece in progress, as the pieces list colours it.
enum class BlockState : uint8_t { kFree, kRequested, kEndGame, kReceived, kWritten };

struct PieceRow {
  uint32_t piece = 0;
  uint32_t size = 0;
  uint32_t availability = 0;  // connected peers that have it
  uint32_t completed = 0;     // blocks written
  std::vector<BlockState> blocks;
};

// The watched torrent's detail pages.
struct TorrentDetails {
  TorrentId id = TorrentId::kNone;
  std::vector<FileRow> files;
  std::vector<PeerRow> peers;
  std::vector<std::u16string> trackers;  // URLs, tier by tier
  std::vector<uint8_t> have;             // one byte per piece: 1 held
  std::u16string comment, created_by;
  int64_t created_on = 0;
  uint64_t move_done = 0, move_total = 0;  // a data move in progress
  std::vector<std::vector<std::u16string>> tracker_tiers;  // as the properties edit them
  // The General page and the pieces list.
  TorrentRow row;                        // the torrent's list row at the same moment
  std::vector<uint8_t> availability;     // per piece min(255, peers having it + 1 when we have it)
  std::vector<PieceRow> pieces;          // pieces in progress, by piece number
  std::u16string tracker_url, tracker_status;
  int64_t next_announce = -1;            // seconds; -1 not running
  std::u16string dht_status;
  uint32_t seeds_known = 0, peers_known = 0;  // the torrent's peer records
  bool multi_file = false;               // files lie inside row.save_path (else it is the one file)
};

// Upload and download rates of the last 120 seconds, bytes per second.
struct SpeedHistory {
  static constexpr size_t kSamples = 120;
  std::array<uint32_t, kSamples> up{}, down{};
  size_t next = 0;  // where the next sample goes; the oldest is there too

  void add(uint32_t upload, uint32_t download) {
    up[next] = upload;
    down[next] = download;
    next = (next + 1) % kSamples;
  }
  // The i-th oldest sample.
  uint32_t up_at(size_t i) const { return up[(next + i) % kSamples]; }
  uint32_t down_at(size_t i) const { return down[(next + i) % kSamples]; }
  friend bool operator==(const SpeedHistory&, const SpeedHistory&) = default;
};

// Figures for the status bar and the tray.
struct SessionTotals {
  uint32_t download_rate = 0, upload_rate = 0;
  uint64_t downloaded = 0, uploaded = 0;  // since start
  uint32_t download_limit = 0, upload_limit = 0;  // in force, 0 none
  uint32_t torrents = 0, downloading = 0, seeding = 0;
  uint32_t dht_nodes = 0;
  bool dht_on = false;
  uint16_t listen_port = 0;
  bool listening = false;
  bool incoming_seen = false;  // an incoming connection was accepted since start
  std::u16string upnp_status;  // "UPnP(%d)%s" or empty
  bool disk_overloaded = false;
  uint8_t scheduler_slot = 0;  // 0 full speed, 1 limited, 2 turned off
  uint64_t outgoing_connections = 0;  // made since start
  int32_t dht_boot_state = 0;  // above 0 waiting to log in, 0 or -1 logging in, below -1 logged in
  bool dht_updating = false;   // a lookup runs
  uint64_t incoming_connections = 0;  // accepted since start
  uint32_t disk_queue = 0;            // disk jobs waiting for the disk thread
  uint32_t half_open = 0;             // outgoing connections not yet established
};

enum class MessageKind : uint8_t {
  kLog,       // a line for the log
  kFinished,  // a torrent finished downloading
  kError,     // a torrent stopped on an error
};

struct SessionMessage {
  MessageKind kind = MessageKind::kLog;
  TorrentId torrent = TorrentId::kNone;
  std::u16string text;
};

// One torrent of the built-in tracker.
struct BuiltinTrackerRow {
  std::string hash_text;  // the first 16 bytes of the info-hash, "%.8X %.8X %.8X %.8X"
  uint32_t seeds = 0, peers = 0;  // peers: those that are not seeds
  uint64_t announces = 0, scrapes = 0, completed = 0;
};

// One update: the rows of the torrents that changed since the previous one,
// the torrents that left, the totals, the watched torrent's details and the
// engine's messages in order.
struct SessionUpdate {
  uint64_t sequence = 0;  // counts updates built
  std::vector<TorrentRow> rows;
  std::vector<TorrentId> removed;
  SessionTotals totals;
  std::optional<TorrentDetails> details;
  std::vector<SessionMessage> messages;
  std::optional<SpeedHistory> speed;  // once a second
  // The built-in tracker's torrents, once a second while it is on.
  std::optional<std::vector<BuiltinTrackerRow>> tracker_torrents;

  // Folds a later update into this one: rows replaced by id, a removal
  // cancels an earlier row, totals and details taken from the later one,
  // messages appended.
  void merge(SessionUpdate&& later);
};

}  // namespace cx
