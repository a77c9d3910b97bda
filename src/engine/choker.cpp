#include "engine/choker.h"

#include <algorithm>

namespace cx {
namespace {

// Where the slot count starts, and how far one pass may lower it.
constexpr int64_t kFirstSlotCount = 6;
constexpr int64_t kMaxSlotDrop = 2;
constexpr uint32_t kMaxSlotsInUse = 255;
// A newcomer is entered this many times in the optimistic draw.
constexpr int kNewPeerWeight = 3;

uint64_t line_share_limit(const ChokerTorrent& torrent, const ChokerGlobals& g) {
  uint64_t b = g.upload_limit;
  if (g.upload_limit != 0 && torrent.upload_limit != 0 && g.upload_limit >= torrent.upload_limit) {
    b = torrent.upload_limit;
  }
  return b == 0 ? g.upload_capacity : std::min<uint64_t>(b, g.upload_capacity);
}

int64_t slots_from_share(uint64_t share_kib) {
  return share_kib < 8 ? static_cast<int64_t>(share_kib / 2) : 4 + static_cast<int64_t>((share_kib - 8) / 4);
}

}  // namespace

uint32_t global_regular_slots(int ul_slots_per_torrent, int max_ul_rate_kib) {
  const int cap = max_ul_rate_kib > 0 ? max_ul_rate_kib / 3 : 20;
  return static_cast<uint32_t>(std::max(0, std::min(ul_slots_per_torrent - 1, cap)));
}

uint32_t choker_share_weight(bool running, bool paused, bool complete, uint32_t last_candidates) {
  if (!running || paused || last_candidates == 0) return 0;
  return complete ? 1 : 2;
}

void update_upload_slots(ChokerState& state, const ChokerTorrent& torrent, const ChokerGlobals& g,
                         const std::function<uint32_t()>& draw) {
  const uint64_t b = line_share_limit(torrent, g);
  const uint64_t n = std::max<uint32_t>(g.share_weight, 1);
  const uint64_t kib = (b / 1024) * (torrent.complete ? 1 : 2);
  const uint64_t share = (kib + n - 1) / n;

  int64_t e = state.slots_in_use == 0 ? kFirstSlotCount : int64_t{state.slots_in_use} - kMaxSlotDrop;
  e = std::max({e, slots_from_share(share), int64_t{1}});

  if (!g.extra_slots) {
    state.extra_slots = 0;
  } else if ((draw() & 0xFF) <= g.extra_chance) {
    const uint64_t rate = g.upload_rate;
    int64_t extra = state.extra_slots;
    if (rate * 10 >= b * 9) {
      extra -= 1;  // the line is at 90% or more: give a slot back
    } else if (rate * 12 < b * 9) {
      extra += 2;  // below 75%
    } else {
      extra += 1;
    }
    state.extra_slots = static_cast<uint32_t>(std::clamp<int64_t>(extra, 0, g.extra_max));
  }
  state.extra_slots = std::min<uint32_t>(state.extra_slots, g.extra_max);

  const int64_t cap = torrent.upload_slots != 0 ? torrent.upload_slots : g.regular_slots;
  const int64_t slots = std::min(cap, e) + state.extra_slots / 2;
  state.slots_in_use = static_cast<uint32_t>(std::min<int64_t>(slots, kMaxSlotsInUse));
}

Choker::Choker(ChokerState& state, const ChokerTorrent& torrent, std::span<ChokerPeer* const> peers,
               ChokeSender& sender, std::function<uint32_t()> draw)
    : state_(state), torrent_(torrent), peers_(peers), sender_(sender), draw_(std::move(draw)) {}

std::vector<size_t> Choker::rank() {
  std::vector<size_t> ranked;
  for (size_t i = 0; i < peers_.size(); ++i) {
    if (peers_[i]->is_candidate()) ranked.push_back(i);
  }
  const bool by_download = torrent_.downloading;
  const auto rate = [&](size_t i) { return by_download ? peers_[i]->download_rate : peers_[i]->upload_rate; };
  // Equal rates keep connection order, so a pass does not shuffle peers
  // that are tied (often all at 0) in and out of the slots.
  std::stable_sort(ranked.begin(), ranked.end(), [&](size_t a, size_t b) { return rate(a) > rate(b); });
  state_.candidates = static_cast<uint32_t>(ranked.size());
  return ranked;
}

void Choker::choke(size_t peer) {
  ChokerPeer& p = *peers_[peer];
  if (p.am_choking) return;
  p.am_choking = true;
  sender_.send_choke(peer);
}

void Choker::unchoke(size_t peer) {
  ChokerPeer& p = *peers_[peer];
  if (!p.am_choking) return;
  p.am_choking = false;
  p.is_new = false;
  sender_.send_unchoke(peer);
}

void Choker::choke_pass(const ChokerGlobals& globals) {
  if (torrent_.paused) return;
  const std::vector<size_t> ranked = rank();
  update_upload_slots(state_, torrent_, globals, draw_);
  bool optimistic_promoted = false;
  for (size_t j = 0; j < ranked.size(); ++j) {
    ChokerPeer& p = *peers_[ranked[j]];
    if (j < state_.slots_in_use) {
      if (p.optimistic) {
        // It earned a regular slot; the optimistic one is free again.
        p.optimistic = false;
        optimistic_promoted = true;
      } else {
        unchoke(ranked[j]);
      }
    } else if (!p.optimistic) {
      choke(ranked[j]);
    }
  }
  if (optimistic_promoted) optimistic_rotation();
}

void Choker::interest_changed(size_t peer) {
  const ChokerPeer& p = *peers_[peer];
  if (p.snubbed && !p.optimistic) return;
  peer_changed(peer);
}

void Choker::snub_changed(size_t peer) {
  if (!peers_[peer]->peer_interested) return;
  peer_changed(peer);
}

void Choker::peer_changed(size_t peer) {
  if (torrent_.paused) return;
  ChokerPeer& self = *peers_[peer];
  if (self.am_choking && !self.is_candidate()) return;
  const std::vector<size_t> ranked = rank();

  if (self.is_candidate()) {
    if (self.optimistic) return;
    // Walk the ranking handing out the slots in use; the first regular
    // holder past them gives its slot up.
    uint32_t left = state_.slots_in_use;
    for (size_t i : ranked) {
      ChokerPeer& p = *peers_[i];
      if (i == peer && p.am_choking) {
        if (left > 0) {
          unchoke(i);
          --left;
        }
        continue;
      }
      if (p.am_choking || p.optimistic) continue;
      if (left == 0) {
        choke(i);
        break;
      }
      --left;
    }
    return;
  }

  // It no longer wants our data, or has stopped sending its own: its slot
  // goes to somebody else.
  choke(peer);
  if (self.optimistic) {
    self.optimistic = false;
    optimistic_rotation();
    return;
  }
  for (size_t i : ranked) {
    ChokerPeer& p = *peers_[i];
    if (p.optimistic) {
      p.optimistic = false;
      optimistic_rotation();
      return;
    }
    if (p.am_choking) {
      unchoke(i);
      return;
    }
  }
}

std::vector<size_t> Choker::optimistic_draw_list() const {
  std::vector<size_t> list;
  for (size_t i = 0; i < peers_.size(); ++i) {
    const ChokerPeer& p = *peers_[i];
    if (!p.peer_interested || p.had_turn || !(p.optimistic || p.am_choking)) continue;
    list.insert(list.end(), static_cast<size_t>(p.is_new ? kNewPeerWeight : 1), i);
  }
  return list;
}

void Choker::optimistic_rotation() {
  // A paused torrent has choked everybody; nobody may be let in until it
  // resumes, whoever asks for a rotation.
  if (torrent_.paused) return;
  state_.optimistic_counter = 0;
  std::vector<size_t> list = optimistic_draw_list();
  if (list.empty()) {
    for (ChokerPeer* p : peers_) p->had_turn = false;
    list = optimistic_draw_list();
    if (list.empty()) return;
  }
  const size_t pick = list[draw_() % list.size()];
  ChokerPeer& chosen = *peers_[pick];
  if (chosen.optimistic) return;
  chosen.optimistic = true;
  chosen.had_turn = true;
  unchoke(pick);
  for (size_t i = 0; i < peers_.size(); ++i) {
    if (i == pick || !peers_[i]->optimistic) continue;
    peers_[i]->optimistic = false;
    choke(i);
  }
}

void Choker::choke_all() {
  for (size_t i = 0; i < peers_.size(); ++i) {
    peers_[i]->optimistic = false;
    choke(i);
  }
}

}  // namespace cx
