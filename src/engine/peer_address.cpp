/*
 * Turns peer addresses from text, raw bytes or host-order integers into PeerAddress values, and
 * back into text. Text goes through parse_dotted_quad for IPv4, or through parse_v6, which splits
 * at a single "::" and lets parse_v6_groups read each side. Every result then passes through
 * from_v4 or from_v6, so IPv4 lands in the mapped form and both zero spellings collapse to the
 * empty address. to_string reverses this, and PeerAddressHash mixes all 16 bytes for hash tables.
 */
#include "engine/peer_address.h"

#include <algorithm>
#include <vector>

namespace cx {
namespace {

// The first 12 bytes of an IPv4-mapped address (::ffff:0:0/96); is_v4 compares against them and
// from_v4 writes them.
constexpr std::array<uint8_t, 12> kV4MappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

std::optional<uint32_t> parse_dotted_quad(std::string_view text) {
  uint32_t value = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    uint32_t part = 0;
    size_t digits = 0;
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      part = part * 10 + static_cast<uint32_t>(text[i] - '0');
      ++i;
      // Checking inside the loop stops a long digit run before `part` can overflow; four digits
      // fail even when small, as in "0001".
      if (++digits > 3 || part > 255) return std::nullopt;
    }
    // A leading zero would read as octal to some parsers; refuse the doubt.
    if (digits > 1 && text[start] == '0') return std::nullopt;
    value = value << 8 | part;
    if (++parts < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != text.size()) return std::nullopt;
  return value;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses the colon-separated groups of one side of "::" into `out`, each
// group two bytes. A dotted quad may end the last side only.
bool parse_v6_groups(std::string_view text, bool may_end_in_quad, std::vector<uint8_t>& out) {
  // An empty side means zero groups, as before "::" in "::1" or after it in "fe80::".
  if (text.empty()) return true;
  size_t pos = 0;
  while (true) {
    const size_t colon = text.find(':', pos);
    const std::string_view group = text.substr(pos, colon == std::string_view::npos ? text.size() - pos : colon - pos);
    if (colon == std::string_view::npos && may_end_in_quad && group.find('.') != std::string_view::npos) {
      const std::optional<uint32_t> quad = parse_dotted_quad(group);
      if (!quad) return false;
      for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(*quad >> shift));
      return true;
    }
    // An empty group comes from a stray single colon at either end of a side, as in "1::2:"; more
    // than four hex digits cannot fit in two bytes.
    if (group.empty() || group.size() > 4) return false;
    unsigned value = 0;
    for (char c : group) {
      const int h = hex_value(c);
      if (h < 0) return false;
      value = value << 4 | static_cast<unsigned>(h);
    }
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
    if (out.size() > 16) return false;
    if (colon == std::string_view::npos) return true;
    pos = colon + 1;
  }
}

// Bytes before "::" go to the front and those after it to the back, with zeros between: "fe80::1"
// gives fe 80, then thirteen zero bytes, then 01.
std::optional<std::array<uint8_t, 16>> parse_v6(std::string_view text) {
  std::vector<uint8_t> head, tail;
  const size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!parse_v6_groups(text, true, head) || head.size() != 16) return std::nullopt;
  } else {
    if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
    if (!parse_v6_groups(text.substr(0, gap), false, head)) return std::nullopt;
    if (!parse_v6_groups(text.substr(gap + 2), true, tail)) return std::nullopt;
    // "::" stands for at least one group of zeros.
    if (head.size() + tail.size() > 14) return std::nullopt;
  }
  std::array<uint8_t, 16> bytes{};
  std::copy(head.begin(), head.end(), bytes.begin());
  std::copy(tail.begin(), tail.end(), bytes.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return bytes;
}

// Lower-case hex with leading zeros dropped but at least one digit kept: 0x0db8 gives "db8" and 0
// gives "0".
void append_hex_group(std::string& out, unsigned group) {
  static constexpr char kDigits[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const unsigned digit = (group >> shift) & 0xF;
    if (digit != 0 || started || shift == 0) {
      out.push_back(kDigits[digit]);
      started = true;
    }
  }
}

}  // namespace

