#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/sha1.h"

namespace cx {

// The SHA-1 digest of the raw bytes of a torrent's `info` value.
struct InfoHash {
  Sha1Digest bytes{};

  std::string_view raw() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
  std::string hex() const { return sha1_hex(bytes); }
  friend bool operator==(const InfoHash&, const InfoHash&) = default;
};

}  // namespace cx
