// Our identity on the network: the peer id sent in every handshake and
// announce, and the key given to trackers so they know us across address
// changes. Both are made once at start-up, before the network thread runs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/version.h"

namespace cx {

struct PeerId {
  std::array<uint8_t, 20> bytes{};

  std::string_view raw() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
  friend bool operator==(const PeerId&, const PeerId&) = default;
};

// The client and version tag every one of our peer ids begins with.
inline constexpr std::array<char, 8> kOwnPeerIdPrefixChars = {
    '-', 'C', 'X', kPeerIdVersion[0], kPeerIdVersion[1], kPeerIdVersion[2], kPeerIdVersion[3], '-'};
inline constexpr std::string_view kOwnPeerIdPrefix{kOwnPeerIdPrefixChars.data(), kOwnPeerIdPrefixChars.size()};

struct OwnIdentity {
  PeerId peer_id;
  uint32_t tracker_key = 0;
};

// Draws three numbers from `draw` (the program's generator unless a test
// supplies its own): two for the random tail of the peer id, then the key.
OwnIdentity make_own_identity(const std::function<uint32_t()>& draw);
OwnIdentity make_own_identity();

// The key as trackers receive it: 8 upper-case hexadecimal digits.
std::string tracker_key_text(uint32_t key);

}  // namespace cx
