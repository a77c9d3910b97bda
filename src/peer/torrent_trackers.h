// The tracker side of one torrent: the tracker tiers, and the adapter they
// read the torrent through (its counters, its peer records, our identity and
// listening port).
//
// Ownership: the Torrent owns it as its TrackerSet; the hub and the peer
// engine outlive every torrent's set.
#pragma once

#include <memory>

#include "engine/engine_hooks.h"
#include "http/tracker_mediator.h"

namespace cx {

class HttpTrackerSet;
class PeerEngine;
class Torrent;
class TrackerHub;

class TorrentTrackers final : public TrackerSet, private TrackerTorrent {
 public:
  TorrentTrackers(TrackerHub& hub, PeerEngine& peers, Torrent& torrent);
  ~TorrentTrackers() override;

  HttpTrackerSet& tiers() { return *set_; }

  // ---- TrackerSet ----
  void begin_running() override;
  void urls_changed() override;
  void announce_at_start() override;
  void second_tick(bool running) override;
  void tell_stopped() override;
  bool all_stopped() const override;
  void update_now(bool also_scrape) override;
  void more_peers_wanted(int room_left) override;
  std::pair<uint16_t, uint16_t> scrape_counts() const override;

 private:
  // ---- TrackerTorrent ----
  const Hash20& info_hash() const override;
  const Hash20& peer_id() const override;
  uint32_t key() const override;
  uint16_t announce_port() const override;
  bool announce_blocked() const override;
  TrackerTransfer transfer() const override;
  bool running() const override;
  bool managed() const override;
  uint32_t event_state() const override;
  void set_event_state(uint32_t bits) override;
  size_t peer_record_count() const override;
  void add_peer(const PeerMention& mention) override;
  void peers_named() override;
  void tracker_status(size_t tier, std::u16string_view text) override;

  PeerEngine& peers_;
  Torrent& torrent_;
  std::unique_ptr<HttpTrackerSet> set_;  // made after the adapter it reads
};

}  // namespace cx
