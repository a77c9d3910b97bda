// Choosing which peer records to dial each second, hurrying a tracker when
// peers run short, and the minute's idle-peer decision.
#include "engine/peer_records_upkeep.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <vector>

#include "foundation/random.h"

namespace cx {
namespace {

constexpr int64_t kNow = 1'700'000'000;

class PeerRecordTopUp : public ::testing::Test {
 protected:
  // A fixed seed makes every drawn jitter and choice repeat from run to run.
  void SetUp() override { rng_.init_genrand(0xD1A1); }

  RandomDraw draw() {
    return [this] { return rng_.next(); };
  }

  // `count` dialable records, 10.n.0.k, seen just now.
  static void fill(PeerRecordStore& store, uint32_t count, uint32_t net = 1) {
    for (uint32_t k = 1; k <= count; ++k) {
      PeerMention m;
      // Records are 10.net.0.k with k counting from 1, so stores filled with different nets never
      // share an address; all use port 6881 so they can be dialled.
      m.address = PeerAddress::from_v4(0x0A000000 | net << 16 | k);
      m.port = 6881;
      ASSERT_NE(store.find_or_add(m, kNow), kNoPeerRecord);
    }
  }

  Mt19937 rng_;
};

// Read from these cases: the wait after the last attempt grows with the failure count (30 s at
// none, 60 at three, 120 at five, 360 at seven), plus the record's jitter in seconds, with the
// boundary included; seven failures and jitter 31 need 391 s. From eight failures on, no wait is
// enough.
TEST(PeerRecordDial, BackOffByFailureCount) {
  struct {
    uint16_t failures;
    uint8_t jitter;
    int64_t since_attempt;
    bool dialable;
  } cases[] = {
      {0, 0, 29, false}, {0, 0, 30, true},    {3, 5, 64, false},  {3, 5, 65, true},
      {5, 0, 119, false}, {5, 0, 120, true},  {7, 31, 390, false}, {7, 31, 391, true},
      {8, 0, 1'000'000, false}, {200, 0, 1'000'000, false},
  };
  for (const auto& c : cases) {
    PeerRecordStore store;
    PeerMention m;
    m.address = PeerAddress::from_v4(0x0A000001);
    m.port = 6881;
    PeerRecord& r = *store.get(store.find_or_add(m, kNow));
    r.failures = c.failures;
    r.jitter = c.jitter;
    r.last_attempt = kNow - c.since_attempt;
    EXPECT_EQ(is_dial_candidate(r, false, kNow), c.dialable) << c.failures << " " << c.since_attempt;
  }
}

// A record is skipped when the torrent is complete and it is a seed, when it is banned, while a
// connection is attached, within the back-off that a detach restarts, and when its port is
// unknown.
TEST(PeerRecordDial, WhoIsNeverDialled) {
  PeerRecordStore store;
  PeerMention m;
  m.address = PeerAddress::from_v4(0x0A000001);
  m.port = 6881;
  const int32_t i = store.find_or_add(m, kNow);
  PeerRecord& r = *store.get(i);
  const int64_t later = kNow + 1000;
  EXPECT_TRUE(is_dial_candidate(r, false, later));

  r.is_seed = true;
  EXPECT_TRUE(is_dial_candidate(r, false, later));
  EXPECT_FALSE(is_dial_candidate(r, true, later));  // a seed has nothing for a complete torrent
  r.is_seed = false;

  r.never_connect = true;
  EXPECT_FALSE(is_dial_candidate(r, false, later));
  r.never_connect = false;

  store.attach(i, reinterpret_cast<PeerConnection*>(uintptr_t{64}));
  EXPECT_FALSE(is_dial_candidate(r, false, later));
  store.detach(i, later);
  EXPECT_FALSE(is_dial_candidate(r, false, later));  // the disconnect restarted the back-off
  EXPECT_TRUE(is_dial_candidate(r, false, later + 30));

  PeerMention incoming;
  incoming.address = PeerAddress::from_v4(0x0A000002);
  EXPECT_FALSE(is_dial_candidate(*store.get(store.find_or_add(incoming, kNow)), false, later));
}

// Each dial of the only record adds one failure and stamps the attempt time; steps of 1000 s keep
// the back-off from blocking before the eighth dial.
TEST_F(PeerRecordTopUp, EighthFailureStopsDialsUntilATrackerMentionsThePeer) {
  PeerRecordStore store;
  fill(store, 1);
  int64_t now = kNow;
  for (int attempt = 1; attempt <= 8; ++attempt) {
    now += 1000;
    const auto visit = top_up_torrent(store, false, 0, 8, 50, {}, now, draw());
    ASSERT_TRUE(visit);
    ASSERT_EQ(visit->dial.size(), 1u) << attempt;
    EXPECT_EQ(store[0].failures, attempt);
  }
  now += 100'000;
  EXPECT_TRUE(top_up_torrent(store, false, 0, 8, 50, {}, now, draw())->dial.empty());

  PeerMention again;
  again.address = PeerAddress::from_v4(0x0A010001);
  again.port = 6881;
  // A tracker mention of the same address takes three failures off, 8 to 5, and the last attempt
  // is long past, so the record is dialled again at once.
  store.find_or_add(again, now);
  EXPECT_EQ(store[0].failures, 5);
  EXPECT_EQ(top_up_torrent(store, false, 0, 8, 50, {}, now, draw())->dial.size(), 1u);
}

TEST_F(PeerRecordTopUp, OneTorrentDialsTwiceItsFreePlacesBelowThreeQuarters) {
  PeerRecordStore store;
  fill(store, 40);
  const int64_t now = kNow + 100;
  // 50 per torrent: three quarters is 37; 30 connected leaves 2 x 7.
  const auto visit = top_up_torrent(store, false, 30, 100, 50, {}, now, draw());
  ASSERT_TRUE(visit);
  // Three quarters of the per-torrent limit of 50 is 37; 37 − 30 connected leaves 7 free places,
  // doubled to 14, which is below the global room of 100.
  EXPECT_EQ(visit->dial.size(), 14u);
  // room_left is what remains of that budget, min(100, 14) − 14 = 0, not of the global room.
  EXPECT_EQ(visit->room_left, 0);
  const std::set<int32_t> distinct(visit->dial.begin(), visit->dial.end());
  EXPECT_EQ(distinct.size(), 14u);
  std::set<uint8_t> jitters;
  for (int32_t i : visit->dial) {
    const PeerRecord& r = store[static_cast<size_t>(i)];
    EXPECT_EQ(r.failures, 1);
    EXPECT_EQ(r.last_attempt, now);
    EXPECT_LT(r.jitter, kDialJitterRange);
    jitters.insert(r.jitter);
  }
  EXPECT_GT(jitters.size(), 1u);  // drawn anew for each
  int untouched = 0;
  store.for_each([&](int32_t i, const PeerRecord& r) {
    if (!distinct.count(i) && r.failures == 0 && r.last_attempt == 0) ++untouched;
  });
  EXPECT_EQ(untouched, 26);

  // The global room is the tighter limit here.
  EXPECT_EQ(top_up_torrent(store, false, 30, 3, 50, {}, now, draw())->dial.size(), 3u);
  // At three quarters, or without global room, nothing at all.
  EXPECT_FALSE(top_up_torrent(store, false, 37, 100, 50, {}, now, draw()));
  // With nothing to do, the visit is absent rather than empty; zero or negative global room counts
  // as none.
  EXPECT_FALSE(top_up_torrent(store, false, 0, 0, 50, {}, now, draw()));
  EXPECT_FALSE(top_up_torrent(store, false, 0, -3, 50, {}, now, draw()));
}

// Blocked records take no place from the budget (10 − 2 dials leaves 8) and get no failure or
// attempt time stamped.
TEST_F(PeerRecordTopUp, BlockedAddressesUseNoRoomAndKeepTheirBackOff) {
  PeerRecordStore store;
  fill(store, 5);
  const AddressBlocked blocked = [](const PeerAddress& a) { return (a.v4() & 0xFF) <= 3; };
  const auto visit = top_up_torrent(store, false, 0, 10, 50, blocked, kNow + 100, draw());
  ASSERT_TRUE(visit);
  EXPECT_EQ(visit->dial.size(), 2u);
  EXPECT_EQ(visit->room_left, 8);
  store.for_each([&](int32_t, const PeerRecord& r) {
    if (blocked(r.address())) {
      EXPECT_EQ(r.failures, 0);
      EXPECT_EQ(r.last_attempt, 0);
    }
  });
}

TEST_F(PeerRecordTopUp, NoGlobalRoomStopsTheVisitWhereItRanOut) {
  PeerRecordStore a, b, c;
  fill(a, 20, 1);
  fill(b, 20, 2);
  fill(c, 20, 3);
  std::vector<TopUpTorrent> torrents = {
      {&a, false, false, 0},  // stopped or paused: takes no part
      {&b, true, false, 0},
      {&c, true, false, 0},
  };
  ConnectionTopUp top_up;
  // By default 8 half-open connections are allowed; the pair passed to second() is the current
  // half-open count, then the connection count.
  ConnectionLimits limits;  // 8 half-open
  const int64_t now = kNow + 100;

  // Every half-open place taken: nobody dials; the first running torrent
  // is where the next second starts.
  EXPECT_TRUE(top_up.second(torrents, {8, 8}, limits, {}, now, draw()).empty());
  // next_start is where the next second's visits begin; with no room it moves to the first running
  // torrent, skipping the stopped one at 0.
  EXPECT_EQ(top_up.next_start(), 1u);

  // Three places: b takes them, c finds none and goes first next time.
  std::vector<TopUpVisit> visits = top_up.second(torrents, {5, 5}, limits, {}, now, draw());
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].torrent, 1u);
  EXPECT_EQ(visits[0].dial.size(), 3u);
  EXPECT_EQ(top_up.next_start(), 2u);

