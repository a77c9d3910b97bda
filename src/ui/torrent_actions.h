// What the torrent list's commands do to a selection, as pure functions:
// which context-menu items are greyed for the selected torrents, and which
// session commands an item sends. The window only wires them to actions.
#pragma once

#include <bitset>
#include <optional>
#include <span>
#include <vector>

#include "session/session_command.h"

namespace cx {

enum class TorrentAction : uint8_t {
  kOpenFolder,
  kForceStart,
  kStart,
  kPause,
  kStop,
  kMoveUp,
  kMoveDown,
  kPriorityHigh,
  kPriorityNormal,
  kPriorityLow,
  kRemove,
  kRemoveTorrentFile,
  kRemoveTorrentAndData,
  kRemoveData,
  kRecheck,
  kSetLocation,
  kUpdateTracker,
  kProperties,
  kCount
};

using ActionSet = std::bitset<static_cast<size_t>(TorrentAction::kCount)>;

constexpr size_t action_bit(TorrentAction a) { return static_cast<size_t>(a); }

// The torrent's state flags as the greying rule reads them.
struct RunFlags {
  bool running = false;
  bool checking = false;
  bool managed = false;  // under the queue manager (started, not forced)
  bool paused = false;
  friend bool operator==(const RunFlags&, const RunFlags&) = default;
};

RunFlags run_flags(const TorrentRow& row);

// The items greyed for one torrent.
ActionSet greyed_for(const RunFlags& flags);
// The items greyed for a selection: greyed for every selected torrent;
// "&Properties..." also when more than one is selected; everything when none
// is.
ActionSet greyed_for_selection(std::span<const RunFlags> selected);
// The bandwidth priority shared by all rows, none when they differ.
std::optional<uint8_t> shared_priority(std::span<const TorrentRow* const> rows);

// The commands an item sends for the selected rows (in display order).
// kPause resumes a paused torrent. Queue moves are separate
// (queue_move_commands), the items without a session command give none.
std::vector<Command> commands_for(TorrentAction action, std::span<const TorrentRow* const> selected);

// Moving the selection one place in the queue: torrents ordered by queue
// position; moving up walks from the second to the last, moving down from the
// second-last to the first, and each selected torrent whose neighbour in
// that direction is not selected swaps with it. One MoveInQueue per swap, in
// the order the walk makes them, so that applying them one after another
// gives the walk's order.
std::vector<Command> queue_move_commands(std::span<const TorrentRow* const> all_rows,
                                         std::span<const TorrentId> selected, bool up);

}  // namespace cx
