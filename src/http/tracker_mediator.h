// What the tracker tiers need from their torrent, and nothing more: the
// torrent implements this (or a small adapter does), so the announce and
// scrape logic never depends on how a torrent is built, and tests fake it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/peer_records.h"

namespace cx {

using Hash20 = std::array<uint8_t, 20>;

// Tracker event state bits kept by the torrent (they survive restarts).
inline constexpr uint32_t kTrackerStartedAcked = 0x1;
inline constexpr uint32_t kTrackerCompletedSent = 0x2;

struct TrackerTransfer {
  uint64_t uploaded_total = 0;    // all-time totals; the session delta is ours to take
  uint64_t downloaded_total = 0;
  uint64_t bytes_left = 0;        // total size minus bytes held
  bool all_pieces_present = false;
};

class TrackerTorrent {
 public:
  virtual ~TrackerTorrent() = default;
  virtual const Hash20& info_hash() const = 0;
  virtual const Hash20& peer_id() const = 0;
  // Chosen once at start-up with the peer id.
  virtual uint32_t key() const = 0;
  // The externally mapped port when a mapping is active, else the listening port.
  virtual uint16_t announce_port() const = 0;
  virtual TrackerTransfer transfer() const = 0;
  virtual int numwant() const { return 200; }
  virtual bool running() const = 0;
  // Under the queue manager's control (stopped managed torrents still scrape).
  virtual bool managed() const { return false; }
  virtual uint32_t event_state() const = 0;
  virtual void set_event_state(uint32_t bits) = 0;
  // The port-mapping thread is busy: announces wait for it.
  virtual bool announce_blocked() const { return false; }
  // Peer records: how many there are, and where a tracker's mention goes
  // (find-or-add of the torrent's record store).
  virtual size_t peer_record_count() const = 0;
  virtual void add_peer(const PeerMention& mention) = 0;
  // A reply named peers: they may be dialled before the next second.
  virtual void peers_named() {}
  // A tier's status text changed.
  virtual void tracker_status(size_t /*tier*/, std::u16string_view /*text*/) {}
};

}  // namespace cx