  visits = top_up.second(torrents, {0, 0}, limits, {}, now, draw());
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].torrent, 2u);
  // Starting at c, its 8 dials use every half-open place, so b is not visited.
  EXPECT_EQ(visits[0].dial.size(), 8u);
  // c's dials filled the half-open places, so b goes first next time.
  EXPECT_EQ(top_up.next_start(), 1u);

  // With room for everyone the start stays put.
  limits.max_half_open = 1000;
  limits.conns_globally = 1000;
  visits = top_up.second(torrents, {0, 0}, limits, {}, now + 1000, draw());
  ASSERT_EQ(visits.size(), 2u);
  EXPECT_EQ(visits[0].torrent, 1u);
  EXPECT_EQ(top_up.next_start(), 1u);
}

TEST_F(PeerRecordTopUp, GlobalConnectionCapLimitsLikeHalfOpen) {
  PeerRecordStore a;
  fill(a, 20);
  std::vector<TopUpTorrent> torrents = {{&a, true, false, 0}};
  ConnectionTopUp top_up;
  ConnectionLimits limits;
  limits.conns_globally = 200;
  const std::vector<TopUpVisit> visits = top_up.second(torrents, {0, 198}, limits, {}, kNow + 100, draw());
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].dial.size(), 2u);
}

// Even with empty stores each visit is reported, so the counts show how often each torrent gets a
// turn: every second for the download, and about half the seconds for the complete one.
TEST_F(PeerRecordTopUp, CompleteTorrentGetsEveryOtherChance) {
  PeerRecordStore seed, download;
  std::vector<TopUpTorrent> torrents = {{&seed, true, true, 0}, {&download, true, false, 0}};
  ConnectionTopUp top_up;
  ConnectionLimits limits;
  int seed_visits = 0, download_visits = 0;
  constexpr int kSeconds = 1000;
  for (int s = 0; s < kSeconds; ++s) {
    for (const TopUpVisit& v : top_up.second(torrents, {0, 0}, limits, {}, kNow + s, draw())) {
      ++(v.torrent == 0 ? seed_visits : download_visits);
    }
  }
  EXPECT_EQ(download_visits, kSeconds);
  EXPECT_NEAR(seed_visits, kSeconds / 2, kSeconds / 10);
}

