/*
 * Converts between dotted IPv4 text and a 32-bit number whose first part is the top byte.
 */
#include "net/ipv4.h"

#include "foundation/format.h"

namespace cx {

std::optional<uint32_t> parse_ipv4(std::string_view text) {
  uint32_t ip = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    uint32_t part = 0;
    size_t digits = 0;
    // A fourth digit is still read, so a part like 1234 fails below instead of splitting into 123
    // and 4.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      part = part * 10 + static_cast<uint32_t>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || part > 255) return std::nullopt;
    ip = (ip << 8) | part;
    if (++parts < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != text.size()) return std::nullopt;
  return ip;
}

std::string format_ipv4(uint32_t ip) {
  return format("%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
}

}  // namespace cx
