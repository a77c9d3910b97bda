// The per-second host-name and country lookups of a peer, against a resolver
// answering from a table: nothing here reaches the network.
#include "engine/country_lookup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "engine/country_table.h"
#include "engine/peer_address.h"
#include "engine/peer_records.h"
#include "net/resolver.h"
#include "net/resolver_fake_lookup.h"
#include "platform/clock.h"

namespace cx {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Packs four octets most significant first, so ip(81, 2, 69, 160) is 81<<24 | 2<<16 | 69<<8 | 160,
// the form every address in these tests takes.
constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

constexpr uint32_t kPeer = ip(81, 2, 69, 160);
constexpr std::string_view kZone = "cc.zone.example";
// The name the zone is expected to be asked for kPeer: its four octets in reverse order, then
// kZone, as country_query_name builds it.
const std::string kQuery = "160.69.2.81.cc.zone.example";

// Registers a peer through a mention with a fixed port and returns its slot index, or
// kNoPeerRecord when the store refuses it; a non-empty host_name makes the peer one given by name.
int32_t add_peer(PeerRecordStore& peers, uint32_t address, std::string_view host_name = {}) {
  PeerMention m;
  m.address = PeerAddress::from_v4(address);
  m.host_name = host_name;
  m.port = 6881;
  return peers.find_or_add(m, 1'600'000'000);
}

// Each test gets its own table-backed name lookup, clock, resolver and store, with kPeer already
// added and its index kept.
class PeerLookupTest : public ::testing::Test {
 protected:
  // The peer is added in a member initialiser, so SetUp only checks that it got a slot before any
  // test reads record().
  void SetUp() override { ASSERT_NE(index, kNoPeerRecord); }

  // One second of the connection, then everything the resolver can do.
  void second() {
    // Step first, then drain: run_one performs queued lookups one at a time until none is left,
    // and only deliver_results hands the answers to records, so a step only sees answers from
    // earlier seconds.
    peer_lookup_step(peers, index, settings, resolver, kZone);
    while (resolver.run_one()) {
    }
    resolver.deliver_results();
  }
  // Reads through the store on each call instead of keeping a reference to the record.
  const PeerRecord& record() const { return peers[static_cast<size_t>(index)]; }

  FakeNameLookup names;
  FakeClock clock;
  Resolver resolver{names, clock};
  PeerRecordStore peers;
  int32_t index = add_peer(peers, kPeer);
  // Both lookups on; the first field is the peer-name setting and the second the country setting,
  // as {false, true} in SettingsOffMeansNoLookups starts no reverse lookup.
  PeerLookupSettings settings{true, true};
  // The built-in table, used here only to turn country codes into the flag indexes expected.
  CountryTable table;
};

TEST_F(PeerLookupTest, NameWithCountryEndingNeedsNoCountryQuery) {
  // The reverse answer ends in the two-letter label "de".
  names.add_address(kPeer, "p5102.dip.example.de");
  second();
  EXPECT_EQ(record().name_state(), PeerNameState::kLookedUp);
  EXPECT_EQ(record().host_name(), "p5102.dip.example.de");
  EXPECT_EQ(record().country, kPeerCountryNotLookedUp);  // the name arrived after this second's step
  // The next step finds the name and takes the country from its ending, marking it
  // kPeerCountryFromHostName rather than storing a number.
  second();
  EXPECT_EQ(record().country, kPeerCountryFromHostName);
  second();
  // Three seconds, one call: the reverse lookup is not repeated, and a country ending means the
  // zone is not asked.
  EXPECT_THAT(names.calls(), ElementsAre(FakeNameLookup::reverse_call_text(kPeer)));
  EXPECT_EQ(peer_flag_index(table, record(), settings), table.index_of_code("DE"));
}

TEST_F(PeerLookupTest, DotComNameAsksTheZoneAndShowsThatCountry) {
  names.add_address(kPeer, "cable-81-2-69-160.isp.COM");
  names.add_name(kQuery, {ip(127, 0, 3, 72)});
  second();
  second();
  // 840 is the number the built-in table keys to "US".
  EXPECT_EQ(record().country, 840);
  EXPECT_THAT(names.calls(), ElementsAre(FakeNameLookup::reverse_call_text(kPeer), kQuery));
  EXPECT_EQ(peer_flag_index(table, record(), settings), table.index_of_code("US"));
  // Without the country setting the flag comes from the name: .com says "no country".
  settings.resolve_country = false;
  // "00" is the table's entry for a name that gives no country.
  EXPECT_EQ(peer_flag_index(table, record(), settings), table.index_of_code("00"));
  settings.resolve_peer_names = false;
  // With neither setting on there is no flag at all.
  EXPECT_EQ(peer_flag_index(table, record(), settings), -1);
}

TEST_F(PeerLookupTest, WithoutAHostNameTheZoneIsAskedAndItsFailureKept) {
  second();  // the reverse lookup fails
  EXPECT_EQ(record().name_state(), PeerNameState::kLookupFailed);
  // Stepping by hand shows the state between queueing and answering: the record is marked running
  // as soon as the zone query is queued.
  peer_lookup_step(peers, index, settings, resolver, kZone);
  EXPECT_EQ(record().country, kPeerCountryLookupRunning);
  while (resolver.run_one()) {
  }
  resolver.deliver_results();
  // A failed answer gets a state of its own, which later steps treat as done.
  EXPECT_EQ(record().country, kPeerCountryLookupFailed);
  second();
  second();
  EXPECT_EQ(names.calls().size(), 2u);  // one reverse lookup, one query: never repeated
  // A failed country and a failed name leave the peer without a flag.
  EXPECT_EQ(peer_flag_index(table, record(), settings), -1);
}

TEST_F(PeerLookupTest, CountryQueryWaitsForTheReverseLookup) {
  peer_lookup_step(peers, index, settings, resolver, kZone);
  // The zone is asked only after the name lookup ends, since a country ending makes the query
  // needless; a second step while it runs queues nothing more.
  EXPECT_EQ(record().name_state(), PeerNameState::kLookupRunning);
  peer_lookup_step(peers, index, settings, resolver, kZone);
  EXPECT_EQ(record().country, kPeerCountryNotLookedUp);
  EXPECT_EQ(resolver.queued(), 1u);
}

TEST_F(PeerLookupTest, SettingsOffMeansNoLookups) {
  // Country off: only the reverse lookup runs and the country stays not looked up.
  settings.resolve_country = false;
  second();
  second();
  EXPECT_EQ(record().country, kPeerCountryNotLookedUp);
  EXPECT_EQ(names.calls().size(), 1u);  // the reverse lookup only

  const int32_t other = add_peer(peers, ip(81, 2, 69, 161));
  // Names off, country on: nothing is queued, because the zone query waits for a reverse lookup
  // that never starts.
  peer_lookup_step(peers, other, PeerLookupSettings{false, true}, resolver, kZone);
  EXPECT_EQ(peers[static_cast<size_t>(other)].name_state(), PeerNameState::kNoneYet);
  EXPECT_EQ(resolver.queued(), 0u);
}

TEST_F(PeerLookupTest, PeerGivenByNameKeepsItAndTakesTheCountryFromIt) {
  // The name from the mention is kept as given, and its .se ending gives the country in the same
  // step with nothing queued.
  const int32_t given = add_peer(peers, ip(81, 2, 69, 170), "seedbox.example.se");
  ASSERT_NE(given, kNoPeerRecord);
  peer_lookup_step(peers, given, settings, resolver, kZone);
  const PeerRecord& r = peers[static_cast<size_t>(given)];
  EXPECT_EQ(r.name_state(), PeerNameState::kGiven);
  EXPECT_EQ(r.country, kPeerCountryFromHostName);
  EXPECT_EQ(resolver.queued(), 0u);
  EXPECT_EQ(peer_flag_index(table, r, settings), table.index_of_code("SE"));

  // Known only by name: nothing to look up.
  const int32_t by_name = add_peer(peers, 0, "peer.example.org");
  ASSERT_NE(by_name, kNoPeerRecord);
  peer_lookup_step(peers, by_name, settings, resolver, kZone);
  // Address 0 with only a name: there is no address to reverse or to send to the zone, so nothing
  // is looked up.
  EXPECT_EQ(peers[static_cast<size_t>(by_name)].country, kPeerCountryNotLookedUp);
  EXPECT_EQ(resolver.queued(), 0u);
}

TEST_F(PeerLookupTest, PeerLookupsQueueBehindConnectionLookups) {
  // The tracker lookup is queued after the peer's reverse lookup, yet the first run_one performs
  // it: lookups made for connections go ahead of peer lookups.
  names.add_name("tracker.example", {ip(192, 0, 2, 1)});
  peer_lookup_step(peers, index, settings, resolver, kZone);
  resolver.resolve("tracker.example", 0, nullptr, 0, [](const LookupResult&) {});
  resolver.run_one();
  EXPECT_THAT(names.calls(), ElementsAre("tracker.example"));
}

TEST_F(PeerLookupTest, RemovedRecordsGetNoAnswers) {
  names.add_address(kPeer, "host.example.de");
  // A store of one slot, so adding a second peer reuses the first peer's slot.
  PeerRecordStore tiny(1);
  // The removal hook cancels the removed record's lookups; without it the answer still waiting
  // would be written into the slot's new occupant.
  tiny.set_removal_hook([this](int32_t, const PeerRecord& r) { cancel_peer_lookups(resolver, r); });
  const int32_t first = add_peer(tiny, kPeer);
  peer_lookup_step(tiny, first, settings, resolver, kZone);
  resolver.run_one();  // the answer waits for delivery
  // The only slot goes to another peer; the first one's answer must not land in it.
  const int32_t second_peer = add_peer(tiny, ip(81, 2, 69, 200));
  // Same index: the slot was reused.
  ASSERT_EQ(second_peer, first);
  // Delivery after the cancel must leave the new occupant untouched.
  resolver.deliver_results();
  EXPECT_EQ(tiny[static_cast<size_t>(second_peer)].name_state(), PeerNameState::kNoneYet);
  EXPECT_EQ(tiny[static_cast<size_t>(second_peer)].host_name(), "");
}

TEST_F(PeerLookupTest, CancellingAStoreSilencesAllItsRecords) {
  names.add_address(kPeer, "host.example.de");
  peer_lookup_step(peers, index, settings, resolver, kZone);
  resolver.run_one();
  // Cancels the lookups of every record in the store at once.
  cancel_peer_lookups(resolver, peers);
  resolver.deliver_results();
  // The cancelled answer never arrives, and cancelling does not reset the state, so the record
  // stays marked running.
  EXPECT_EQ(record().name_state(), PeerNameState::kLookupRunning);
}

TEST(PeerCountryQuery, NonPublicAddressesAreNeverSentToTheZone) {
  FakeNameLookup names;
  FakeClock clock;
  Resolver resolver(names, clock);
  PeerRecordStore peers;
  // Private, loopback, shared, link-local and benchmark-range addresses; each has its name marked
  // failed so the step goes straight to the country query.
  for (uint32_t address : {ip(10, 1, 2, 3), ip(192, 168, 1, 20), ip(127, 0, 0, 1), ip(100, 64, 0, 9),
                           ip(169, 254, 3, 3), ip(172, 20, 0, 1), ip(198, 18, 0, 1)}) {
    const int32_t i = add_peer(peers, address);
    ASSERT_NE(i, kNoPeerRecord) << address;
    peers.set_looked_up_name(i, PeerNameState::kLookupFailed);
    peer_lookup_step(peers, i, PeerLookupSettings{true, true}, resolver, kZone);
    // A non-public address fails the country at once without queueing a query.
    EXPECT_EQ(peers[static_cast<size_t>(i)].country, kPeerCountryLookupFailed) << address;
  }
  EXPECT_EQ(resolver.queued(), 0u);
  // This-network, multicast, reserved and broadcast addresses are not public unicast either.
  for (uint32_t address : {ip(0, 1, 2, 3), ip(224, 0, 0, 251), ip(240, 0, 0, 1), ip(255, 255, 255, 255)}) {
    EXPECT_FALSE(is_public_unicast(address)) << address;
  }
  EXPECT_TRUE(is_public_unicast(ip(81, 2, 69, 160)));
  EXPECT_TRUE(is_public_unicast(ip(172, 32, 0, 1)));
  EXPECT_TRUE(is_public_unicast(ip(100, 128, 0, 1)));
}

TEST(PeerCountryQuery, QueryNameIsTheReversedOctetsThenAPlainZone) {
  EXPECT_EQ(country_query_name(ip(10, 1, 2, 3), "zz.zone.example"), "3.2.1.10.zz.zone.example");
  EXPECT_EQ(country_query_name(ip(255, 0, 0, 7), kCountryLookupZone), "7.0.0.255." + std::string(kCountryLookupZone));
  // Empty zones, empty labels, leading or trailing dots, spaces, slashes, a zero byte, a newline
  // and non-ASCII bytes all give an empty name, meaning no query is sent.
  for (std::string_view bad : std::initializer_list<std::string_view>{"", "zone..example", ".zone", "zone.", "zone example", "zone/example",
                               std::string_view("a.b\0c", 5), "zone.example\n", "z\xC3\xA9.example"}) {
    EXPECT_EQ(country_query_name(ip(81, 2, 69, 160), bad), "") << bad;
  }
  // Longer than a DNS name may be, so refused.
  EXPECT_EQ(country_query_name(ip(81, 2, 69, 160), std::string(300, 'a')), "");
  // A 64-byte label, one byte over the DNS label limit.
  EXPECT_EQ(country_query_name(ip(81, 2, 69, 160), std::string(64, 'a') + ".example"), "");
}

TEST(PeerCountryQuery, AnswerCarriesTheNumberInItsLow12Bits) {
  // 3 * 256 + 72 = 840 and 1 * 256 + 20 = 276; 0xFFFF keeps only its low 12 bits, 0xFFF.
  EXPECT_EQ(country_number_of_answer(ip(127, 0, 3, 72)), 840);
  EXPECT_EQ(country_number_of_answer(ip(127, 0, 1, 20)), 276);
  EXPECT_EQ(country_number_of_answer(ip(127, 0, 0xFF, 0xFF)), 0xFFF);
}

}  // namespace
}  // namespace cx
