// Dotted IPv4 text. Addresses are 32-bit numbers in host byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cx {

// Exactly four decimal parts of 0..255 separated by dots; anything else is
// not an address (a host name to look up).
std::optional<uint32_t> parse_ipv4(std::string_view text);
std::string format_ipv4(uint32_t ip);

}  // namespace cx
