// The torrent commands as pure functions: the context menu's greying rule,
// the commands behind each item and the queue moves of a selection.
#include "ui/torrent_actions.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ui_rows.h"

namespace cx {
namespace {

using A = TorrentAction;
using test::row;

// Builds an ActionSet with one bit per listed action, at the position action_bit gives.
ActionSet items(std::initializer_list<A> list) {
  ActionSet s;
  for (A a : list) s.set(action_bit(a));
  return s;
}

// Fields left out of each initializer are false. kForced is running without managed, and
// kCheckingForced is checking alone.
const RunFlags kStopped{};
const RunFlags kRunningManaged{.running = true, .managed = true};
const RunFlags kForced{.running = true};
const RunFlags kCheckingForced{.checking = true};
const RunFlags kQueuedManaged{.managed = true};
const RunFlags kPausedManaged{.running = true, .managed = true, .paused = true};

TEST(Greying, EachStateGreysItsItems) {
  struct Case {
    const char* what;
    RunFlags flags;
    ActionSet greyed;
  };
  // Paused or checking states, and a managed torrent still waiting, grey Recheck and Set Location.
  // Each running or checking mode greys the start command that would lead to it, and a stopped
  // torrent greys Stop and Pause.
  const Case cases[] = {
      {"stopped", kStopped, items({A::kStop, A::kPause})},
      {"running, paused", kPausedManaged, items({A::kRecheck, A::kSetLocation})},
      {"checking, paused", {.checking = true, .paused = true}, items({A::kRecheck, A::kSetLocation})},
      // A running torrent is re-checked (stopped, checked, resumed) and moved.
      {"managed, running", kRunningManaged, items({A::kStart})},
      {"managed, waiting", kQueuedManaged, items({A::kStart, A::kRecheck, A::kSetLocation})},
      {"forced, running", kForced, items({A::kForceStart})},
      {"forced, checking", kCheckingForced, items({A::kForceStart, A::kRecheck, A::kSetLocation})},
      // Stopped means not running, checking or managed, paused or not.
      {"stopped, paused", {.paused = true}, items({A::kStop, A::kPause})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(greyed_for(c.flags), c.greyed);
    const RunFlags one[] = {c.flags};
    // A one-torrent selection greys exactly what that single torrent greys.
    EXPECT_EQ(greyed_for_selection(one), c.greyed);  // Properties stays enabled for one
  }
}

TEST(Greying, ASelectionGreysOnlyWhatEveryTorrentGreys) {
  const RunFlags stopped_and_running[] = {kStopped, kRunningManaged};
  // Only items greyed for every torrent stay greyed, so a stopped torrent plus a running one
  // leaves all start and stop items usable. Properties is greyed as soon as two torrents are
  // selected, while Remove is not.
  const ActionSet g = greyed_for_selection(stopped_and_running);
  for (A a : {A::kForceStart, A::kStart, A::kPause, A::kStop}) EXPECT_FALSE(g.test(action_bit(a)));
  EXPECT_TRUE(g.test(action_bit(A::kProperties)));  // more than one selected
  EXPECT_FALSE(g.test(action_bit(A::kRemove)));

  const RunFlags both_managed[] = {kRunningManaged, kQueuedManaged};
  EXPECT_EQ(greyed_for_selection(both_managed), items({A::kStart, A::kProperties}));
  // An empty selection greys every item.
  EXPECT_TRUE(greyed_for_selection({}).all());
}

TEST(Greying, RowStatesGiveTheRuleItsFlags) {
  struct Case {
    TorrentState state;
    bool forced;
    RunFlags flags;
  };
  // Stopped, finished and error rows map to no flags. Queued is managed only, QueuedCheck is
  // checking and managed, and a paused row also counts as running and managed. The forced field
  // turns running or checking rows unmanaged.
  const Case cases[] = {
      {TorrentState::kStopped, false, kStopped},
      {TorrentState::kFinished, false, kStopped},
      {TorrentState::kError, false, kStopped},
      {TorrentState::kQueued, false, kQueuedManaged},
      {TorrentState::kDownloading, false, kRunningManaged},
      {TorrentState::kSeeding, true, kForced},
      {TorrentState::kChecking, true, kCheckingForced},
      {TorrentState::kQueuedCheck, false, {.checking = true, .managed = true}},
      {TorrentState::kPaused, false, kPausedManaged},
  };
  for (const Case& c : cases) {
    TorrentRow r = row(1, u"x", c.state);
    r.forced = c.forced;
    EXPECT_EQ(run_flags(r), c.flags) << static_cast<int>(c.state);
  }
}

TEST(TorrentCommands, ItemsSendTheirCommandsForEachSelectedTorrent) {
  const TorrentRow running = row(4, u"a"), paused = row(7, u"b", TorrentState::kPaused);
  const TorrentRow* both[] = {&running, &paused};
  // There is one command per selected torrent, in selection order. Pause sends Unpause for a
  // torrent that is already paused.
  const std::vector<Command> pause = commands_for(A::kPause, both);
  ASSERT_EQ(pause.size(), 2u);
  EXPECT_EQ(std::get<cmd::Pause>(pause[0]).id, running.id);
  EXPECT_EQ(std::get<cmd::Unpause>(pause[1]).id, paused.id);  // pausing a paused torrent resumes it

  const std::vector<Command> remove = commands_for(A::kRemoveTorrentAndData, both);
  ASSERT_EQ(remove.size(), 2u);
  const auto& r = std::get<cmd::Remove>(remove[1]);
  EXPECT_EQ(r.id, paused.id);
  EXPECT_TRUE(r.delete_torrent_file);
  EXPECT_TRUE(r.delete_data);
  // RemoveData keeps the torrent file and deletes only the data.
  const std::vector<Command> data = commands_for(A::kRemoveData, both);
  const auto& only_data = std::get<cmd::Remove>(data[0]);
  EXPECT_FALSE(only_data.delete_torrent_file);
  EXPECT_TRUE(only_data.delete_data);
  // Low priority is bandwidth priority 0. Properties produces no command.
  EXPECT_EQ(std::get<cmd::SetBandwidthPriority>(commands_for(A::kPriorityLow, both)[0]).priority, 0);
  EXPECT_TRUE(commands_for(A::kProperties, both).empty());
}

// Applies MoveInQueue commands as the engine does (a swap with the
// neighbour) and returns the ids in queue order.
std::vector<uint32_t> apply_moves(std::vector<uint32_t> order, const std::vector<Command>& moves) {
  for (const Command& c : moves) {
    const auto& m = std::get<cmd::MoveInQueue>(c);
    // Finds the id in the current order and swaps it with its neighbour, ignoring a move past
    // either end.
    auto it = std::find(order.begin(), order.end(), id_value(m.id));
    const size_t i = static_cast<size_t>(it - order.begin());
    if (m.move == cmd::QueueMove::kUp && i > 0) std::swap(order[i], order[i - 1]);
    if (m.move == cmd::QueueMove::kDown && i + 1 < order.size()) std::swap(order[i], order[i + 1]);
  }
  return order;
}

TEST(QueueMoves, SelectedTorrentsMoveOnePlaceTogether) {
  std::vector<TorrentRow> rows;
  for (uint32_t i = 1; i <= 5; ++i) rows.push_back(row(i, u"t"));
  rows.push_back(row(6, u"complete"));
  rows.back().queue_position = -1;  // not in the queue
  std::vector<const TorrentRow*> all;
  for (const TorrentRow& r : rows) all.push_back(&r);
  auto ids = [](std::initializer_list<uint32_t> v) {
    std::vector<TorrentId> out;
    for (uint32_t i : v) out.push_back(static_cast<TorrentId>(i));
    return out;
  };
  const std::vector<uint32_t> start{1, 2, 3, 4, 5};

  // A selected torrent never moves past the end of the queue, nor past a selected neighbour that
  // cannot move. A torrent with queue position -1 is skipped.
  EXPECT_TRUE(queue_move_commands(all, ids({1}), true).empty());    // the top torrent stays
  EXPECT_TRUE(queue_move_commands(all, ids({1, 2}), true).empty());  // and holds the one below it
  EXPECT_TRUE(queue_move_commands(all, ids({5}), false).empty());
  EXPECT_TRUE(queue_move_commands(all, ids({6}), true).empty());    // not queued
  // The swaps are applied in command order. Moving 2 and 3 down gives 1,4,2,3,5 only when the
  // command for 3 comes before the one for 2; when moving up, 2 must go first.
  EXPECT_EQ(apply_moves(start, queue_move_commands(all, ids({2, 3}), false)), (std::vector<uint32_t>{1, 4, 2, 3, 5}));
  EXPECT_EQ(apply_moves(start, queue_move_commands(all, ids({2, 3}), true)), (std::vector<uint32_t>{2, 3, 1, 4, 5}));
  // Moving 1, 3 and 5 up: 1 is at the top and stays, 3 swaps with 2, and 5 swaps with 4.
  EXPECT_EQ(apply_moves(start, queue_move_commands(all, ids({1, 3, 5}), true)), (std::vector<uint32_t>{1, 3, 2, 5, 4}));
  // 5 is already last and holds 4 above it, so nothing moves.
  EXPECT_EQ(apply_moves(start, queue_move_commands(all, ids({4, 5}), false)), start);
}

}  // namespace
}  // namespace cx
