// The per-torrent peer records: find or add, the cap with eviction, stable
// indexes, references, pruning.
#include "engine/peer_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cx {
namespace {

constexpr int64_t kNow = 1'700'000'000;
constexpr uint32_t kNet = 0x0A000000;  // 10.0.0.0

PeerAddress v4(uint32_t ip) { return PeerAddress::from_v4(ip); }

PeerMention at(uint32_t ip, int32_t port = 6881) {
  PeerMention m;
  m.address = v4(ip);
  m.port = port;
  return m;
}

PeerMention named(std::string_view name, int32_t port = 6881) {
  PeerMention m;
  m.host_name = name;
  m.port = port;
  return m;
}

// Stands in for a connection: the store only keeps the pointer.
PeerConnection* fake_connection(uintptr_t n) { return reinterpret_cast<PeerConnection*>(n * 64); }

TEST(PeerRecords, NewRecordHoldsWhatTheMentionTold) {
  PeerRecordStore store;
  std::array<uint8_t, 20> id;
  id.fill(0x41);
  PeerMention m = at(0x0A000001, 51413);
  m.peer_id = id;
  const int32_t i = store.find_or_add(m, kNow);
  ASSERT_NE(i, kNoPeerRecord);
  const PeerRecord& r = *store.get(i);
  EXPECT_EQ(r.address(), v4(0x0A000001));
  EXPECT_EQ(r.port, 51413);
  EXPECT_TRUE(r.peer_id_known);
  EXPECT_EQ(r.peer_id, id);
  EXPECT_EQ(r.last_seen, kNow);
  EXPECT_EQ(r.last_attempt, 0);
  EXPECT_EQ(r.failures, 0);
  EXPECT_EQ(r.hash_fails, 0);
  EXPECT_EQ(r.country, -1);
  EXPECT_EQ(r.references(), 0u);
  EXPECT_EQ(r.name_state(), PeerNameState::kNoneYet);
  EXPECT_FALSE(r.never_connect);

  // A peer that connected to us has no known port.
  PeerMention incoming;
  incoming.address = v4(0x0A000002);
  const int32_t j = store.find_or_add(incoming, kNow);
  EXPECT_EQ(store.get(j)->port, kPortUnknown);
  EXPECT_FALSE(store.get(j)->peer_id_known);
  EXPECT_EQ(store.live_count(), 2u);
}

TEST(PeerRecords, MentioningAKnownPeerRefreshesItsRecord) {
  PeerRecordStore store;
  const int32_t i = store.find_or_add(at(0x0A000001, 1000), kNow);
  ASSERT_NE(i, kNoPeerRecord);

  // A new port is taken and the record kept.
  EXPECT_EQ(store.find_or_add(at(0x0A000001, 2000), kNow + 5), i);
  EXPECT_EQ(store.get(i)->port, 2000);
  EXPECT_EQ(store.get(i)->last_seen, kNow + 5);
  // No port (an incoming connection) leaves the known one alone.
  PeerMention incoming;
  incoming.address = v4(0x0A000001);
  std::array<uint8_t, 20> id{};
  id[0] = 7;
  incoming.peer_id = id;
  EXPECT_EQ(store.find_or_add(incoming, kNow + 9), i);
  EXPECT_EQ(store.get(i)->port, 2000);
  EXPECT_TRUE(store.get(i)->peer_id_known);
  EXPECT_EQ(store.get(i)->peer_id, id);
  EXPECT_EQ(store.live_count(), 1u);

  // Each mention takes three off a failure count above 2.
  struct {
    uint16_t before, after;
  } cases[] = {{0, 0}, {2, 2}, {3, 0}, {5, 2}, {8, 5}, {11, 8}};
  for (const auto& c : cases) {
    store.get(i)->failures = c.before;
    store.find_or_add(at(0x0A000001), kNow);
    EXPECT_EQ(store.get(i)->failures, c.after) << c.before;
  }
}

TEST(PeerRecords, HostNamesMatchWithoutRegardToCaseButNameStatesNever) {
  PeerRecordStore store;
  const int32_t given = store.find_or_add(named("Peer.Example.NET"), kNow);
  ASSERT_NE(given, kNoPeerRecord);
  EXPECT_EQ(store.get(given)->name_state(), PeerNameState::kGiven);
  EXPECT_TRUE(store.get(given)->address().empty());
  EXPECT_EQ(store.find_or_add(named("peer.example.net", 7000), kNow), given);
  EXPECT_EQ(store.get(given)->port, 7000);

  // A looked-up name is a name too.
  const int32_t addressed = store.find_or_add(at(0x0A000009), kNow);
  store.set_looked_up_name(addressed, PeerNameState::kLookedUp, "host9.example.org");
  EXPECT_EQ(store.find_or_add(named("HOST9.example.org"), kNow), addressed);

  // A record whose lookup is pending or failed has no name to match.
  const int32_t pending = store.find_or_add(at(0x0A00000A), kNow);
  store.set_looked_up_name(pending, PeerNameState::kLookupRunning);
  const int32_t failed = store.find_or_add(at(0x0A00000B), kNow);
  store.set_looked_up_name(failed, PeerNameState::kLookupFailed);
  const int32_t fresh = store.find_or_add(named("somebody.example"), kNow);
  EXPECT_NE(fresh, pending);
  EXPECT_NE(fresh, failed);
  EXPECT_EQ(store.live_count(), 5u);

  // A lookup never replaces a name we were given, and a name that could
  // not be stored counts as a failed lookup.
  store.set_looked_up_name(given, PeerNameState::kLookedUp, "other.example");
  EXPECT_EQ(store.get(given)->host_name(), "Peer.Example.NET");
  store.set_looked_up_name(pending, PeerNameState::kLookedUp, std::string(300, 'a'));
  EXPECT_EQ(store.get(pending)->name_state(), PeerNameState::kLookupFailed);
  EXPECT_EQ(store.get(pending)->host_name(), "");
}

TEST(PeerRecords, UnusableMentionsFromOutsideAreRefused) {
  const std::string overlong(kMaxPeerHostName + 1, 'a');
  struct {
    const char* name;
    PeerMention mention;
  } cases[] = {
      {"port 0", at(0x0A000001, 0)},
      {"negative port", at(0x0A000001, -7)},
      {"port above 65535", at(0x0A000001, 65536)},
      {"this network", at(0x00010203)},
      {"multicast", at(0xE0000001)},
      {"broadcast", at(0xFFFFFFFF)},
      {"IPv6 multicast", {*PeerAddress::parse("ff02::1"), {}, 6881, std::nullopt}},
      {"no address, no name", {PeerAddress(), {}, 6881, std::nullopt}},
      {"overlong name", named(overlong)},
      {"name with a space", named("evil host")},
      {"name with a NUL", named(std::string_view("a\0b", 3))},
      {"name with a control byte", named("a\x7f" "b")},
  };
  PeerRecordStore store;
  for (const auto& c : cases) EXPECT_EQ(store.find_or_add(c.mention, kNow), kNoPeerRecord) << c.name;
  EXPECT_EQ(store.live_count(), 0u);
  EXPECT_EQ(store.size(), 0u);
  // The limits themselves are fine.
  EXPECT_NE(store.find_or_add(at(0x0A000001, 65535), kNow), kNoPeerRecord);
  EXPECT_NE(store.find_or_add(at(0x0A000002, 1), kNow), kNoPeerRecord);
  EXPECT_NE(store.find_or_add(named(std::string(kMaxPeerHostName, 'a')), kNow), kNoPeerRecord);
  EXPECT_NE(store.find_or_add({*PeerAddress::parse("2001:db8::1"), {}, 6881, std::nullopt}, kNow), kNoPeerRecord);
}

TEST(PeerRecords, FullStoreEvictsTheLeastRecentlySeenUnreferencedRecord) {
  PeerRecordStore store;
  std::vector<int32_t> index;
  for (uint32_t k = 0; k < kMaxPeerRecords; ++k) {
    index.push_back(store.find_or_add(at(0x0A000000 + k), kNow + k));
    ASSERT_NE(index.back(), kNoPeerRecord);
  }
  EXPECT_EQ(store.live_count(), kMaxPeerRecords);
  // The oldest is referenced (a partial piece holds its index), the next is
  // banned: the third oldest goes.
  store.add_ref(index[0]);
  store.get(index[1])->never_connect = true;
  const int32_t added = store.find_or_add(at(0x0B000000), kNow + 10'000);
  EXPECT_EQ(added, index[2]);
  EXPECT_EQ(store.live_count(), kMaxPeerRecords);
  EXPECT_EQ(store.size(), kMaxPeerRecords);
  EXPECT_EQ(store.find(v4(0x0A000002)), kNoPeerRecord);
  EXPECT_EQ(store.find(v4(0x0B000000)), added);
  EXPECT_EQ(store.find(v4(0x0A000000)), index[0]);
  EXPECT_EQ(store.find(v4(0x0A000001)), index[1]);

  // A flood of new addresses never pushes out what is referenced or banned
  // while anything else can go.
  for (uint32_t k = 0; k < 2 * kMaxPeerRecords; ++k) store.find_or_add(at(0x0C000000 + k), kNow + 20'000 + k);
  EXPECT_EQ(store.size(), kMaxPeerRecords);
  EXPECT_EQ(store.get(index[0])->address(), v4(0x0A000000));
  EXPECT_TRUE(store.get(index[1])->never_connect);
  EXPECT_EQ(store.get(index[1])->address(), v4(0x0A000001));
}

TEST(PeerRecords, FullStoreOfReferencedRecordsRefusesNewPeers) {
  PeerRecordStore store(3);
  for (uint32_t k = 1; k <= 3; ++k) store.add_ref(store.find_or_add(at(kNet + k), kNow));
  EXPECT_EQ(store.find_or_add(at(0x0B000001), kNow), kNoPeerRecord);
  // Known peers are still found and refreshed.
  EXPECT_EQ(store.find_or_add(at(kNet + 2, 99), kNow + 1), store.find(v4(kNet + 2)));
  EXPECT_EQ(store.get(store.find(v4(kNet + 2)))->port, 99);
  // Once one is released it may go for a newcomer; a banned record goes
  // when nothing else can.
  store.release(store.find(v4(kNet + 3)));
  store.get(store.find(v4(kNet + 3)))->never_connect = true;
  EXPECT_NE(store.find_or_add(at(0x0B000001), kNow), kNoPeerRecord);
  EXPECT_EQ(store.find(v4(kNet + 3)), kNoPeerRecord);
}

TEST(PeerRecords, IndexesStayPutWhenOtherRecordsGo) {
  PeerRecordStore store;
  const int32_t a = store.find_or_add(at(kNet + 1), kNow);
  const int32_t b = store.find_or_add(at(kNet + 2), kNow - 4000);
  const int32_t c = store.find_or_add(at(kNet + 3), kNow);
  const PeerRecord* c_record = store.get(c);

  EXPECT_EQ(store.prune(kNow), 1u);
  EXPECT_EQ(store.get(b), nullptr);
  EXPECT_EQ(store.find(v4(kNet + 2)), kNoPeerRecord);
  EXPECT_EQ(store.get(a)->address(), v4(kNet + 1));
  EXPECT_EQ(store.get(c)->address(), v4(kNet + 3));
  EXPECT_EQ(store.get(c), c_record);
  // Code that checks an index against size() and indexes finds a blank,
  // harmless record in the freed slot.
  ASSERT_LT(static_cast<size_t>(b), store.size());
  EXPECT_FALSE(store[static_cast<size_t>(b)].in_use());
  EXPECT_TRUE(store[static_cast<size_t>(b)].address().empty());

  // The slot is reused, and the store does not grow.
  const int32_t d = store.find_or_add(at(kNet + 4), kNow);
  EXPECT_EQ(d, b);
  EXPECT_EQ(store.size(), 3u);
  for (int32_t i : {-1, 3, 1000}) EXPECT_EQ(store.get(i), nullptr) << i;
}

TEST(PeerRecords, PruneForgetsOldUnreferencedRecords) {
  PeerRecordStore store;
  const int32_t exactly_an_hour = store.find_or_add(at(kNet + 1), kNow - kPeerRecordMaxAge);
  const int32_t older = store.find_or_add(at(kNet + 2), kNow - kPeerRecordMaxAge - 1);
  const int32_t old_but_contributed = store.find_or_add(at(kNet + 3), kNow - 10 * kPeerRecordMaxAge);
  const int32_t old_but_connected = store.find_or_add(at(kNet + 4), kNow - 10 * kPeerRecordMaxAge);
  store.add_ref(old_but_contributed);
  store.attach(old_but_connected, fake_connection(1));
  std::vector<PeerAddress> removed;
  store.set_removal_hook([&](int32_t, const PeerRecord& r) { removed.push_back(r.address()); });

  EXPECT_EQ(store.prune(kNow), 1u);
  EXPECT_EQ(removed, std::vector<PeerAddress>{v4(kNet + 2)});
  EXPECT_NE(store.get(exactly_an_hour), nullptr);
  EXPECT_EQ(store.get(older), nullptr);

  // Once nothing refers to them any more, they go too.
  store.release(old_but_contributed);
  store.detach(old_but_connected, kNow);
  EXPECT_EQ(store.prune(kNow), 2u);
  EXPECT_EQ(store.live_count(), 1u);
}

TEST(PeerRecords, ConnectionsCountAsReferences) {
  PeerRecordStore store;
  const int32_t i = store.find_or_add(at(kNet + 1), kNow);
  store.attach(i, fake_connection(1));
  store.attach(i, fake_connection(2));  // replaced, not counted twice
  EXPECT_EQ(store.get(i)->connection(), fake_connection(2));
  EXPECT_EQ(store.get(i)->references(), 1u);
  store.add_ref(i);
  store.detach(i, kNow + 77);
  EXPECT_EQ(store.get(i)->connection(), nullptr);
  EXPECT_EQ(store.get(i)->references(), 1u);
  EXPECT_EQ(store.get(i)->last_attempt, kNow + 77);  // the back-off restarts at the disconnect
  store.detach(i, kNow + 99);  // nothing attached: nothing changes
  EXPECT_EQ(store.get(i)->last_attempt, kNow + 77);
  store.release(i);
  store.release(i);  // more releases than references stay at zero
  EXPECT_EQ(store.get(i)->references(), 0u);
}

TEST(PeerRecords, BlamedIndexStillNamesThePeerAfterChurn) {
  // A partial piece keeps the contributor's index while the store churns
  // through evictions and pruning; the index must still reach that peer
  // when the piece fails its check.
  PeerRecordStore store(64);
  const int32_t contributor = store.find_or_add(at(0x0A0000FF), kNow);
  store.add_ref(contributor);
  for (uint32_t round = 0; round < 10; ++round) {
    for (uint32_t k = 0; k < 100; ++k) store.find_or_add(at(0x0B000000 + round * 100 + k), kNow + round);
    store.prune(kNow + kPeerRecordMaxAge + 5);
  }
  ASSERT_LT(static_cast<size_t>(contributor), store.size());
  PeerRecord& r = store[static_cast<size_t>(contributor)];
  EXPECT_EQ(r.address(), v4(0x0A0000FF));
  ++r.hash_fails;
  r.never_connect = true;
  EXPECT_EQ(store.get(store.find(v4(0x0A0000FF)))->hash_fails, 1);
}

TEST(PeerRecords, KnownSeedsAndOthers) {
  PeerRecordStore store;
  for (uint32_t k = 1; k <= 5; ++k) store.get(store.find_or_add(at(kNet + k), kNow))->is_seed = k <= 2;
  const KnownPeerCounts counts = store.known_counts();
  EXPECT_EQ(counts.seeds, 2u);
  EXPECT_EQ(counts.others, 3u);
}

}  // namespace
}  // namespace cx
