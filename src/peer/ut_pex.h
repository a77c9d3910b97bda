// Peer exchange ("ut_pex"): connected peers tell each other, about once a
// minute, which peers they connected to and which they dropped since their
// last message. Not used for private torrents, whose peers come from their
// trackers only.
//
// The codec reads and writes the message (a bencoded dictionary of compact
// peer lists); PexSender keeps, per connection, what that peer was told, so
// each message carries only the changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/peer_address.h"

namespace cx {

inline constexpr std::string_view kUtPexName = "ut_pex";
// Peers per message, as other clients send and accept them; more in one
// message are not taken.
inline constexpr size_t kMaxPexAdded = 50;
inline constexpr size_t kMaxPexDropped = 50;
// At most one message a minute to a peer. One that arrives sooner than
// kPexMinReceiveGap after the last one taken is ignored.
inline constexpr int64_t kPexInterval = 60;
inline constexpr int64_t kPexMinReceiveGap = 30;

namespace pex_flag {
inline constexpr uint8_t kPrefersEncryption = 0x01;
inline constexpr uint8_t kSeed = 0x02;
inline constexpr uint8_t kUtp = 0x04;
inline constexpr uint8_t kHolePunch = 0x08;
inline constexpr uint8_t kReachable = 0x10;  // we connected to it, so it accepts connections
}  // namespace pex_flag

struct PexPeer {
  PeerAddress address;
  uint16_t port = 0;
  uint8_t flags = 0;
  friend bool operator==(const PexPeer& a, const PexPeer& b) { return a.address == b.address && a.port == b.port; }
};

struct PexMessage {
  std::vector<PexPeer> added;
  std::vector<PexPeer> dropped;
};

enum class PexParseError { kOk = 0, kNotDictionary, kBadLength };

const char* pex_parse_error_text(PexParseError e);

// `payload` is the extended message after its id byte. Lists whose length
// is not a whole number of entries are refused; entries with port 0 are
// skipped; past kMaxPexAdded / kMaxPexDropped the rest is not taken.
PexParseError parse_pex_message(std::string_view payload, PexMessage& out);

// The message for `m` (IPv4 peers in "added"/"dropped", IPv6 in "added6"/
// "dropped6", flags beside the added lists).
std::string pex_payload(const PexMessage& m);

class PexSender {
 public:
  // The changes between `connected` (the peers we are connected to now,
  // other than the one this message goes to) and what this peer was told,
  // at most kMaxPexAdded and kMaxPexDropped of them; what is left over goes
  // in a later message. Nothing when there is no change. What is returned
  // counts as told.
  std::optional<PexMessage> next(const std::vector<PexPeer>& connected);
  const std::vector<PexPeer>& told() const { return told_; }

 private:
  std::vector<PexPeer> told_;
};

}  // namespace cx
