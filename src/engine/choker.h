// Which interested peers a torrent uploads to. A number of regular upload
// slots goes to the peers that give us the most (while downloading) or take
// the most (while seeding); one more peer, drawn at random with newcomers
// weighted up, holds the optimistic slot so that new peers get a chance.
// The slot count follows the torrent's share of the upload line, shrinks by
// at most two per pass, is capped by the per-torrent setting and can be
// widened by extra slots while the line is not saturated.
//
// The choker works on ChokerPeer, the part of a connection it reads and
// writes; a connection embeds one. It changes am_choking itself and tells a
// ChokeSender only when a peer's state really changes, so the sender just
// sends the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "foundation/random.h"

namespace cx {

struct ChokerPeer {
  // Kept current by the connection: interest and snubbing as messages
  // arrive (then call Choker::interest_changed or snub_changed), the rates
  // whenever the rate meters are refreshed.
  bool peer_interested = false;
  bool snubbed = false;
  uint32_t download_rate = 0;  // from the peer, bytes per second
  uint32_t upload_rate = 0;    // to the peer, bytes per second

  // The choker's own state.
  bool am_choking = true;
  bool optimistic = false;  // holds the optimistic slot
  bool had_turn = false;    // was optimistic in the current rotation cycle
  bool is_new = true;       // never unchoked by us yet

  bool is_candidate() const { return peer_interested && !snubbed; }
};

// Per torrent, lives as long as the torrent.
struct ChokerState {
  uint32_t slots_in_use = 0;  // 0 until the first pass
  uint32_t extra_slots = 0;
  uint32_t candidates = 0;  // found by the last ranking
  // Seconds since the last optimistic rotation, whoever ran it.
  int optimistic_counter = 0;
};

// Facts about the torrent for one call.
struct ChokerTorrent {
  bool paused = false;
  bool complete = false;     // halves the share taken from the upload line
  bool downloading = false;  // has a partial piece: rank by download rate
  uint32_t upload_slots = 0;  // the torrent's own cap, 0 = the global one
  uint32_t upload_limit = 0;  // bytes per second, 0 = none
};

// Engine-wide inputs of the slot count, gathered once per second.
struct ChokerGlobals {
  uint32_t regular_slots = 3;    // global_regular_slots()
  uint32_t upload_limit = 0;     // bytes per second, 0 = unlimited
  uint32_t upload_capacity = 0;  // bytes per second, the decaying highest upload rate
  uint32_t upload_rate = 0;      // bytes per second, all torrents
  uint32_t share_weight = 1;     // sum of choker_share_weight() over all torrents, at least 1
  bool extra_slots = true;       // extra_ulslots
  uint8_t extra_chance = 128;    // bt.extra_ul_rand: the extra count moves with odds (this + 1) / 256
  uint8_t extra_max = 20;        // bt.extra_ul_max
};

// The regular slots a torrent gets without its own setting:
// ul_slots_per_torrent less the optimistic one, at most a third of the
// upload limit in KiB/s (20 when unlimited).
uint32_t global_regular_slots(int ul_slots_per_torrent, int max_ul_rate_kib);

// A torrent's part of ChokerGlobals::share_weight: 0 unless it runs, is not
// paused and its last ranking found a candidate; then 1 for a seed, 2 for a
// download.
uint32_t choker_share_weight(bool running, bool paused, bool complete, uint32_t last_candidates);

// Recomputes state.slots_in_use and state.extra_slots as a choke pass does.
void update_upload_slots(ChokerState& state, const ChokerTorrent& torrent, const ChokerGlobals& globals,
                         const std::function<uint32_t()>& draw);

class ChokeSender {
 public:
  virtual ~ChokeSender() = default;
  // `peer` is a position in the span given to the Choker.
  virtual void send_choke(size_t peer) = 0;
  virtual void send_unchoke(size_t peer) = 0;
};

// Made for one call over a torrent's connections; holds nothing across calls
// beyond what is in ChokerState and the peers.
class Choker {
 public:
  Choker(ChokerState& state, const ChokerTorrent& torrent, std::span<ChokerPeer* const> peers, ChokeSender& sender,
         std::function<uint32_t()> draw = random_u32);

  // Every choker.interval seconds and on unpause.
  void choke_pass(const ChokerGlobals& globals);
  // After a peer's interest changed; does nothing for a snubbed peer that
  // does not hold the optimistic slot, whose interest gains it nothing.
  void interest_changed(size_t peer);
  // After a peer's snubbed flag changed; does nothing unless it is
  // interested.
  void snub_changed(size_t peer);
  // The decision behind both: refills or frees the slot of one peer without
  // recomputing the slot count.
  void peer_changed(size_t peer);
  // Every choker.interval_optim seconds, on unpause, and when a pass or a
  // change frees the optimistic slot.
  void optimistic_rotation();
  // Pausing: choke everybody and forget the optimistic slot.
  void choke_all();

 private:
  std::vector<size_t> rank();
  void choke(size_t peer);
  void unchoke(size_t peer);
  std::vector<size_t> optimistic_draw_list() const;

  ChokerState& state_;
  const ChokerTorrent torrent_;  // a copy: callers often build it in the call
  std::span<ChokerPeer* const> peers_;
  ChokeSender& sender_;
  std::function<uint32_t()> draw_;
};

}  // namespace cx