// Per these cases, a tier is hurried only with at least two units of room, trackers present, no
// request in flight, many peers in the last reply and at least 20 s since the announce, and then
// only if the first draw wins: with two units, 31 wins and 32 loses, while with five units 0x1400
// still wins.
TEST(PeerRecordDial, TrackerIsHurriedOnlyWhenPeersRunShort) {
  TierHurryFacts ready;
  ready.last_reply_brought_many_peers = true;
  ready.seconds_since_announce = 20;
  struct Case {
    const char* name;
    int room_left;
    bool has_trackers;
    TierHurryFacts tier;
    std::vector<uint32_t> draws;
    std::optional<uint32_t> interval;
  } cases[] = {
      {"hurried", 2, true, ready, {31, 5}, 50},
      {"hurried at once", 5, true, ready, {0x1400, 8}, 0},
      {"the odds say no", 2, true, ready, {32, 5}, std::nullopt},
      {"one unit of room left", 1, true, ready, {0, 5}, std::nullopt},
      {"no trackers", 2, false, ready, {0, 5}, std::nullopt},
      {"request in flight", 2, true, {true, true, 20}, {0, 5}, std::nullopt},
      {"last reply brought few peers", 2, true, {false, false, 20}, {0, 5}, std::nullopt},
      {"announced 19 s ago", 2, true, {false, true, 19}, {0, 5}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::deque<uint32_t> draws(c.draws.begin(), c.draws.end());
    // Hands out the case's values in order, so each case fixes what the odds check and the
    // interval see.
    const RandomDraw draw = [&] {
      const uint32_t v = draws.front();
      draws.pop_front();
      return v;
    };
    EXPECT_EQ(hurried_tier_interval(c.room_left, c.has_trackers, c.tier, draw), c.interval) << c.name;
  }
}

// From these cases: the idle check never runs when switched off or super-seeding; otherwise it
// runs with 37 records against a limit of 50 even at 500 connections, and with fewer records only
// while connections stay within the global cap of 200.
TEST(PeerRecordMinute, IdlePeersAreDroppedOnlyWhenPlacesAreWanted) {
  struct {
    const char* name;
    bool enabled;
    size_t records;
    int peer_connections;
    bool super_seeding;
    bool runs;
  } cases[] = {
      {"many records", true, 37, 500, false, true},
      {"few records, global connections within the cap", true, 10, 200, false, true},
      {"few records, over the global cap", true, 36, 201, false, false},
      {"switched off", false, 100, 10, false, false},
      {"super-seeding", true, 100, 10, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_disconnect_inactive(c.enabled, c.records, 50, c.peer_connections, 200, c.super_seeding), c.runs)
        << c.name;
  }
  // A peer counts as idle once the larger of 300 s and the given timeout has passed, boundary
  // included.
  EXPECT_FALSE(is_inactive_peer(kNow - 299, kNow, 60));  // never under 300 s
  EXPECT_TRUE(is_inactive_peer(kNow - 300, kNow, 60));
  EXPECT_FALSE(is_inactive_peer(kNow - 599, kNow, 600));
  EXPECT_TRUE(is_inactive_peer(kNow - 600, kNow, 600));
}

}  // namespace
}  // namespace cx
