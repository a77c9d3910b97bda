// Node IDs, node addresses and the compact encodings of nodes and peers that
// DHT messages and dht.dat carry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cx {

// 160 bits, most significant byte first: comparing the arrays compares the
// IDs as big-endian numbers, and so does comparing XOR distances.
using NodeId = std::array<uint8_t, 20>;

struct NodeAddress {
  NodeId id{};
  uint32_t ip = 0;  // host byte order
  uint16_t port = 0;
  friend bool operator==(const NodeAddress&, const NodeAddress&) = default;
};

struct PeerEndpoint {
  uint32_t ip = 0;  // host byte order
  uint16_t port = 0;
  friend bool operator==(const PeerEndpoint&, const PeerEndpoint&) = default;
};

inline constexpr size_t kCompactNodeSize = 26;
inline constexpr size_t kCompactPeerSize = 6;

NodeId node_id_from_bytes(std::string_view bytes);  // the first 20 bytes; the caller checked the length
std::string_view node_id_bytes(const NodeId& id);
NodeId xor_distance(const NodeId& a, const NodeId& b);
// True when `a` is strictly closer to `target` than `b`.
bool closer_to(const NodeId& target, const NodeId& a, const NodeId& b);
// Bit `bit` counted from the least significant end (0..159).
bool id_bit(const NodeId& id, int bit);
void set_id_bit(NodeId& id, int bit, bool value);
// Upper-case hex, 40 digits.
std::string node_id_hex(const NodeId& id);

// An address a node or a peer may have: not 0.0.0.0/8, not multicast
// (224/4), not the reserved and broadcast block (240/4). Loopback is allowed
// so that test networks and a machine's own nodes work.
bool is_unicast_ipv4(uint32_t ip);
// Ports 1..65535 and a unicast address.
bool is_usable_endpoint(uint32_t ip, uint32_t port);

void append_compact_node(std::string& out, const NodeAddress& node);
void append_compact_peer(std::string& out, const PeerEndpoint& peer);
// Entries with port 0 or an address that is not unicast are skipped.
std::vector<NodeAddress> parse_compact_nodes(std::string_view bytes);
bool parse_compact_peer(std::string_view bytes, PeerEndpoint& out);

std::string dotted_ipv4(uint32_t ip);

}  // namespace cx
