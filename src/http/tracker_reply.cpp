/*
 * Turns bencoded tracker replies into plain structs. parse_announce_reply checks the bencoding,
 * then a failure reason, the counts and the interval. It takes peers either from a list of
 * dictionaries through take_peer_dicts, or from the compact six-byte string through
 * take_compact_peers, which UDP replies also use. parse_scrape_reply reads the "files" dictionary
 * into per-hash counts. Every result depends only on the body and the arguments given.
 */
#include "http/tracker_reply.h"

#include <algorithm>
#include <cstring>

#include "config/string_table.h"
#include "foundation/bvalue.h"
#include "foundation/format.h"

namespace cx {

namespace {

// The string table's numbers of the texts shown from here.
constexpr size_t kStrFailure = 10, kStrPeersBadLength = 12, kStrNoPeers = 13;

// Tracker counts can be negative or huge, so they are clamped: 70000 becomes 65535 and -3 becomes
// 0.
uint16_t count16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 0xFFFF)); }

// Only letters, digits, '.' and '-' are allowed, up to kMaxPeerHostName characters. A name with
// '_', a space or ':' is dropped.
bool plausible_host_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxPeerHostName) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// `names` counts the entries taken as host names, so each reply gives the resolver at most
// kTrackerMaxHostNames of them. Literal addresses are bounded only by `max_peers`.
void take_peer_dicts(const BList& list, const Hash20& our_id, size_t max_peers, AnnounceReply& out) {
  size_t names = 0;
  for (const BValue& e : list) {
    if (out.peers.size() >= max_peers) break;
    if (!e.is_dict()) continue;
    std::optional<std::string_view> ip = e.get_string("ip");
    if (!ip) continue;
    TrackerPeer p;
    // The peer id is optional and kept only when it is exactly 20 bytes. An entry carrying our own
    // id is skipped.
    if (std::optional<std::string_view> id = e.get_string_exact("peer id", 20)) {
      Hash20 h;
      std::memcpy(h.data(), id->data(), 20);
      if (h == our_id) continue;
      p.peer_id = h;
    }
    const int64_t port = e.get_int64("port", 0);
    // The port is checked before the address, so an entry with a bad port uses up no host-name
    // slot.
    if (port <= 0 || port > 65535) continue;
    p.port = static_cast<uint16_t>(port);
    if (std::optional<PeerAddress> a = PeerAddress::parse(*ip)) {
      if (!a->is_dialable_unicast()) continue;
      p.address = *a;
    } else {
      // `ip` counts as a host name only when it does not parse as an address.
      if (names >= kTrackerMaxHostNames || !plausible_host_name(*ip)) continue;
      ++names;
      p.host_name = std::string(*ip);
    }
    out.peers.push_back(std::move(p));
  }
}

}  // namespace

AnnounceReply parse_announce_reply(std::string_view body, const Hash20& our_id, size_t max_peers) {
  AnnounceReply out;
  BValue root;
  // Leaving `bencoded` false tells the caller that the body was not valid data at all.
  if (!bdecode(body, root)) return out;
  out.bencoded = true;
  if (!root.is_dict()) {
    out.status = u"Tracker reply in bad format";
    return out;
  }
  // A failure reason wins over everything else in the reply, peers included, and `success` stays
  // false.
  if (const BValue* reason = root.find("failure reason")) {
    std::u16string text;
    if (std::optional<std::u16string> t = reason->to_text(0)) text = *t;
    out.status = wformat(cx::text(kStrFailure), text);
    return out;
  }
  const int64_t complete = root.get_int64("complete", 0);
  // When "complete" is 0 or missing, `has_counts` stays false, and the tier keeps the counts it
  // already had.
  if (complete > 0) {
    out.has_counts = true;
    out.seeds = count16(complete);
    out.leechers = count16(root.get_int64("incomplete", 0));
  }
  // A missing interval reads as 0 and is raised to 60, while 7200 is lowered to 3600.
  out.interval = static_cast<int32_t>(
      std::clamp<int64_t>(root.get_int64("interval", 0), kTrackerMinInterval, kTrackerMaxInterval));
  const BValue* peers = root.find("peers");
  // An integer or a dictionary under "peers" is treated like a missing key: the "no peers" text,
  // and no success.
  if (peers == nullptr || peers->is_integer() || peers->is_dict()) {
    out.status = text(kStrNoPeers);
    return out;
  }
  if (peers->is_list()) {
    take_peer_dicts(peers->as_list(), our_id, max_peers, out);
  } else {
    const std::string& s = peers->as_string();
    // The whole string is refused unless its length is a multiple of six. A 13-byte string gives
    // no peers rather than two.
    if (s.size() % 6 != 0) {
      out.status = text(kStrPeersBadLength);
      return out;
    }
    take_compact_peers(s, max_peers, out.peers);
  }
  out.success = true;
  return out;
}

void take_compact_peers(std::string_view s, size_t max_peers, std::vector<TrackerPeer>& out) {
  // The limit counts peers already in `out`, so a vector that is already full gets nothing more.
  for (size_t i = 0; i + 6 <= s.size() && out.size() < max_peers; i += 6) {
    const auto* b = reinterpret_cast<const uint8_t*>(s.data() + i);
    const uint32_t ip = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    const uint16_t port = static_cast<uint16_t>((b[4] << 8) | b[5]);
    const PeerAddress a = PeerAddress::from_v4(ip);
    if (port == 0 || !a.is_dialable_unicast()) continue;
    TrackerPeer p;
    p.address = a;
    p.port = port;
    out.push_back(std::move(p));
  }
}

ScrapeReply parse_scrape_reply(std::string_view body) {
  ScrapeReply out;
  BValue root;
  if (!bdecode(body, root)) return out;
  // `parsed` is set as soon as the body decodes, even if it holds no "files".
  out.parsed = true;
  if (!root.is_dict()) return out;
  // The keys of "files" are raw info-hashes; dictionary keys are kept whole,
  // NUL bytes included.
  for (const BDictEntry& top : root.as_dict()) {
    // Only the first "files" key whose value is a dictionary is read; the break below ends the
    // search.
    if (top.key != "files" || !top.value.is_dict()) continue;
    for (const BDictEntry& f : top.value.as_dict()) {
      // Every entry is counted, malformed ones included, so the tier can spot a tracker that sent
      // one entry back for several hashes asked.
      ++out.file_entries;
      if (f.key.size() != 20 || !f.value.is_dict()) continue;
      ScrapeCounts c;
      std::memcpy(c.info_hash.data(), f.key.data(), 20);
      c.seeds = count16(f.value.get_int64("complete", 0));
      c.leechers = count16(f.value.get_int64("incomplete", 0));
      out.counts.push_back(c);
    }
    break;
  }
  return out;
}

}  // namespace cx
