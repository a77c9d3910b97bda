/*
 * Drives the background lookups of one peer and the choice of its flag. A call of peer_lookup_step
 * starts a reverse lookup when the record has no name yet, and only on a later call, once that
 * lookup is no longer running, decides the country: a zone query when there is no usable host name
 * or the name ends in .com or .net, otherwise a mark that the host name gives it. Resolver
 * callbacks write the record's name state or country field; every request is keyed by the record's
 * address, which is what cancel_peer_lookups withdraws. peer_flag_index later reads those fields.
 */
#include "engine/country_lookup.h"

#include "engine/country_table.h"
#include "foundation/format.h"
#include "net/resolver.h"
#include "platform/dns.h"

namespace cx {
namespace {

// Room for "255.255.255.255." in front of the zone.
constexpr size_t kMaxZoneLength = kMaxLookupNameLength - 16;

// Accepts dot-separated labels of 1 to 63 letters, digits or hyphens, with no empty label and no
// trailing dot: "a.b" passes, while "a..b" and "a.b." fail.
bool is_plain_host_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxZoneLength) return false;
  size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok || ++label > 63) return false;
  }
  return label > 0;
}

bool in_range(uint32_t address, uint32_t network, int prefix) {
  // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined; prefix 12 gives
  // mask 0xFFF00000.
  const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  return (address & mask) == network;
}

// Only the text side is lowercased, so ending must already be lowercase.
bool ends_with_ignoring_case(std::string_view text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  text = text.substr(text.size() - ending.size());
  for (size_t i = 0; i < ending.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ending[i]) return false;
  }
  return true;
}

bool has_host_name(const PeerRecord& r) {
  return r.name_state() == PeerNameState::kLookedUp || r.name_state() == PeerNameState::kGiven;
}

void start_reverse_lookup(PeerRecordStore& peers, int32_t index, uint32_t address, Resolver& resolver) {
  // Marked running before the request, so a later step does not start a second one; the answer,
  // success or failure, replaces the state and stores the name.
  peers.set_looked_up_name(index, PeerNameState::kLookupRunning);
  resolver.resolve_address(address, Resolver::kLowPriority, &peers[static_cast<size_t>(index)], 0,
                           [&peers, index](const LookupResult& r) {
                             peers.set_looked_up_name(
                                 index, r.error == 0 ? PeerNameState::kLookedUp : PeerNameState::kLookupFailed, r.name);
                           });
}

void start_country_query(PeerRecordStore& peers, int32_t index, uint32_t address, Resolver& resolver,
                         std::string_view zone) {
  PeerRecord& record = peers[static_cast<size_t>(index)];
  // A non-public address and a zone that is not a plain host name both yield an empty name and end
  // as lookup failed, with no query sent.
  const std::string name = is_public_unicast(address) ? country_query_name(address, zone) : std::string();
  if (name.empty()) {
    record.country = kPeerCountryLookupFailed;
    return;
  }
  record.country = kPeerCountryLookupRunning;
  // These answers bypass the resolver's cache; the record's address is the key for cancellation.
  resolver.resolve(name, Resolver::kLowPriority | Resolver::kNoCache, &record, 0,
                   [&peers, index](const LookupResult& r) {
                     // The answer looks the record up again by index and is dropped when the store
                     // has none there.
                     if (PeerRecord* rec = peers.get(index)) {
                       rec->country = r.error == 0 ? country_number_of_answer(r.address) : kPeerCountryLookupFailed;
                     }
                   });
}

}  // namespace

void peer_lookup_step(PeerRecordStore& peers, int32_t index, const PeerLookupSettings& settings, Resolver& resolver,
                      std::string_view zone) {
  PeerRecord* record = peers.get(index);
  if (record == nullptr || !settings.resolve_peer_names) return;
  // A peer known only by its host name, or by an IPv6 address, has nothing
  // these lookups can use.
  const uint32_t address = record->address().v4();
  if (address == 0) return;
  if (record->name_state() == PeerNameState::kNoneYet) start_reverse_lookup(peers, index, address, resolver);
  if (!settings.resolve_country) return;
  // A reverse lookup started just above, or still pending from an earlier step, defers the country
  // decision; any country other than not-looked-up means it was already decided or is in progress,
  // so it is not decided again.
  if (record->name_state() == PeerNameState::kLookupRunning || record->country != kPeerCountryNotLookedUp) return;
  // A failed reverse lookup counts as no name, which leaves the zone query as the only source.
  const bool name_says_nothing = !has_host_name(*record) || ends_with_ignoring_case(record->host_name(), ".com") ||
                                 ends_with_ignoring_case(record->host_name(), ".net");
  if (name_says_nothing) {
    start_country_query(peers, index, address, resolver, zone);
  } else {
    record->country = kPeerCountryFromHostName;
  }
}

void cancel_peer_lookups(Resolver& resolver, const PeerRecord& record) { resolver.cancel(&record); }

void cancel_peer_lookups(Resolver& resolver, const PeerRecordStore& peers) {
  peers.for_each([&resolver](int32_t, const PeerRecord& record) { resolver.cancel(&record); });
}

std::string country_query_name(uint32_t address, std::string_view zone) {
  if (!is_plain_host_name(zone)) return {};
  // Octets go out lowest byte first: 0x01020304 with zone z gives "4.3.2.1.z".
  return format("%d.%d.%d.%d.%s", address & 255, address >> 8 & 255, address >> 16 & 255, address >> 24, zone);
}

bool is_public_unicast(uint32_t address) {
  struct Range {
    uint32_t network;
    int prefix;
  };
  static constexpr Range kNotPublic[] = {
      {0x00000000, 8},   // this network
      {0x0A000000, 8},   // private
      {0x64400000, 10},  // shared address space
      {0x7F000000, 8},   // loopback
      {0xA9FE0000, 16},  // link-local
      {0xAC100000, 12},  // private
      {0xC0000000, 24},  // protocol assignments
      {0xC0000200, 24},  // documentation
      {0xC0A80000, 16},  // private
      {0xC6120000, 15},  // benchmarking
      {0xC6336400, 24},  // documentation
      {0xCB007100, 24},  // documentation
      {0xE0000000, 4},   // multicast
      {0xF0000000, 4},   // reserved, broadcast
  };
  for (const Range& r : kNotPublic) {
    // A match with any listed range makes the address non-public.
    if (in_range(address, r.network, r.prefix)) return false;
  }
  return true;
}

// Keeps the low 12 bits: 0x7F000123 gives 0x123, that is 291; the result is below 4096, so the
// cast never goes negative.
int16_t country_number_of_answer(uint32_t answer) { return static_cast<int16_t>(answer & 0xFFF); }

int peer_flag_index(const CountryTable& table, const PeerRecord& record, const PeerLookupSettings& settings) {
  if (!settings.resolve_peer_names) return -1;
  // Negative country values (not looked up, running, failed or from host name) fall through to the
  // host name's ending.
  if (settings.resolve_country && record.country >= 0) return table.index_of_number(record.country);
  if (has_host_name(record)) return table.index_of_host(record.host_name());
  return -1;
}

}  // namespace cx
