// The network address of a peer, IPv4 or IPv6, as a small value type that
// can key a hash table. Every address is held in its IPv6 form, IPv4 ones as
// IPv4-mapped (::ffff:a.b.c.d), so the same peer reached over either
// notation is one key and not two.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cx {

class PeerAddress {
 public:
  // The empty address (all zero): a peer known only by host name.
  constexpr PeerAddress() = default;

  // `host_order` 0 gives the empty address, as a record without address has.
  static PeerAddress from_v4(uint32_t host_order);
  static PeerAddress from_v6(const std::array<uint8_t, 16>& bytes);
  // 4 bytes (IPv4) or 16 bytes (IPv6) in network order, as compact peer
  // lists carry them; nullopt for any other length.
  static std::optional<PeerAddress> from_bytes(std::span<const uint8_t> bytes);
  // Dotted quad or RFC 4291 text (with an optional trailing dotted quad);
  // no zone index, no brackets. nullopt for anything else.
  static std::optional<PeerAddress> parse(std::string_view text);

  bool empty() const;
  bool is_v4() const;
  // Host-order IPv4 address; 0 when this is not an IPv4 address.
  uint32_t v4() const;
  const std::array<uint8_t, 16>& v6_bytes() const { return bytes_; }

  // False for addresses nobody can be dialled at or that no honest tracker,
  // DHT node or peer hands out: empty, "this network" 0.0.0.0/8, the IPv4
  // broadcast address, multicast of either family and the IPv6 unspecified
  // address. Loopback and private ranges are fine (tests and LANs use them).
  bool is_dialable_unicast() const;

  // "1.2.3.4" or the RFC 5952 form of an IPv6 address; "" when empty.
  std::string to_string() const;

  friend bool operator==(const PeerAddress&, const PeerAddress&) = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

struct PeerAddressHash {
  size_t operator()(const PeerAddress& a) const;
};

}  // namespace cx

template <>
struct std::hash<cx::PeerAddress> : cx::PeerAddressHash {};
