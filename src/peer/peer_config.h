// The peer wire layer's copy of the settings, made under the engine lock
// when settings are applied; connections read only this copy.
#pragma once

#include <cstdint>

#include "engine/country_lookup.h"

namespace cx {

class Settings;

struct PeerConfig {
  // Connection limits.
  int conns_globally = 200;
  int conns_per_torrent = 50;
  int max_half_open = 8;
  // Request pipeline and serving: seconds of data kept in flight.
  int dl_queue_factor = 4;
  int ul_queue_factor = 2;
  // Lazy bitfield: some present pieces are left out of the bitfield and
  // announced by have messages after it.
  bool lazy_bitfield = false;
  int lazy_bitfield_mode = 1;
  int lazy_bitfield_factor = 16;
  int lazy_bitfield_nohave = 0;
  // Idle peers.
  bool disconnect_inactive = true;
  int disconnect_inactive_interval = 300;
  // Incoming HTTP requests on the peer port go to the built-in tracker.
  bool enable_tracker = false;
  // Upload slots.
  int ul_slots_per_torrent = 4;
  int max_ul_rate_kib = 0;
  bool extra_ul_slots = true;
  int extra_ul_rand = 128;
  int extra_ul_max = 20;
  // Host names and countries of connected peers (resolve_peerips,
  // peer.resolve_country).
  PeerLookupSettings lookup;
};

PeerConfig peer_config_from(const Settings& settings);

}  // namespace cx
