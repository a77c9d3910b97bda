// The host name and country of a connected peer, looked up in the
// background once a second per connection: first the reverse lookup of its
// address, then, where the name does not tell the country, a DNS query of
// the country-lookup zone, which answers a reversed IPv4 address with
// 127.0.x.y carrying the country's ISO 3166-1 numeric code in its low 12
// bits.
//
// That query hands the peer's address to whoever runs the zone, so it runs
// only when the user turned it on (peer.resolve_country, off by default),
// and never for addresses that are not on the public internet.
//
// The lookups are keyed on the peer record: whoever frees a record, or a
// whole store, must cancel them first (cancel_peer_lookups; the store's
// removal hook is the place).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/peer_records.h"

namespace cx {

class CountryTable;
class Resolver;

// The zone asked by the country lookup.
inline constexpr std::string_view kCountryLookupZone = "zz.countries.nerd.dk";

// PeerRecord::country below 0, besides kPeerCountryNotLookedUp.
inline constexpr int16_t kPeerCountryLookupRunning = -2;
inline constexpr int16_t kPeerCountryLookupFailed = -3;
inline constexpr int16_t kPeerCountryFromHostName = -4;

struct PeerLookupSettings {
  bool resolve_peer_names = true;  // resolve_peerips
  bool resolve_country = false;    // peer.resolve_country
};

// Runs once a second for every connection, on the network thread. The
// lookups queue behind connection and tracker lookups; their answers arrive
// through Resolver::deliver_results. IPv4 peers only: the resolver and the
// zone know nothing else.
void peer_lookup_step(PeerRecordStore& peers, int32_t index, const PeerLookupSettings& settings, Resolver& resolver,
                      std::string_view zone = kCountryLookupZone);

// No answer reaches the record (or any record of the store) after these.
void cancel_peer_lookups(Resolver& resolver, const PeerRecord& record);
void cancel_peer_lookups(Resolver& resolver, const PeerRecordStore& peers);

// The name asked for the country of `address` (host byte order): its four
// octets in reverse order, then the zone. Empty when the zone is not a plain
// host name, so nothing but digits, dots and the zone can reach the query.
std::string country_query_name(uint32_t address, std::string_view zone);

// False for addresses that must not leave the machine in a country query:
// "this network", private, shared, loopback, link-local, documentation and
// benchmark ranges, multicast and reserved addresses.
bool is_public_unicast(uint32_t address);

// The country number in a zone's answer.
int16_t country_number_of_answer(uint32_t answer);

// The flag shown beside a peer: none without resolve_peerips; the looked-up
// country when there is one; else the one its host name's ending gives.
int peer_flag_index(const CountryTable& table, const PeerRecord& record, const PeerLookupSettings& settings);

}  // namespace cx
