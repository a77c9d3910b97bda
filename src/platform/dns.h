// Blocking host-name lookups, IPv4 only. These calls can take seconds, so
// only the resolver thread (net/resolver.h) makes them; everything else asks
// the resolver. Addresses are in host byte order on both sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net_errors.h"

namespace cx {

// Lookup errors keep the Windows Sockets numbers the rest of the program
// tests by value. Every failure of the system's resolver is "host not
// found"; the callers have nothing better to do with a finer reason.
inline constexpr int kLookupHostNotFound = kNetHostNotFound;
// The resolver refused the request because its queue is full: the "no
// buffer space" number, which the network code already treats as a passing
// shortage of resources.
inline constexpr int kLookupQueueFull = kNetNoBufferSpace;

// Longest name handed to the system: a DNS name is at most 253 characters,
// 254 with the final dot.
inline constexpr size_t kMaxLookupNameLength = 254;

class NameLookup {
 public:
  virtual ~NameLookup() = default;
  // Name to addresses, in the order the system gives them. Returns 0 and at
  // least one address, or an error number.
  virtual int forward(std::string_view name, std::vector<uint32_t>& addresses) = 0;
  // Address to its host name. Returns 0 and a non-empty name, or an error.
  virtual int reverse(uint32_t address, std::string& name) = 0;
};

// The operating system's resolver. Safe to use from any thread.
NameLookup& system_name_lookup();

// True when `name` can be handed to the system as it is: not empty, within
// kMaxLookupNameLength, and no byte below 0x21 or above 0x7E. A NUL inside
// would make the system look up a shorter name than the one we cache.
bool is_lookup_name_acceptable(std::string_view name);

}  // namespace cx
