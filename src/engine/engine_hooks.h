// What a torrent needs from the parts of the engine that are built around it.
// Each is a narrow interface so that the torrent's lifecycle runs and is
// tested without peers, trackers or a DHT; later subsystems implement them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cx {

class Torrent;

// The live connections of one torrent.
class Swarm {
 public:
  virtual ~Swarm() = default;
  virtual void disconnect_all() {}
  // Pausing: clear optimistic marks and choke every peer.
  virtual void choke_all() {}
  virtual void choke_pass() {}
  virtual void optimistic_rotation() {}
  virtual void reevaluate_interest() {}
  virtual void send_have(uint32_t /*piece*/) {}
  // A finished torrent has nothing to gain from seeds.
  virtual void disconnect_seeds() {}
  // Blame for a failed piece reached the ban threshold.
  virtual void disconnect_peer(uint32_t /*peer_record*/) {}
  virtual void second_upkeep() {}
  // The torrent's bandwidth priority changed: re-weigh its connections.
  virtual void refresh_weights() {}
  virtual uint32_t download_rate() const { return 0; }
  virtual uint32_t upload_rate() const { return 0; }
  virtual bool all_wanted_blocks_requested() const { return false; }
  // Handshaken connections whose peer lacks some piece.
  virtual uint32_t connected_non_seeds() const { return 0; }
  // Every connection of the torrent, handshaken or not.
  virtual size_t connection_count() const { return 0; }
  // Peers known to refuse a plain connection: they want an encrypted one.
  virtual uint32_t peers_needing_encryption() const { return 0; }
};

// The tracker tiers of one torrent, as the announce logic sees them.
class TrackerSet {
 public:
  virtual ~TrackerSet() = default;
  virtual void begin_running() {}
  // The torrent's tier list changed (merged from another copy of the
  // torrent, or shuffled as it began running): the live tiers follow it.
  virtual void urls_changed() {}
  // The torrent began running in this pass: the tier at the rotating index
  // announces now if it is due, instead of at the next second.
  virtual void announce_at_start() {}
  // Serves the tier at the rotating index; called once a second.
  virtual void second_tick(bool /*running*/) {}
  virtual void tell_stopped() {}
  // True when every tier has been told "stopped" and none is busy.
  virtual bool all_stopped() const { return true; }
  virtual void update_now(bool /*also_scrape*/) {}
  // The connection top-up had `room_left` connections to spare: maybe ask
  // for more peers soon.
  virtual void more_peers_wanted(int /*room_left*/) {}
  // The largest seed and leecher counts any tier's scrape reported.
  virtual std::pair<uint16_t, uint16_t> scrape_counts() const { return {0, 0}; }
};

// Engine-wide services a torrent reports to or asks of.
class EngineHooks {
 public:
  virtual ~EngineHooks() = default;
  // Posted to the user interface; never blocks.
  virtual void download_finished(const Torrent&) {}
  virtual void torrent_error(const Torrent&, std::u16string_view /*message*/) {}
  virtual void log(std::u16string_view /*line*/) {}
  virtual void save_resume() {}
  virtual void queue_step_soon() {}
  virtual void queue_renumber() {}
  // Starts a DHT announce; false when the DHT cannot take it now.
  virtual bool dht_announce(const Torrent&) { return false; }
  // The finish program: the expanded line for the log, and the argument
  // vector to start it with.
  virtual void run_program(std::u16string_view /*line*/, const std::vector<std::u16string>& /*argv*/) {}
};

}  // namespace cx
