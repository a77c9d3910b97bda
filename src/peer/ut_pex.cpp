/*
 * Encodes and decodes ut_pex messages and works out what each one should carry. parse_pex_message
 * bdecodes the payload and has read_compact fill one PexMessage from the four compact lists, and
 * pex_payload splits peers by address family back into those lists. PexSender::next diffs the
 * connected peers against told_ and folds the result into told_, so each returned message is taken
 * as sent.
 */
#include "peer/ut_pex.h"

#include <algorithm>

#include "foundation/bvalue.h"
#include "foundation/byte_order.h"

namespace cx {
namespace {

// Reads compact entries (address bytes, then a 2-byte port) into `out`,
// with the flags of `flags` beside them when it has one per entry.
bool read_compact(const BValue& d, std::string_view key, std::string_view flags_key, size_t address_bytes,
                  size_t cap, std::vector<PexPeer>& out) {
  const std::optional<std::string_view> list = d.get_string(key);
  if (!list) return true;
  const size_t entry = address_bytes + 2;
  // A partial trailing entry refuses the whole message: IPv4 entries are 6 bytes, so 18 bytes give
  // 3 peers and 20 bytes fail.
  if (list->size() % entry != 0) return false;
  const std::optional<std::string_view> flags = flags_key.empty() ? std::nullopt : d.get_string(flags_key);
  const size_t count = list->size() / entry;
  // Flags count only when there is exactly one byte per entry; otherwise every peer gets 0.
  const bool have_flags = flags && flags->size() == count;
  // The cap applies to out as a whole, and the IPv6 list is read into the same vector after the
  // IPv4 one, so it only gets the room that is left.
  for (size_t i = 0; i < count && out.size() < cap; ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(list->data() + i * entry);
    const std::optional<PeerAddress> a = PeerAddress::from_bytes(std::span(p, address_bytes));
    PexPeer peer;
    // Big-endian: bytes 0x1A 0xE1 give port 6881.
    peer.port = static_cast<uint16_t>((p[address_bytes] << 8) | p[address_bytes + 1]);
    // A rejected address or port 0 skips the entry but keeps the message.
    if (!a || peer.port == 0) continue;
    peer.address = *a;
    peer.flags = have_flags ? static_cast<uint8_t>((*flags)[i]) : 0;
    out.push_back(peer);
  }
  return true;
}

void append_compact(std::string& out, const PexPeer& p) {
  if (p.address.is_v4()) {
    char b[4];
    write_be32(b, p.address.v4());
    out.append(b, 4);
  } else {
    out.append(reinterpret_cast<const char*>(p.address.v6_bytes().data()), 16);
  }
  out.push_back(static_cast<char>(p.port >> 8));
  out.push_back(static_cast<char>(p.port & 0xFF));
}

}  // namespace

const char* pex_parse_error_text(PexParseError e) {
  switch (e) {
    case PexParseError::kOk: return "ok";
    case PexParseError::kNotDictionary: return "not one bencoded dictionary";
    case PexParseError::kBadLength: return "peer list not a whole number of entries";
  }
  return "unknown error";
}

PexParseError parse_pex_message(std::string_view payload, PexMessage& out) {
  const std::optional<BValue> d = bdecode_whole(payload);
  if (!d || !d->is_dict()) return PexParseError::kNotDictionary;
  PexMessage m;
  const bool ok = read_compact(*d, "added", "added.f", 4, kMaxPexAdded, m.added) &&
                  read_compact(*d, "added6", "added6.f", 16, kMaxPexAdded, m.added) &&
                  read_compact(*d, "dropped", "", 4, kMaxPexDropped, m.dropped) &&
                  read_compact(*d, "dropped6", "", 16, kMaxPexDropped, m.dropped);
  if (!ok) return PexParseError::kBadLength;
  // out is written only on success.
  out = std::move(m);
  return PexParseError::kOk;
}

std::string pex_payload(const PexMessage& m) {
  std::string added, added_f, added6, added6_f, dropped, dropped6;
  for (const PexPeer& p : m.added) {
    // Each added peer also puts one flags byte into its own family's flags string, which keeps
    // each flags list exactly as long as its peer list in entries.
    append_compact(p.address.is_v4() ? added : added6, p);
    (p.address.is_v4() ? added_f : added6_f).push_back(static_cast<char>(p.flags));
  }
  for (const PexPeer& p : m.dropped) append_compact(p.address.is_v4() ? dropped : dropped6, p);
  // Other clients look for all four lists; empty ones are sent too.
  BValue d = BValue::dict();
  d.insert("added").set_string(std::move(added));
  d.insert("added.f").set_string(std::move(added_f));
  if (!added6.empty()) {
    d.insert("added6").set_string(std::move(added6));
    d.insert("added6.f").set_string(std::move(added6_f));
  }
  d.insert("dropped").set_string(std::move(dropped));
  if (!dropped6.empty()) d.insert("dropped6").set_string(std::move(dropped6));
  return bencode(d);
}

std::optional<PexMessage> PexSender::next(const std::vector<PexPeer>& connected) {
  PexMessage m;
  for (const PexPeer& p : connected) {
    if (m.added.size() >= kMaxPexAdded) break;
    // Equality is address and port only, so a peer told before is not re-sent for a flags change,
    // and duplicates in connected are added once.
    if (std::find(told_.begin(), told_.end(), p) == told_.end() &&
        std::find(m.added.begin(), m.added.end(), p) == m.added.end()) {
      m.added.push_back(p);
    }
  }
  for (const PexPeer& p : told_) {
    if (m.dropped.size() >= kMaxPexDropped) break;
    if (std::find(connected.begin(), connected.end(), p) == connected.end()) m.dropped.push_back(p);
  }
  if (m.added.empty() && m.dropped.empty()) return std::nullopt;
  // Only the dropped peers that fit under the cap leave told_; the rest are offered as dropped
  // again on the next call.
  std::erase_if(told_, [&](const PexPeer& p) { return std::find(m.dropped.begin(), m.dropped.end(), p) != m.dropped.end(); });
  told_.insert(told_.end(), m.added.begin(), m.added.end());
  return m;
}

}  // namespace cx