PeerAddress PeerAddress::from_v4(uint32_t host_order) {
  PeerAddress a;
  if (host_order == 0) return a;
  std::copy(kV4MappedPrefix.begin(), kV4MappedPrefix.end(), a.bytes_.begin());
  for (int i = 0; i < 4; ++i) a.bytes_[12 + i] = static_cast<uint8_t>(host_order >> (24 - 8 * i));
  return a;
}

PeerAddress PeerAddress::from_v6(const std::array<uint8_t, 16>& bytes) {
  PeerAddress a;
  a.bytes_ = bytes;
  // ::ffff:0.0.0.0 is the IPv4 "no address"; keep one spelling of empty.
  if (a.is_v4() && a.v4() == 0) return PeerAddress();
  return a;
}

std::optional<PeerAddress> PeerAddress::from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() == 4) {
    return from_v4(uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3]);
  }
  if (bytes.size() == 16) {
    std::array<uint8_t, 16> b;
    std::copy(bytes.begin(), bytes.end(), b.begin());
    return from_v6(b);
  }
  return std::nullopt;
}

std::optional<PeerAddress> PeerAddress::parse(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    const std::optional<uint32_t> quad = parse_dotted_quad(text);
    if (!quad) return std::nullopt;
    return from_v4(*quad);
  }
  const std::optional<std::array<uint8_t, 16>> bytes = parse_v6(text);
  if (!bytes) return std::nullopt;
  return from_v6(*bytes);
}

bool PeerAddress::empty() const {
  return std::all_of(bytes_.begin(), bytes_.end(), [](uint8_t b) { return b == 0; });
}

// False for the empty address, whose bytes 10 and 11 are zero where the prefix has 0xFF, so
// empty() and is_v4() never both hold.
bool PeerAddress::is_v4() const { return std::equal(kV4MappedPrefix.begin(), kV4MappedPrefix.end(), bytes_.begin()); }

uint32_t PeerAddress::v4() const {
  if (!is_v4()) return 0;
  return uint32_t{bytes_[12]} << 24 | uint32_t{bytes_[13]} << 16 | uint32_t{bytes_[14]} << 8 | bytes_[15];
}

bool PeerAddress::is_dialable_unicast() const {
  if (empty()) return false;
  if (is_v4()) {
    const uint32_t ip = v4();
    if ((ip >> 24) == 0) return false;            // "this network"
    if ((ip >> 28) == 0xE) return false;          // 224.0.0.0/4 multicast
    if (ip == 0xFFFFFFFFu) return false;          // limited broadcast
    return true;
  }
  return bytes_[0] != 0xFF;  // ff00::/8 multicast; :: is empty() above
}

std::string PeerAddress::to_string() const {
  std::string out;
  if (empty()) return out;
  if (is_v4()) {
    for (int i = 12; i < 16; ++i) {
      if (i > 12) out.push_back('.');
      out += std::to_string(bytes_[static_cast<size_t>(i)]);
    }
    return out;
  }
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = unsigned{bytes_[2 * i]} << 8 | bytes_[2 * i + 1];
  // RFC 5952: the longest run of two or more zero groups becomes "::", the
  // first one when runs tie.
  int best_start = -1, best_length = 1;
  // Because best_length starts at 1, only runs of two or more zero groups count, and the strict >
  // keeps the first of equal runs: 2001:db8:0:0:1:0:0:1 becomes "2001:db8::1:0:0:1".
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // Together with the loop's ++i this lands on the first group after the run; the separator
      // test below then avoids a third colon.
      i += best_length - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    append_hex_group(out, groups[i]);
  }
  return out;
}

size_t PeerAddressHash::operator()(const PeerAddress& a) const {
  const auto& b = a.v6_bytes();
  uint64_t lo = 0, hi = 0;
  // The bytes are read as two big-endian halves, hi from bytes 0-7 and lo from bytes 8-15, so an
  // IPv4 address sits in the low 32 bits of lo.
  for (int i = 0; i < 8; ++i) {
    hi = hi << 8 | b[static_cast<size_t>(i)];
    lo = lo << 8 | b[static_cast<size_t>(i + 8)];
  }
  // splitmix64's finaliser over both halves: IPv4 keys differ only in the
  // low 32 bits and must still spread over every bucket.
  uint64_t x = lo ^ (hi * 0x9E3779B97F4A7C15ull);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  return static_cast<size_t>(x);
}

}  // namespace cx
