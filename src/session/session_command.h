// What front ends ask of the engine: owned values naming torrents by id.
// Session::post() queues them; the network thread applies them at the start
// of its next pass, in the order they were posted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/magnet_link.h"
#include "engine/metainfo.h"
#include "session/session_update.h"

namespace cx {

enum class AddStart { kStopped, kManaged, kForced };

namespace cmd {

// A parsed torrent joins the session. A torrent with the same info-hash
// already there is not added again: the result names it with
// kAlreadyPresent, and its trackers take the new URLs when
// `merge_trackers_if_present` is set.
struct AddTorrent {
  Metainfo metainfo;
  std::u16string save_parent;   // the folder that receives the torrent's folder or file
  std::u16string torrent_file;  // the stored copy of the .torrent
  bool data_complete = false;   // opened for seeding: every piece counts as present
  AddStart start = AddStart::kManaged;
  bool dht_allowed = true;
  std::optional<std::u16string> label;
  bool merge_trackers_if_present = false;
};
// A torrent known by a magnet link joins the session at once, without
// metadata: it is named by the link's display name (else its info-hash in
// hex), asks the link's trackers and the DHT for peers, is given the link's
// peers, and fetches its info dictionary from them. Once that matched the
// info-hash it goes on as a torrent added from a file: its .torrent is
// written to `torrent_folder` (empty: not kept) and its data go under
// `save_parent`. A torrent already there takes the link's trackers and the
// result names it with kAlreadyPresent.
struct AddMagnet {
  MagnetLink link;
  std::u16string save_parent;
  std::u16string torrent_folder;
  AddStart start = AddStart::kManaged;
  bool dht_allowed = true;
  std::optional<std::u16string> label;
  // Only the trackers of a torrent already there: nothing is added.
  bool merge_only = false;
};
struct Start { TorrentId id; };        // under the queue manager
struct ForceStart { TorrentId id; };
struct Stop { TorrentId id; };
struct Pause { TorrentId id; };
struct Unpause { TorrentId id; };
struct Remove {
  TorrentId id;
  bool delete_torrent_file = false;
  bool delete_data = false;
};
struct Recheck { TorrentId id; };
struct UpdateTracker { TorrentId id; };
struct SetFilePriorities {
  TorrentId id;
  std::vector<uint8_t> priorities;  // one per file, 0..15: 0 skip, 4 low, 8 normal, 12 high
};
struct SetLimits {
  TorrentId id;
  uint32_t upload = 0, download = 0;  // bytes per second, 0 none
  uint32_t upload_slots = 0;          // 0: the global setting
};
// The torrent's data move to `folder` (which receives its folder or file);
// the torrent goes on from the old place until the move is done. Refused
// with kBusy while it is being checked or moved. The outcome comes as a log
// message; progress in the watched details.
struct SetLocation { TorrentId id; std::u16string folder; };
struct SetBandwidthPriority { TorrentId id; uint8_t priority = 1; };
struct SetSuperSeeding { TorrentId id; bool on = false; };
struct SetLabel { TorrentId id; std::u16string label; };  // empty: none
// The rest of what a torrent's properties hold; only the parts given change.
struct SetTorrentOptions {
  TorrentId id;
  std::optional<TrackerTiers> trackers;  // no empty tier; URLs still there keep their state
  std::optional<bool> dht;               // ignored for a private torrent
  struct Seeding {
    bool override_global = false;
    uint32_t ratio_permille = 0;
    uint32_t seed_time = 0;  // seconds
  };
  std::optional<Seeding> seeding;
  std::optional<std::u16string> run_program;  // empty: none
};
enum class QueueMove { kUp, kDown, kTop, kBottom };
struct MoveInQueue { TorrentId id; QueueMove move = QueueMove::kUp; };
struct AddPeer { TorrentId id; uint32_t ipv4 = 0; uint16_t port = 0; };
struct PauseAll {};
struct UnpauseAll {};
// Whose details the updates carry; kNone: nobody's.
struct Watch { TorrentId id = TorrentId::kNone; };
// Peer messages go to the log (the logger's "Log Peer Traffic"): the
// categories of `mask` (peer_log bits), of one address only when `only_ip`
// is not 0.
struct LogPeerTraffic {
  bool on = false;
  uint32_t mask = 0xFFFFFFFF;
  uint32_t only_ip = 0;
};
// The DHT writes its routing table, or its tracked torrents, to the log.
struct DumpDht { bool tracked = false; };
// Changes nothing: once it is done, an update holding every change made
// before it is waiting to be taken.
struct Flush {};

}  // namespace cmd

using Command = std::variant<cmd::AddTorrent, cmd::AddMagnet, cmd::Start, cmd::ForceStart, cmd::Stop, cmd::Pause, cmd::Unpause,
                             cmd::Remove, cmd::Recheck, cmd::UpdateTracker, cmd::SetFilePriorities, cmd::SetLimits, cmd::SetLocation,
                             cmd::SetBandwidthPriority, cmd::SetSuperSeeding, cmd::SetLabel, cmd::MoveInQueue,
                             cmd::AddPeer, cmd::PauseAll, cmd::UnpauseAll, cmd::Watch, cmd::LogPeerTraffic, cmd::Flush,
                             cmd::SetTorrentOptions, cmd::DumpDht>;

enum class CommandError : uint8_t {
  kOk,
  kUnknownTorrent,  // the id names no torrent (removed, or never there)
  kAlreadyPresent,  // AddTorrent: the torrent is in the list (its id is given)
  kBadArgument,
  kBusy,            // SetLocation: a check or another move is under way
  kStopped,         // the session is not running
};

struct CommandResult {
  CommandError error = CommandError::kOk;
  TorrentId id = TorrentId::kNone;
  bool ok() const { return error == CommandError::kOk; }
};

// Runs on the network thread once the command took effect; it must not
// block. Front ends hand the result to their own thread.
using CommandDone = std::function<void(const CommandResult&)>;

}  // namespace cx
