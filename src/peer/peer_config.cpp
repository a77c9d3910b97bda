/*
 * Builds the peer wire layer's PeerConfig from Settings, reading each setting through get_int or
 * get_bool into one field. Every top-level field of PeerConfig is overwritten here, so its
 * defaults only show in a PeerConfig built without this call.
 */
#include "peer/peer_config.h"

#include "config/settings.h"

namespace cx {

PeerConfig peer_config_from(const Settings& s) {
  PeerConfig c;
  c.conns_globally = s.get_int(SettingId::kConnsGlobally);
  c.conns_per_torrent = s.get_int(SettingId::kConnsPerTorrent);
  c.max_half_open = s.get_int(SettingId::kNetMaxHalfopen);
  c.dl_queue_factor = s.get_int(SettingId::kBtDlQueueFactor);
  c.ul_queue_factor = s.get_int(SettingId::kBtUlQueueFactor);
  c.lazy_bitfield = s.get_bool(SettingId::kPeerLazyBitfield);
  c.lazy_bitfield_mode = s.get_int(SettingId::kPeerLazyBitfieldMode);
  c.lazy_bitfield_factor = s.get_int(SettingId::kPeerLazyBitfieldFactor);
  c.lazy_bitfield_nohave = s.get_int(SettingId::kPeerLazyBitfieldNohave);
  c.disconnect_inactive = s.get_bool(SettingId::kPeerDisconnectInactive);
  c.disconnect_inactive_interval = s.get_int(SettingId::kPeerDisconnectInactiveInterval);
  c.enable_tracker = s.get_bool(SettingId::kBtEnableTracker);
  c.ul_slots_per_torrent = s.get_int(SettingId::kUlSlotsPerTorrent);
  c.max_ul_rate_kib = s.get_int(SettingId::kMaxUlRate);
  c.extra_ul_slots = s.get_bool(SettingId::kExtraUlslots);
  c.extra_ul_rand = s.get_int(SettingId::kBtExtraUlRand);
  c.extra_ul_max = s.get_int(SettingId::kBtExtraUlMax);
  // Only these two members of lookup are read from settings here; any other member of
  // PeerLookupSettings keeps its default.
  c.lookup.resolve_peer_names = s.get_bool(SettingId::kResolvePeerips);
  c.lookup.resolve_country = s.get_bool(SettingId::kPeerResolveCountry);
  return c;
}

}  // namespace cx
