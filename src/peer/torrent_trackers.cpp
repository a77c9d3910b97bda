/*
 * Forwards the torrent manager's tracker calls to an HttpTrackerSet and answers that set's
 * questions about the torrent from the Torrent and the PeerEngine. The set is built in the
 * constructor with this object as its TrackerTorrent, so every read it makes (counters, identity,
 * port, peer records) goes through the private overrides below. Peers the trackers name are stored
 * in the torrent's peer records, and dialling them is asked of the engine through top_up_soon.
 */
#include "peer/torrent_trackers.h"

#include "engine/torrent.h"
#include "http/tracker_tier.h"
#include "peer/peer_engine.h"

namespace cx {

TorrentTrackers::TorrentTrackers(TrackerHub& hub, PeerEngine& peers, Torrent& torrent)
    : peers_(peers), torrent_(torrent) {
  // The constructor body runs after peers_ and torrent_ are bound, so the set can read through
  // this object at once; the cast picks the privately inherited TrackerTorrent base.
  set_ = std::make_unique<HttpTrackerSet>(hub, static_cast<TrackerTorrent&>(*this), torrent.trackers);
}

TorrentTrackers::~TorrentTrackers() = default;

void TorrentTrackers::begin_running() { set_->begin_running(); }
void TorrentTrackers::urls_changed() { set_->set_urls(torrent_.trackers); }
void TorrentTrackers::announce_at_start() {
  set_->announce_at_start();
  // Peers known before it ran (a magnet link's, the "Add Peer" command's)
  // are dialled now rather than at the next once-a-second top-up.
  if (torrent_.peer_records.live_count() != 0) peers_.top_up_soon(torrent_);
}
void TorrentTrackers::second_tick(bool running) { set_->second_tick(running); }
void TorrentTrackers::tell_stopped() { set_->tell_stopped(); }
bool TorrentTrackers::all_stopped() const { return set_->all_stopped(); }
void TorrentTrackers::update_now(bool also_scrape) { set_->update_now(also_scrape); }
void TorrentTrackers::more_peers_wanted(int room_left) { set_->more_peers_wanted(room_left); }
std::pair<uint16_t, uint16_t> TorrentTrackers::scrape_counts() const { return set_->scrape_counts(); }

const Hash20& TorrentTrackers::info_hash() const { return torrent_.info_hash().bytes; }
const Hash20& TorrentTrackers::peer_id() const { return peers_.own_id().bytes; }
uint32_t TorrentTrackers::key() const { return peers_.tracker_key(); }
uint16_t TorrentTrackers::announce_port() const {
  // A nonzero mapped port is announced in place of the local listening port.
  return peers_.mapped_port != 0 ? peers_.mapped_port : peers_.listen_port();
}
bool TorrentTrackers::announce_blocked() const { return peers_.port_mapping_busy; }

TrackerTransfer TorrentTrackers::transfer() const {
  TrackerTransfer x;
  x.uploaded_total = torrent_.uploaded;
  x.downloaded_total = torrent_.downloaded;
  const uint64_t total = torrent_.metainfo().total_size;
  // bytes_left is clamped at zero, so with a total of 1,000 bytes and 1,200 held it reports 0
  // rather than a wrapped unsigned value.
  x.bytes_left = total > torrent_.bytes_held() ? total - torrent_.bytes_held() : 0;
  x.all_pieces_present = torrent_.complete();
  return x;
}

bool TorrentTrackers::running() const { return torrent_.has(state::kRunning); }
bool TorrentTrackers::managed() const { return torrent_.has(state::kManaged); }
uint32_t TorrentTrackers::event_state() const { return torrent_.tracker_events; }
void TorrentTrackers::set_event_state(uint32_t bits) { torrent_.tracker_events = bits; }
size_t TorrentTrackers::peer_record_count() const { return torrent_.peer_records.live_count(); }

void TorrentTrackers::add_peer(const PeerMention& mention) {
  // Mentions of our own address and port are dropped, so the torrent does not record itself as a
  // peer.
  if (peers_.is_own_endpoint(mention.address, mention.port)) return;
  // The record is stamped with the engine's clock.
  torrent_.peer_records.find_or_add(mention, peers_.now());
}

void TorrentTrackers::peers_named() { peers_.top_up_soon(torrent_); }

void TorrentTrackers::tracker_status(size_t tier, std::u16string_view text) {
  // The status list grows to cover any tier index it is told of; tiers in between get empty texts.
  if (tier >= torrent_.tracker_status.size()) torrent_.tracker_status.resize(tier + 1);
  // The torrent is marked changed only when the text differs, so repeating the same status is no
  // change.
  if (torrent_.tracker_status[tier] != text) {
    torrent_.tracker_status[tier] = std::u16string(text);
    torrent_.mark_changed();
  }
}

}  // namespace cx
