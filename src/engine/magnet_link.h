// Magnet links: a torrent named by its info-hash alone, with an optional
// display name, trackers and peers to ask for its metadata.
//
//   magnet:?xt=urn:btih:<40 hex digits or 32 base32 digits>&dn=<name>
//          &tr=<tracker URL>&tr=...&x.pe=<host:port>&x.pe=[v6]:port
//
// Every part is outside input (pasted, clicked, handed over by another
// program): lengths and counts are bounded, and a link that cannot name a
// torrent is refused with a reason rather than half-read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/info_hash.h"
#include "engine/metainfo.h"
#include "engine/peer_address.h"

namespace cx {

// Longer links are refused; thousands of trackers would fit.
inline constexpr size_t kMaxMagnetLinkBytes = 64 * 1024;
// Trackers and peers past these counts are ignored.
inline constexpr size_t kMaxMagnetTrackers = 64;
inline constexpr size_t kMaxMagnetPeers = 64;
// A tracker URL or display name longer than this is ignored.
inline constexpr size_t kMaxMagnetFieldBytes = 2048;

struct MagnetPeer {
  PeerAddress address;    // empty when the peer is named by host name
  std::string host_name;  // only when the address is empty
  uint16_t port = 0;
};

struct MagnetLink {
  InfoHash info_hash;
  std::optional<std::u16string> display_name;
  // One URL per tier, in the order of the link: a link carries no tiers,
  // and every tracker it names is to be asked.
  TrackerTiers trackers;
  std::vector<MagnetPeer> peers;
};

enum class MagnetError {
  kOk = 0,
  kNotMagnet,
  kTooLong,
  kBadEscape,
  kNoInfoHash,
  kBadInfoHash,
  kConflictingInfoHashes,
};

// The current string table's words for an error; empty for kOk.
std::u16string_view magnet_error_text(MagnetError e);

// Parses a magnet link; `out` is only replaced on success. Parameters the
// program does not use are ignored, as are trackers that are not HTTP(S) or
// UDP URLs and peers that are not a usable address and port.
MagnetError parse_magnet_link(std::string_view text, MagnetLink& out);

// Percent-decoding of one query value ("%41" -> "A"); with `plus_is_space`
// a '+' becomes a space, as forms encode it. Nothing for a bad escape.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space);

// 40 hexadecimal or 32 base32 digits (either case) as an info-hash.
std::optional<InfoHash> parse_info_hash_text(std::string_view text);

// The name a torrent from `link` shows until its metadata arrive: the
// display name, else the info-hash in hex.
std::u16string magnet_display_name(const MagnetLink& link);

// A whole .torrent around an info dictionary received from peers: its bytes
// exactly as they came (their SHA-1 is the info-hash) and the link's
// trackers as "announce" and "announce-list".
std::string torrent_file_from_info(std::string_view info, const TrackerTiers& trackers);

}  // namespace cx
