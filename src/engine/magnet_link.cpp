/*
 * Parses magnet links, and wraps info bytes fetched for one into a whole .torrent.
 * parse_magnet_link splits the query on '&' and '=' and percent-decodes each value. It then sends
 * xt values to parse_info_hash_text, tr values to usable_tracker_url and x.pe values to
 * parse_peer, filling a local link. That link replaces the caller's only when it holds a hash and
 * no xt was malformed or conflicting. Case-insensitive checks fold ASCII letters only.
 */
#include "engine/magnet_link.h"

#include <algorithm>

#include "config/string_table.h"
#include "engine/peer_records.h"
#include "foundation/text_encoding.h"

namespace cx {
namespace {

// Only A-Z are folded, so UTF-8 bytes pass through unchanged and no locale is consulted.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded, so `prefix` must be lowercase, as it is at every call here.
bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Standard base32 alphabet: 'a' is 0 and '7' is 31, while '0', '1', '8' and '9' return -1.
int base32_value(char c) {
  c = lower(c);
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

// "tr", "tr.1", "tr.2", ...: the numbered form some programs write.
bool key_is(std::string_view key, std::string_view name) {
  // With name "tr": "tr" and "tr.12" match, while "tr.", "tr.1a" and "trx" do not.
  if (!key.starts_with(name)) return false;
  key.remove_prefix(name.size());
  if (key.empty()) return true;
  if (key[0] != '.' || key.size() == 1) return false;
  return std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool usable_tracker_url(std::string_view url) {
  if (url.empty() || url.size() > kMaxMagnetFieldBytes) return false;
  // Such bytes could change the request line a tracker announce is sent with.
  const bool clean = std::none_of(url.begin(), url.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Rejects space and every control byte.
    return b <= 0x20 || b == 0x7F;
  });
  return clean && (iequals_prefix(url, "http://") || iequals_prefix(url, "https://") || iequals_prefix(url, "udp://"));
}

std::optional<MagnetPeer> parse_peer(std::string_view text) {
  // The last colon splits off the port, so colons inside bracketed IPv6 text stay in the host.
  const size_t colon = text.rfind(':');
  // At most five digits are allowed, so `port` cannot overflow; 99999 still fails the range test
  // below.
  if (colon == std::string_view::npos || colon + 1 == text.size() || text.size() - colon - 1 > 5) return std::nullopt;
  uint32_t port = 0;
  for (char c : text.substr(colon + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  MagnetPeer peer;
  peer.port = static_cast<uint16_t>(port);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string_view inner = host.substr(1, host.size() - 2);
    auto a = PeerAddress::parse(inner);
    if (!a || inner.find(':') == std::string_view::npos) return std::nullopt;  // brackets hold IPv6 text
    peer.address = *a;
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // IPv6 text needs its brackets, or the port is ambiguous
  } else if (auto a = PeerAddress::parse(host)) {
    peer.address = *a;  // 0.0.0.0 parses as the empty address and is refused below
    if (peer.address.empty()) return std::nullopt;
  } else if (is_acceptable_peer_host_name(host)) {
    peer.host_name = std::string(host);
    // A host name returns at once, since it has no address for the unicast check.
    return peer;
  } else {
    return std::nullopt;
  }
  if (!peer.address.is_dialable_unicast()) return std::nullopt;
  return peer;
}

}  // namespace

std::u16string_view magnet_error_text(MagnetError e) {
  // The string table's numbers, in the order of the enumeration from kNotMagnet on.
  constexpr size_t kFirstErrorString = 542;
  if (e == MagnetError::kOk || e > MagnetError::kConflictingInfoHashes) return {};
  // kNotMagnet maps to 542 and kConflictingInfoHashes to 542 + 6 - 1 = 547.
  return text(kFirstErrorString + static_cast<size_t>(e) - static_cast<size_t>(MagnetError::kNotMagnet));
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // A '%' needs two more characters: "%4" at the end fails.
      if (text.size() - i < 3) return std::nullopt;
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // For example, "%41" gives 4*16+1 = 65.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<InfoHash> parse_info_hash_text(std::string_view text) {
  InfoHash h;
  if (text.size() == 40) {
    for (size_t i = 0; i < 20; ++i) {
      const int hi = hex_value(text[2 * i]);
      const int lo = hex_value(text[2 * i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      h.bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return h;
  }
  if (text.size() == 32) {
    // 32 digits of 5 bits are exactly 160 bits: no padding, no spare bits.
    uint32_t acc = 0;
    int bits = 0;
    size_t out = 0;
    for (char c : text) {
      const int v = base32_value(c);
      if (v < 0) return std::nullopt;
      acc = (acc << 5) | static_cast<uint32_t>(v);
      bits += 5;
      if (bits >= 8) {
        bits -= 8;
        h.bytes[out++] = static_cast<uint8_t>(acc >> bits);
        acc &= (1u << bits) - 1;
      }
    }
    return h;
  }
  return std::nullopt;
}

MagnetError parse_magnet_link(std::string_view text, MagnetLink& out) {
  // Length is checked first, so oversized input is never scanned.
  if (text.size() > kMaxMagnetLinkBytes) return MagnetError::kTooLong;
  if (!iequals_prefix(text, "magnet:?")) return MagnetError::kNotMagnet;
  // Skips the eight bytes of "magnet:?".
  std::string_view rest = text.substr(8);
  MagnetLink link;
  bool have_hash = false;
  bool bad_hash = false;
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view param = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const size_t eq = param.find('=');
    // A parameter without '=' is skipped, but a bad escape in any value, even an ignored one,
    // fails the whole link.
    if (eq == std::string_view::npos) continue;
    const std::string_view key = param.substr(0, eq);
    const std::string_view raw = param.substr(eq + 1);
    // Only dn turns '+' into a space; hashes and tracker URLs keep it.
    const std::optional<std::string> value = percent_decode(raw, key == "dn");
    if (!value) return MagnetError::kBadEscape;
    if (key_is(key, "xt")) {
      // Other hash kinds (urn:btmh:, urn:sha1:, ...) are not ours to use.
      if (!iequals_prefix(*value, "urn:btih:")) continue;
      const std::optional<InfoHash> h = parse_info_hash_text(std::string_view(*value).substr(9));
      if (!h) {
        bad_hash = true;
        continue;
      }
      // Repeating the same hash is allowed; two different hashes are refused.
      if (have_hash && !(*h == link.info_hash)) return MagnetError::kConflictingInfoHashes;
      link.info_hash = *h;
      have_hash = true;
    } else if (key == "dn") {
      // The first nonempty dn within the size bound wins, and later ones are ignored.
      if (!link.display_name && !value->empty() && value->size() <= kMaxMagnetFieldBytes) {
        link.display_name = decode_multibyte(0, *value);  // UTF-8 when valid, as names in torrents
      }
    } else if (key_is(key, "tr")) {
      // The count limit is checked before validity, so the 65th tracker is dropped even when
      // valid.
      if (link.trackers.size() >= kMaxMagnetTrackers || !usable_tracker_url(*value)) continue;
      std::u16string url = decode_multibyte(kCodePageUtf8, *value);
      // Comparing against front() is enough, because each tier here holds exactly one URL.
      const bool known = std::any_of(link.trackers.begin(), link.trackers.end(),
                                     [&](const std::vector<std::u16string>& tier) { return tier.front() == url; });
      if (!known) link.trackers.push_back({std::move(url)});
    } else if (key_is(key, "x.pe")) {
      if (link.peers.size() >= kMaxMagnetPeers) continue;
      // Unusable peers are dropped silently.
      if (std::optional<MagnetPeer> p = parse_peer(*value)) link.peers.push_back(std::move(*p));
    }
  }
  // A malformed hash is refused even when another xt was readable: the link
  // is not what its author meant, and guessing could fetch another torrent.
  if (bad_hash) return MagnetError::kBadInfoHash;
  if (!have_hash) return MagnetError::kNoInfoHash;
  // The caller's link is replaced only here, after every check has passed.
  out = std::move(link);
  return MagnetError::kOk;
}

}  // namespace cx

namespace cx {
namespace {

void append_bstring(std::string& out, std::string_view s) {
  // A bencoded string carries a length prefix: "info" becomes "4:info".
  out += std::to_string(s.size());
  out += ':';
  out += s;
}

}  // namespace

std::u16string magnet_display_name(const MagnetLink& link) {
  // An empty display name falls back to the hex hash.
  if (link.display_name && !link.display_name->empty()) return *link.display_name;
  return decode_utf8(link.info_hash.hex());
}

std::string torrent_file_from_info(std::string_view info, const TrackerTiers& trackers) {
  // Keys in sorted order: announce, announce-list, info.
  std::string out = "d";
  // The first URL of the first nonempty tier becomes "announce".
  const std::u16string* first = nullptr;
  for (const auto& tier : trackers) {
    if (!tier.empty()) {
      first = &tier.front();
      break;
    }
  }
  // With no trackers, the result is just "d4:info" + info + "e".
  if (first != nullptr) {
    append_bstring(out, "announce");
    append_bstring(out, encode_utf8(*first));
    append_bstring(out, "announce-list");
    out += 'l';
    for (const auto& tier : trackers) {
      if (tier.empty()) continue;
      out += 'l';
      for (const auto& url : tier) append_bstring(out, encode_utf8(url));
      out += 'e';
    }
    out += 'e';
  }
  append_bstring(out, "info");
  // The info bytes go in unchanged, so their SHA-1 still equals the link's info-hash.
  out += info;
  out += 'e';
  return out;
}

}  // namespace cx
