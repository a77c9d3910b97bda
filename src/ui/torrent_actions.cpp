/*
 * Maps torrent rows to RunFlags, RunFlags to the context-menu items to grey, and chosen items to
 * session Commands. greyed_for_selection intersects each row's greyed set, so an item stays
 * enabled when any selected torrent allows it. commands_for and queue_move_commands read the rows
 * without changing them and give one command per affected torrent, or per queue swap.
 */
#include "ui/torrent_actions.h"

#include <algorithm>
#include <unordered_set>

namespace cx {
namespace {

void set(ActionSet& s, std::initializer_list<TorrentAction> items) {
  for (TorrentAction a : items) s.set(action_bit(a));
}

}  // namespace

RunFlags run_flags(const TorrentRow& row) {
  RunFlags f;
  switch (row.state) {
    // Stopped, finished and errored torrents leave every flag false.
    case TorrentState::kStopped:
    case TorrentState::kFinished:
    case TorrentState::kError:
      break;
    case TorrentState::kQueued:
      f.managed = true;
      break;
    case TorrentState::kChecking:
    case TorrentState::kQueuedCheck:
      f.checking = true;
      // A forced torrent is not under the queue manager, so managed is false for it.
      f.managed = !row.forced;
      break;
    case TorrentState::kDownloading:
    case TorrentState::kSeeding:
      f.running = true;
      f.managed = !row.forced;
      break;
    // A paused torrent also counts as running, with paused set.
    case TorrentState::kPaused:
      f.running = true;
      f.managed = !row.forced;
      f.paused = true;
      break;
  }
  return f;
}

ActionSet greyed_for(const RunFlags& f) {
  using A = TorrentAction;
  ActionSet g;
  const bool active = f.running || f.checking;
  // For example, a stopped torrent (no flags) greys only Stop and Pause, while a queued one
  // (managed only) greys Start, Recheck and Set location.
  if (!active && !f.managed) set(g, {A::kStop, A::kPause});
  if ((active || f.managed) && f.paused) set(g, {A::kRecheck, A::kSetLocation});
  if (f.managed && !f.paused) set(g, {A::kStart});
  // A forced running torrent greys Force start; a managed running one greys Start through the line
  // above.
  if (active && !f.managed && !f.paused) set(g, {A::kForceStart});
  // A running torrent is checked by stopping it and starting it again
  // afterwards, and its data moves while it runs; a check in progress reads
  // the files where they lie, and one waiting in the queue keeps its turn.
  if (f.checking || (f.managed && !f.running)) set(g, {A::kRecheck, A::kSetLocation});
  return g;
}

ActionSet greyed_for_selection(std::span<const RunFlags> selected) {
  // No selection greys every item.
  if (selected.empty()) return ActionSet().set();
  ActionSet g = ActionSet().set();
  // An item stays greyed only if it is greyed for every row. For example, a stopped torrent and a
  // queued one together leave Stop, Pause and Start enabled, since the two greyed sets do not
  // overlap.
  for (const RunFlags& f : selected) g &= greyed_for(f);
  if (selected.size() > 1) g.set(action_bit(TorrentAction::kProperties));
  return g;
}

std::optional<uint8_t> shared_priority(std::span<const TorrentRow* const> rows) {
  if (rows.empty()) return std::nullopt;
  // The first row is compared with every row, itself included; any difference gives none.
  const uint8_t p = rows.front()->bandwidth_priority;
  for (const TorrentRow* r : rows)
    if (r->bandwidth_priority != p) return std::nullopt;
  return p;
}

std::vector<Command> commands_for(TorrentAction action, std::span<const TorrentRow* const> selected) {
  using A = TorrentAction;
  std::vector<Command> out;
  // One command per row at most; items without a session command leave the vector empty.
  out.reserve(selected.size());
  for (const TorrentRow* r : selected) {
    const TorrentId id = r->id;
    switch (action) {
      case A::kForceStart: out.emplace_back(cmd::ForceStart{id}); break;
      case A::kStart: out.emplace_back(cmd::Start{id}); break;
      case A::kPause:
        // kPause toggles each row on its own state: paused rows get Unpause and the others Pause,
        // so a mixed selection flips each torrent.
        if (r->state == TorrentState::kPaused) out.emplace_back(cmd::Unpause{id});
        else out.emplace_back(cmd::Pause{id});
        break;
      case A::kStop: out.emplace_back(cmd::Stop{id}); break;
      // High, normal and low map to bandwidth priorities 2, 1 and 0.
      case A::kPriorityHigh: out.emplace_back(cmd::SetBandwidthPriority{id, 2}); break;
      case A::kPriorityNormal: out.emplace_back(cmd::SetBandwidthPriority{id, 1}); break;
      case A::kPriorityLow: out.emplace_back(cmd::SetBandwidthPriority{id, 0}); break;
      // The first flag is set by the items naming the torrent file, the second by those naming
      // data.
      case A::kRemove: out.emplace_back(cmd::Remove{id, false, false}); break;
      case A::kRemoveTorrentFile: out.emplace_back(cmd::Remove{id, true, false}); break;
      case A::kRemoveTorrentAndData: out.emplace_back(cmd::Remove{id, true, true}); break;
      case A::kRemoveData: out.emplace_back(cmd::Remove{id, false, true}); break;
      case A::kRecheck: out.emplace_back(cmd::Recheck{id}); break;
      case A::kUpdateTracker: out.emplace_back(cmd::UpdateTracker{id}); break;
      default: break;  // handled by the window (folders, dialogs) or by queue_move_commands
    }
  }
  return out;
}

std::vector<Command> queue_move_commands(std::span<const TorrentRow* const> all_rows,
                                         std::span<const TorrentId> selected, bool up) {
  std::vector<const TorrentRow*> order;
  // Only rows with a positive queue position take part.
  for (const TorrentRow* r : all_rows)
    if (r->queue_position > 0) order.push_back(r);
  // Equal positions are ordered by id, so the walk's order does not depend on the input order.
  std::sort(order.begin(), order.end(), [](const TorrentRow* a, const TorrentRow* b) {
    return a->queue_position != b->queue_position ? a->queue_position < b->queue_position
                                                  : id_value(a->id) < id_value(b->id);
  });
  std::unordered_set<TorrentId, TorrentIdHash> chosen(selected.begin(), selected.end());
  auto is_chosen = [&](const TorrentRow* r) { return chosen.count(r->id) != 0; };
  std::vector<Command> out;
  const size_t n = order.size();
  // With fewer than two queued rows nothing can move.
  if (n < 2) return out;
  if (up) {
    for (size_t i = 1; i < n; ++i) {
      // Swapping during the walk lets a selected block move as a whole. With order A,B,C and B,C
      // selected, moving up swaps B with A and then C with A, giving B,C,A and two commands. A
      // selected row already at the top never moves.
      if (is_chosen(order[i]) && !is_chosen(order[i - 1])) {
        out.emplace_back(cmd::MoveInQueue{order[i]->id, cmd::QueueMove::kUp});
        std::swap(order[i], order[i - 1]);
      }
    }
  } else {
    // i runs from n-2 down to 0; the test before the decrement stops the unsigned counter without
    // wrapping.
    for (size_t i = n - 1; i-- > 0;) {
      if (is_chosen(order[i]) && !is_chosen(order[i + 1])) {
        out.emplace_back(cmd::MoveInQueue{order[i]->id, cmd::QueueMove::kDown});
        std::swap(order[i], order[i + 1]);
      }
    }
  }
  return out;
}

}  // namespace cx
