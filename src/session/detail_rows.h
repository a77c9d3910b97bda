// The watched torrent's detail pages as plain values, built on the network
// thread under the engine lock; and the small texts of those pages that
// are decided by engine state (the peer flags, the DHT status).
#pragma once

#include <cstdint>
#include <string>

#include "session/session_update.h"

namespace cx {

class Torrent;

// What the flags column of the peer list is made from.
struct PeerFlagState {
  bool peer_interested = false, am_choking = true;
  bool am_interested = false, peer_choking = true;
  bool optimistic = false, snubbed = false;
  bool incoming = false, from_dht = false;
};
// Its interest in us (u U ?), ours in it (d D X), then O and S, then a
// space and I and D when either of those applies.
std::string peer_flags_text(const PeerFlagState& s);

struct DhtStatusInput {
  bool is_private = false;
  bool dht_running = false;   // the session's DHT
  bool torrent_allows = true; // the torrent's DHT switch
  bool torrent_running = false;
  bool announcing = false;
  int32_t seconds_to_announce = 0;
  uint32_t peers_found = 0;
};
std::u16string dht_status_text(const DhtStatusInput& in);

struct DetailContext {
  int64_t now = 0;        // Unix seconds
  bool dht_running = false;
};

TorrentDetails make_details(Torrent& t, const DetailContext& context);

}  // namespace cx
