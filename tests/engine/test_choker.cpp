// Upload slots, the choke pass, reactions to a peer's interest and snubbing,
// and the optimistic rotation.
#include "engine/choker.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/random.h"

namespace cx {
namespace {

// Used as upload capacity so that the line itself never limits the slot count.
constexpr uint32_t kKiB = 1024;
constexpr uint32_t kFastLine = 100 * 1024 * 1024;

// Keeps every choke ('C') and unchoke ('U') in the order sent, so tests can compare exact message
// sequences.
class RecordingSender : public ChokeSender {
 public:
  void send_choke(size_t peer) override { sent.emplace_back('C', peer); }
  void send_unchoke(size_t peer) override { sent.emplace_back('U', peer); }
  std::vector<std::pair<char, size_t>> sent;
};

// No extra slots, so the slot count is exactly min(cap, e).
ChokerGlobals plain_globals(uint32_t regular_slots = 3) {
  ChokerGlobals g;
  g.regular_slots = regular_slots;
  g.upload_capacity = kFastLine;
  g.extra_slots = false;
  return g;
}

class ChokerTest : public ::testing::Test {
 protected:
  // A fixed seed makes every optimistic draw repeat from run to run.
  void SetUp() override { rng_.init_genrand(0x5EED); }

  // Peers must all be added before the first choker() call.
  size_t add(uint32_t download_rate, uint32_t upload_rate = 0, bool interested = true) {
    // The returned index stays valid as a handle, because choker() takes addresses afresh each
    // time it is called.
    ChokerPeer p;
    p.download_rate = download_rate;
    p.upload_rate = upload_rate;
    p.peer_interested = interested;
    peers_.push_back(p);
    return peers_.size() - 1;
  }
  // Sets a peer up as holding a regular slot or the optimistic one.
  void unchoked(size_t i, bool optimistic = false) {
    // had_turn follows optimistic, so the optimistic holder counts as already drawn in the current
    // rotation cycle.
    peers_[i].am_choking = false;
    peers_[i].is_new = false;
    peers_[i].optimistic = optimistic;
    peers_[i].had_turn = optimistic;
  }

  Choker choker() {
    // The pointer list is rebuilt on every call because push_back can move peers_. A Choker made
    // before the last add() would point at freed storage.
    pointers_.clear();
    for (ChokerPeer& p : peers_) pointers_.push_back(&p);
    return Choker(state_, torrent_, pointers_, sender_, [this] { return rng_.next(); });
  }

  std::set<size_t> unchoked_set() const {
    std::set<size_t> s;
    for (size_t i = 0; i < peers_.size(); ++i) {
      if (!peers_[i].am_choking) s.insert(i);
    }
    return s;
  }
  std::set<size_t> optimistic_set() const {
    std::set<size_t> s;
    for (size_t i = 0; i < peers_.size(); ++i) {
      if (peers_[i].optimistic) s.insert(i);
    }
    return s;
  }

