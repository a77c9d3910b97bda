/*
 * Helpers for 20-byte node IDs and compact IPv4 encodings: raw byte views, XOR distance and its
 * ordering, single-bit access counted from the last byte, upper-case hex text, and the compact
 * node form (ID, then address and port) and 6-byte peer form, both with big-endian address and
 * port. Parsing drops any entry whose address is not unicast IPv4 or whose port is zero.
 */
#include "dht/node_id.h"

#include <cstring>

namespace cx {

// Copies exactly id.size() bytes, so the caller must pass at least 20.
NodeId node_id_from_bytes(std::string_view bytes) {
  NodeId id{};
  std::memcpy(id.data(), bytes.data(), id.size());
  return id;
}

std::string_view node_id_bytes(const NodeId& id) {
  return std::string_view(reinterpret_cast<const char*>(id.data()), id.size());
}

NodeId xor_distance(const NodeId& a, const NodeId& b) {
  NodeId d;
  for (size_t i = 0; i < d.size(); ++i) d[i] = a[i] ^ b[i];
  return d;
}

// Compares XOR distances byte by byte from the most significant; equal distances give false,
// keeping this a strict ordering.
bool closer_to(const NodeId& target, const NodeId& a, const NodeId& b) {
  for (size_t i = 0; i < target.size(); ++i) {
    uint8_t da = a[i] ^ target[i];
    uint8_t db = b[i] ^ target[i];
    if (da != db) return da < db;
  }
  return false;
}

// Bit 0 is the lowest bit of the last byte; bit 9 reads bit 1 of byte 18.
bool id_bit(const NodeId& id, int bit) { return (id[19 - bit / 8] >> (bit % 8)) & 1; }

void set_id_bit(NodeId& id, int bit, bool value) {
  uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
  uint8_t& b = id[19 - bit / 8];
  b = value ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
}

std::string node_id_hex(const NodeId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(40);
  for (uint8_t b : id) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s;
}

// Rejects a top octet of 0 and of 224 and above (multicast and reserved); 10.x and 127.x pass.
bool is_unicast_ipv4(uint32_t ip) {
  uint32_t top = ip >> 24;
  return top != 0 && top < 224;
}

bool is_usable_endpoint(uint32_t ip, uint32_t port) { return port >= 1 && port <= 65535 && is_unicast_ipv4(ip); }

namespace {

void append_ip_port(std::string& out, uint32_t ip, uint16_t port) {
  const char b[6] = {static_cast<char>(ip >> 24), static_cast<char>(ip >> 16), static_cast<char>(ip >> 8),
                     static_cast<char>(ip),       static_cast<char>(port >> 8), static_cast<char>(port)};
  out.append(b, 6);
}

void read_ip_port(const char* p, uint32_t& ip, uint16_t& port) {
  const auto* u = reinterpret_cast<const uint8_t*>(p);
  ip = (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
  // Bytes 4 and 5 are the port's high and low bytes, as in network order.
  port = static_cast<uint16_t>((u[4] << 8) | u[5]);
}

}  // namespace

void append_compact_node(std::string& out, const NodeAddress& node) {
  out.append(node_id_bytes(node.id));
  append_ip_port(out, node.ip, node.port);
}

void append_compact_peer(std::string& out, const PeerEndpoint& peer) { append_ip_port(out, peer.ip, peer.port); }

std::vector<NodeAddress> parse_compact_nodes(std::string_view bytes) {
  std::vector<NodeAddress> nodes;
  // A trailing partial entry is ignored, and unusable entries are skipped without error.
  for (size_t at = 0; at + kCompactNodeSize <= bytes.size(); at += kCompactNodeSize) {
    NodeAddress n;
    n.id = node_id_from_bytes(bytes.substr(at, 20));
    read_ip_port(bytes.data() + at + 20, n.ip, n.port);
    if (is_usable_endpoint(n.ip, n.port)) nodes.push_back(n);
  }
  return nodes;
}

bool parse_compact_peer(std::string_view bytes, PeerEndpoint& out) {
  // Only an exact 6-byte value counts as a peer; longer or shorter input is refused.
  if (bytes.size() != kCompactPeerSize) return false;
  read_ip_port(bytes.data(), out.ip, out.port);
  return is_usable_endpoint(out.ip, out.port);
}

std::string dotted_ipv4(uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." + std::to_string((ip >> 8) & 255) +
         "." + std::to_string(ip & 255);
}

}  // namespace cx