  std::vector<ChokerPeer> peers_;
  std::vector<ChokerPeer*> pointers_;
  ChokerState state_;
  ChokerTorrent torrent_;
  RecordingSender sender_;
  Mt19937 rng_;
};

TEST(ChokerSlots, GlobalRegularSlots) {
  struct {
    int per_torrent, max_ul_kib;
    uint32_t expected;
  } cases[] = {
      {4, 0, 3},    // unlimited line: only the optimistic slot is taken off
      {4, 6, 2},    // a third of 6 KiB/s
      {4, 3, 1},
      {30, 0, 20},  // 20 at most when unlimited
      {30, 90, 29},
      {1, 0, 0},
      {0, 0, 0},  // never negative
  };
  for (const auto& c : cases) {
    // Every case fits per_torrent − 1 (one slot kept for the optimistic peer), capped at 20 when
    // unlimited and at a third of max_ul_kib otherwise, and never below 0. For example, 30 and 90
    // give min(29, 30) = 29, and 4 and 6 give min(3, 2) = 2.
    EXPECT_EQ(global_regular_slots(c.per_torrent, c.max_ul_kib), c.expected) << c.per_torrent << " " << c.max_ul_kib;
  }
}

TEST(ChokerSlots, ShareWeight) {
  // The weight is 2, or 1 with the third flag set. It drops to 0 when the count is 0, when the
  // second flag is set or when the first flag is clear.
  EXPECT_EQ(choker_share_weight(true, false, false, 3), 2u);
  EXPECT_EQ(choker_share_weight(true, false, true, 3), 1u);
  EXPECT_EQ(choker_share_weight(true, false, false, 0), 0u);
  EXPECT_EQ(choker_share_weight(true, true, false, 3), 0u);
  EXPECT_EQ(choker_share_weight(false, false, true, 3), 0u);
}

TEST(ChokerSlots, SlotCountFollowsTheShareOfTheLine) {
  // prior 1 leaves the share alone in charge (1 - 2 is below any share).
  struct Case {
    const char* name;
    uint32_t prior;
    bool complete;
    uint32_t torrent_limit, torrent_slots, global_limit, capacity, weight, regular;
    uint32_t expected;
  } cases[] = {
      {"fast line, global cap", 0, false, 0, 0, 0, kFastLine, 1, 3, 3},
      {"10 KiB/s, one download: share 20 gives 7", 0, false, 0, 50, 10 * kKiB, kFastLine, 1, 3, 7},
      {"10 KiB/s, one download: the cap of 3 wins", 0, false, 0, 0, 10 * kKiB, kFastLine, 1, 3, 3},
      {"two shares of 20: 10 each gives 4", 1, false, 0, 50, 10 * kKiB, kFastLine, 2, 3, 4},
      {"was 10: at least 8 whatever the share", 10, false, 0, 50, 0, 0, 1, 3, 8},
      {"share below 8 KiB/s: half of it", 1, true, 0, 50, 6 * kKiB, kFastLine, 1, 3, 3},
      {"torrent limit below the global one", 1, true, 6 * kKiB, 50, 100 * kKiB, kFastLine, 1, 3, 3},
      {"torrent limit above the global one", 1, true, 100 * kKiB, 50, 6 * kKiB, kFastLine, 1, 3, 3},
      {"torrent limit without a global one: capacity", 1, true, 6 * kKiB, 50, 0, 100 * kKiB, 1, 3, 27},
      {"limit above capacity: capacity", 1, true, 0, 50, 100 * kKiB, 24 * kKiB, 1, 3, 8},
      {"nothing uploaded yet: one slot", 1, true, 0, 50, 0, 0, 1, 3, 1},
      {"no regular slots at all", 0, false, 0, 0, 0, kFastLine, 1, 0, 0},
  };
  for (const Case& c : cases) {
    ChokerState state;
    state.slots_in_use = c.prior;
    ChokerTorrent torrent;
    torrent.complete = c.complete;
    torrent.upload_limit = c.torrent_limit;
    torrent.upload_slots = c.torrent_slots;
    ChokerGlobals g = plain_globals(c.regular);
    g.upload_limit = c.global_limit;
    g.upload_capacity = c.capacity;
    g.share_weight = c.weight;
    // The draw is always 0 and extra slots are off, so only the regular count moves and
    // extra_slots must stay 0.
    update_upload_slots(state, torrent, g, [] { return 0u; });
    EXPECT_EQ(state.slots_in_use, c.expected) << c.name;
    EXPECT_EQ(state.extra_slots, 0u) << c.name;
  }
}

TEST(ChokerSlots, SlotCountFallsByTwoAtMostPerPass) {
  ChokerState state;
  state.slots_in_use = 15;
  ChokerTorrent torrent;
  torrent.upload_slots = 50;
  ChokerGlobals g = plain_globals();
  g.upload_capacity = 0;
  std::vector<uint32_t> seen;
  for (int pass = 0; pass < 8; ++pass) {
    // Capacity 0 leaves nothing to share. The count still steps down by at most two per pass: 15 →
    // 13 → … → 1, and then it stays at 1.
    update_upload_slots(state, torrent, g, [] { return 0u; });
    seen.push_back(state.slots_in_use);
  }
  // With nothing to share it settles at one slot, never none.
  EXPECT_EQ(seen, (std::vector<uint32_t>{13, 11, 9, 7, 5, 3, 1, 1}));
}

TEST(ChokerSlots, ExtraSlotsFollowTheUseOfTheLine) {
  struct Case {
    const char* name;
    uint32_t rate;
    uint32_t prior_extra;
    uint8_t extra_max;
    uint32_t expected_extra;
  } cases[] = {
      {"at 90%: one back", 90'000, 4, 20, 3},
      {"just below 90%: one more", 89'999, 4, 20, 5},
      {"at 75%: one more", 75'000, 4, 20, 5},
      {"below 75%: two more", 74'999, 4, 20, 6},
      {"never above the maximum", 0, 19, 20, 20},
      {"a lowered maximum applies at once", 0, 12, 6, 6},
      {"never below zero", 100'000, 0, 20, 0},
  };
  for (const Case& c : cases) {
    ChokerState state;
    state.extra_slots = c.prior_extra;
    ChokerGlobals g = plain_globals(3);
    g.extra_slots = true;
    g.extra_chance = 255;  // every pass
    g.extra_max = c.extra_max;
    g.upload_limit = 100'000;
    g.upload_rate = c.rate;
    update_upload_slots(state, ChokerTorrent{}, g, [] { return 0u; });
    EXPECT_EQ(state.extra_slots, c.expected_extra) << c.name;
    EXPECT_EQ(state.slots_in_use, 3 + c.expected_extra / 2) << c.name;
  }
}

TEST(ChokerSlots, ExtraSlotsMoveWhenTheLowByteIsWithinTheChance) {
  ChokerGlobals g = plain_globals();
  g.extra_slots = true;
  g.extra_chance = 4;
  // Only the low byte is compared with the chance of 4. 0x104, 0x100 and 0xFFFF0003 give 4, 0 and
  // 3, so the count moves: rate 0 is below 75%, which adds two. 0x105, 0xFF and 0x1F0 give 5, 0xFF
  // and 0xF0, so nothing changes.
  for (uint32_t draw : {0x104u, 0x100u, 0xFFFF0003u}) {
    ChokerState state;
    update_upload_slots(state, ChokerTorrent{}, g, [draw] { return draw; });
    EXPECT_EQ(state.extra_slots, 2u) << std::hex << draw;
  }
  for (uint32_t draw : {0x105u, 0xFFu, 0x1F0u}) {
    ChokerState state;
    update_upload_slots(state, ChokerTorrent{}, g, [draw] { return draw; });
    EXPECT_EQ(state.extra_slots, 0u) << std::hex << draw;
  }
  // Switched off, the extra slots go at once.
  ChokerState state;
  state.extra_slots = 8;
  g.extra_slots = false;
  update_upload_slots(state, ChokerTorrent{}, g, [] { return 0u; });
  EXPECT_EQ(state.extra_slots, 0u);
  EXPECT_EQ(state.slots_in_use, 3u);
}

TEST_F(ChokerTest, SeedRanksByUploadRateDownloadByDownloadRate) {
  // Download rates 10, 50, 30, 0, 20 and upload rates 40, 0, 10, 30, 20. With two slots,
  // downloading picks peers 1 and 2 (50 and 30 down) and seeding picks 0 and 3 (40 and 30 up). All
  // five are interested, so all five are candidates.
  add(10, 40);
  add(50, 0);
  add(30, 10);
  add(0, 30);
  add(20, 20);
  for (bool downloading : {true, false}) {
    // Each round starts with everyone choked and fresh choker state, so the two rounds do not
    // affect each other.
    for (ChokerPeer& p : peers_) p.am_choking = true;
    state_ = ChokerState{};
    torrent_.downloading = downloading;
    torrent_.complete = !downloading;
    choker().choke_pass(plain_globals(2));
    EXPECT_EQ(unchoked_set(), downloading ? (std::set<size_t>{1, 2}) : (std::set<size_t>{0, 3}));
    EXPECT_EQ(state_.candidates, 5u);
  }
}

TEST_F(ChokerTest, PassLeavesNonCandidatesAndTheOptimisticPeerAlone) {
  torrent_.downloading = true;
  const size_t best = add(100), second = add(90), third = add(80), fourth = add(70);
  const size_t snubbed = add(500), not_interested = add(400, 0, false);
  const size_t optimistic = add(10);
  peers_[snubbed].snubbed = true;
  unchoked(snubbed);
  unchoked(not_interested);
  unchoked(third);
  unchoked(fourth);
  unchoked(optimistic, true);

  // Snubbed and uninterested peers are not candidates, and the optimistic peer is left out of the
  // pass. All three keep their unchoke. Of the four candidates ranked by rate, best and second get
  // unchoked and third and fourth lose their slots, with the unchokes sent before the chokes.
  choker().choke_pass(plain_globals(2));

  EXPECT_EQ(unchoked_set(), (std::set<size_t>{best, second, snubbed, not_interested, optimistic}));
  EXPECT_EQ(optimistic_set(), std::set<size_t>{optimistic});
  EXPECT_EQ(state_.candidates, 5u);
  EXPECT_EQ(sender_.sent, (std::vector<std::pair<char, size_t>>{
                              {'U', best}, {'U', second}, {'C', third}, {'C', fourth}}));
}

TEST_F(ChokerTest, OptimisticPeerRankingIntoARegularSlotFreesTheOptimisticSlot) {
  torrent_.downloading = true;
  const size_t fast_optimist = add(100), regular = add(90), waiting_a = add(20), waiting_b = add(10);
  unchoked(fast_optimist, true);
  unchoked(regular);
  state_.optimistic_counter = 12;

  // fast_optimist ranks first and takes a regular slot, which frees the optimistic slot. The
  // rotation that follows draws a waiting peer and resets the counter from 12 to 0.
  choker().choke_pass(plain_globals(2));

  EXPECT_FALSE(peers_[fast_optimist].optimistic);
  EXPECT_FALSE(peers_[fast_optimist].am_choking);
  EXPECT_FALSE(peers_[regular].am_choking);
  // The rotation that refilled the slot drew one of the waiting peers.
  const std::set<size_t> opt = optimistic_set();
  ASSERT_EQ(opt.size(), 1u);
  EXPECT_TRUE(opt.count(waiting_a) || opt.count(waiting_b));
  EXPECT_FALSE(peers_[*opt.begin()].am_choking);
  EXPECT_EQ(unchoked_set().size(), 3u);
  EXPECT_EQ(state_.optimistic_counter, 0);
}

TEST_F(ChokerTest, FastLineGivesRegularSlotsOptimisticAndHalfTheExtra) {
  torrent_.complete = true;
  for (uint32_t rate = 100; rate > 0; rate -= 10) add(0, rate);  // peer i ranks i-th
  ChokerGlobals g;
  // global_regular_slots(4, 0) gives 3. Upload rates run 100, 90, … 10, so peer i ranks i-th.
  g.regular_slots = global_regular_slots(4, 0);
  g.upload_capacity = kFastLine;
  g.upload_rate = 0;  // far below 75%: two extra per pass
  g.extra_chance = 255;

  choker().choke_pass(g);
  choker().optimistic_rotation();
  // One pass at rate 0 adds two extra slots: 3 + 2 / 2 = 4 slots, for peers 0 to 3. The rotation
  // then has to draw from peers 4 and up.
  EXPECT_EQ(state_.extra_slots, 2u);
  std::set<size_t> expected = {0, 1, 2, 3};  // 3 regular + 2 / 2
  expected.insert(*optimistic_set().begin());
  EXPECT_EQ(unchoked_set(), expected);
  EXPECT_GE(*optimistic_set().begin(), 4u);

  choker().choke_pass(g);
  choker().choke_pass(g);
  // Two more passes add two extra slots each, 2 → 6, so there are 3 + 6 / 2 = 6 slots for peers 0
  // to 5, plus the optimistic peer.
  EXPECT_EQ(state_.extra_slots, 6u);
  EXPECT_EQ(state_.slots_in_use, 6u);
  ASSERT_EQ(optimistic_set().size(), 1u);
  expected = {0, 1, 2, 3, 4, 5, *optimistic_set().begin()};
  EXPECT_EQ(unchoked_set(), expected);
}

TEST_F(ChokerTest, NothingHappensWhilePaused) {
  add(10);
  add(20);
  const size_t leaving = add(30);
  unchoked(leaving);
  torrent_.paused = true;
  // While paused, the pass, the rotation and a change of interest all send nothing and touch no
  // slot count.
  choker().choke_pass(plain_globals());
  choker().optimistic_rotation();
  peers_[leaving].peer_interested = false;
  choker().peer_changed(leaving);
  EXPECT_TRUE(sender_.sent.empty());
  EXPECT_EQ(unchoked_set(), std::set<size_t>{leaving});
  EXPECT_EQ(state_.slots_in_use, 0u);
}

TEST_F(ChokerTest, LosingInterestHandsTheSlotToTheBestChokedCandidate) {
  torrent_.downloading = true;
  const size_t a = add(100), b = add(90), c = add(50), d = add(80);
  unchoked(a);
  unchoked(b);
  state_.slots_in_use = 2;

  peers_[b].peer_interested = false;
  // b leaves its slot with a choke. d (80) ranks above c (50) among the choked candidates, so d is
  // unchoked.
  choker().interest_changed(b);

  EXPECT_EQ(sender_.sent, (std::vector<std::pair<char, size_t>>{{'C', b}, {'U', d}}));
  EXPECT_EQ(unchoked_set(), (std::set<size_t>{a, d}));
  EXPECT_TRUE(peers_[c].am_choking);
}

TEST_F(ChokerTest, LosingInterestPromotesAnOptimisticPeerRankedAboveTheChoked) {
  torrent_.downloading = true;
  const size_t a = add(100), optimist = add(95), b = add(90), c = add(50), d = add(40);
  unchoked(a);
  unchoked(b);
  unchoked(optimist, true);
  state_.slots_in_use = 2;

  peers_[b].snubbed = true;
  // The snubbed b loses its regular slot. The optimistic peer (95) ranks above the choked c and d,
  // so it takes that slot unchanged and its optimistic mark is cleared.
  choker().snub_changed(b);

  EXPECT_TRUE(peers_[b].am_choking);
  EXPECT_FALSE(peers_[optimist].optimistic);
  EXPECT_FALSE(peers_[optimist].am_choking);
  // The rotation gave the optimistic slot to a choked interested peer (a
  // snubbed one may have it: it is still interested).
  const std::set<size_t> opt = optimistic_set();
  ASSERT_EQ(opt.size(), 1u);
  EXPECT_TRUE(opt.count(b) || opt.count(c) || opt.count(d));
  EXPECT_FALSE(peers_[a].am_choking);
}

TEST_F(ChokerTest, OptimisticPeerLosingInterestIsReplacedByRotation) {
  const size_t regular = add(100), optimist = add(10), waiting = add(5);
  unchoked(regular);
  unchoked(optimist, true);
  state_.slots_in_use = 1;

  peers_[optimist].peer_interested = false;
  // The optimistic peer is choked and loses its mark. waiting is the only choked interested peer,
  // so the rotation has to draw it.
  choker().interest_changed(optimist);

  EXPECT_TRUE(peers_[optimist].am_choking);
  EXPECT_FALSE(peers_[optimist].optimistic);
  EXPECT_EQ(optimistic_set(), std::set<size_t>{waiting});
  EXPECT_EQ(unchoked_set(), (std::set<size_t>{regular, waiting}));
}

TEST_F(ChokerTest, NewlyInterestedPeer) {
  struct Case {
    const char* name;
    uint32_t rate;
    bool unchoked;
    bool lowest_holder_choked;
  } cases[] = {
      {"ranks above the last regular holder", 70, true, true},
      {"ranks below every holder", 10, false, false},
  };
  for (const Case& c : cases) {
    peers_.clear();
    sender_.sent.clear();
    torrent_.downloading = true;
    // Three regular holders fill slots_in_use = 3. lowest (50) is the weakest of them, and the
    // optimistic peer stays out of the comparison.
    const size_t a = add(100), optimist = add(95), b = add(90), lowest = add(50);
    const size_t newcomer = add(c.rate, 0, false);
    unchoked(a);
    unchoked(b);
    unchoked(lowest);
    unchoked(optimist, true);
    state_.slots_in_use = 3;

    peers_[newcomer].peer_interested = true;
    choker().interest_changed(newcomer);

    // A newcomer at 70 ranks above lowest, so it takes lowest's slot: one unchoke and one choke. A
    // newcomer at 10 ranks below every holder, so nothing is sent.
    EXPECT_EQ(!peers_[newcomer].am_choking, c.unchoked) << c.name;
    EXPECT_EQ(peers_[lowest].am_choking, c.lowest_holder_choked) << c.name;
    EXPECT_FALSE(peers_[optimist].am_choking) << c.name;
    EXPECT_TRUE(peers_[optimist].optimistic) << c.name;
    EXPECT_EQ(sender_.sent.size(), c.unchoked ? 2u : 0u) << c.name;
  }
}

TEST_F(ChokerTest, ChangesThatCannotMatterAreIgnored) {
  const size_t choked_snubbed = add(100), choked = add(90), holder = add(10);
  peers_[choked_snubbed].snubbed = true;
  unchoked(holder);
  state_.slots_in_use = 3;

  // A snubbed peer's interest gains it nothing unless it is optimistic.
  choker().interest_changed(choked_snubbed);
  // Snubbing an uninterested peer changes nothing.
  peers_[choked].peer_interested = false;
  peers_[choked].snubbed = true;
  choker().snub_changed(choked);
  // A choked peer that is not a candidate has nothing to give back.
  choker().peer_changed(choked);

  // None of the three changes can alter a slot, so nothing is sent and only holder stays unchoked.
  EXPECT_TRUE(sender_.sent.empty());
  EXPECT_EQ(unchoked_set(), std::set<size_t>{holder});
}

TEST_F(ChokerTest, RotationGivesEveryPeerATurnBeforeAnyoneAgain) {
  for (int i = 0; i < 4; ++i) {
    const size_t p = add(0);
    // Four interested peers that are not new each get one entry in the draw. The fifth is
    // uninterested and never drawn.
    peers_[p].is_new = false;
  }
  add(0, 0, false);  // never drawn
  std::vector<size_t> drawn;
  for (int turn = 0; turn < 4; ++turn) {
    choker().optimistic_rotation();
    const std::set<size_t> opt = optimistic_set();
    ASSERT_EQ(opt.size(), 1u);
    drawn.push_back(*opt.begin());
    // Only the optimistic peer is unchoked: the previous one was choked.
    EXPECT_EQ(unchoked_set(), opt);
  }
  EXPECT_EQ(std::set<size_t>(drawn.begin(), drawn.end()), (std::set<size_t>{0, 1, 2, 3}));
  // The fifth turn starts a new cycle.
  choker().optimistic_rotation();
  EXPECT_EQ(optimistic_set().size(), 1u);
  EXPECT_EQ(unchoked_set(), optimistic_set());
}

TEST_F(ChokerTest, NewPeersCountThreeTimesInTheDraw) {
  const size_t newcomer = add(0), old = add(0);
  int newcomer_drawn = 0;
  constexpr int kTrials = 4000;
  for (int trial = 0; trial < kTrials; ++trial) {
    // Each trial resets every peer to interested with the other fields at their defaults, and then
    // marks only old as not new.
    for (ChokerPeer& p : peers_) p = ChokerPeer{.peer_interested = true};
    peers_[old].is_new = false;
    choker().optimistic_rotation();
    newcomer_drawn += peers_[newcomer].optimistic ? 1 : 0;
  }
  // 3 entries of 4: three quarters, give or take the draw.
  EXPECT_NEAR(newcomer_drawn, kTrials * 3 / 4, kTrials / 20);
}

TEST_F(ChokerTest, SingleInterestedPeerIsBothOptimisticDrawAndRegularSlot) {
  const size_t only = add(10);
  add(0, 0, false);
  choker().optimistic_rotation();
  EXPECT_EQ(optimistic_set(), std::set<size_t>{only});
  // Being drawn clears is_new.
  EXPECT_FALSE(peers_[only].is_new);

  // Drawn again in a new cycle, it is the current optimistic peer: nothing
  // changes.
  choker().optimistic_rotation();
  EXPECT_EQ(optimistic_set(), std::set<size_t>{only});

  // The pass moves it into a regular slot; the rotation then finds nobody.
  choker().choke_pass(plain_globals());
  EXPECT_TRUE(optimistic_set().empty());
  EXPECT_EQ(unchoked_set(), std::set<size_t>{only});
  // The only message is the rotation's unchoke. Moving the peer from the optimistic slot to a
  // regular one sends nothing more.
  EXPECT_EQ(sender_.sent, (std::vector<std::pair<char, size_t>>{{'U', only}}));
}

TEST_F(ChokerTest, RotationWithNobodyInterestedChangesNothing) {
  add(10, 0, false);
  add(20, 0, false);
  state_.optimistic_counter = 25;
  choker().optimistic_rotation();
  EXPECT_TRUE(sender_.sent.empty());
  EXPECT_TRUE(optimistic_set().empty());
  // With no interested peer nothing is drawn or sent, yet the counter is still reset from 25 to 0.
  EXPECT_EQ(state_.optimistic_counter, 0);
}

TEST_F(ChokerTest, ChokeAllChokesEveryoneAndClearsTheOptimisticMark) {
  const size_t a = add(10), b = add(20), c = add(30);
  unchoked(a);
  unchoked(c, true);
  choker().choke_all();
  EXPECT_TRUE(unchoked_set().empty());
  EXPECT_TRUE(optimistic_set().empty());
  // Chokes go only to peers that were unchoked, a and then c, in index order. b was already choked
  // and gets no message.
  EXPECT_EQ(sender_.sent, (std::vector<std::pair<char, size_t>>{{'C', a}, {'C', c}}));
  EXPECT_TRUE(peers_[b].am_choking);
}

}  // namespace
}  // namespace cx
