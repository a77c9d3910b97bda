/*
 * Decides which managed torrents run and which wait in the queue, and keeps the download queue
 * numbered. Each step ranks complete torrents by a seeding key and incomplete ones by queue
 * position, then gives out a limited number of active places: downloads first, with some places
 * held back for seeds still short of their goal, then seeds in key order. Torrents left without a
 * place are stopped but stay managed. A step runs every kQueueStepEvery ticks, or on the next tick
 * after request_step, which move calls after renumbering.
 */
#include "engine/queue_manager.h"

#include <algorithm>
#include <vector>

#include "config/settings.h"
#include "engine/torrent.h"
#include "engine/torrent_manager.h"

namespace cx {
namespace {

// Seed key flags sit above bit 16, so any flag outranks the ratio part, which is at most 0x1FFFE.
constexpr uint32_t kKeyGoalPending = 0x100000;
constexpr uint32_t kKeyRecentlyStarted = 0x80000;
constexpr uint32_t kKeyNoOtherSeeds = 0x40000;
constexpr uint32_t kKeySomebodyToServe = 0x20000;

struct Ranked {
  Torrent* torrent;
  uint32_t key;
};

// Highest key first; being stable, equal keys keep the manager's torrent order.
void sort_by_key(std::vector<Ranked>& v) {
  std::stable_sort(v.begin(), v.end(), [](const Ranked& a, const Ranked& b) { return a.key > b.key; });
}

bool may_begin(const Torrent& t) {
  return t.has(state::kManaged) && !t.has(state::kRunning) && !t.has(state::kChecking) && !t.has(state::kPaused) &&
         t.has(state::kChecked) && !t.has(state::kError);
}

bool may_stop(const Torrent& t) {
  return t.has(state::kRunning) && t.has(state::kManaged) && !t.has(state::kPaused);
}

// Reports slow only after the rate has stayed below kSlowRate for more than kSlowAfterSeconds.
// slow_since records when that began, and 0 means not slow, so a recovered rate restarts the wait.
// Calling it updates that state.
bool slow(Torrent& t, uint32_t rate, int64_t now) {
  if (rate >= kSlowRate) {
    t.slow_since = 0;
    return false;
  }
  if (t.slow_since == 0) t.slow_since = now;
  return now - t.slow_since > kSlowAfterSeconds;
}

}  // namespace

// Settings that feed unsigned fields have negatives clamped to 0; the others are clamped where
// they are used.
QueueConfig queue_config_from(const Settings& s) {
  QueueConfig c;
  c.max_active_torrent = s.get_int(SettingId::kMaxActiveTorrent);
  c.max_active_downloads = s.get_int(SettingId::kMaxActiveDownloads);
  c.seeds_prioritized = s.get_bool(SettingId::kSeedsPrioritized);
  c.seed_ratio = static_cast<uint32_t>(std::max(0, s.get_int(SettingId::kSeedRatio)));
  c.seed_time = static_cast<uint32_t>(std::max(0, s.get_int(SettingId::kSeedTime)));
  c.limit_upload_at_goal = s.get_bool(SettingId::kSeedPrioLimitulFlag);
  c.upload_limit_at_goal_kib = std::max(0, s.get_int(SettingId::kSeedPrioLimitul));
  c.dont_count_slow_dl = s.get_bool(SettingId::kQueueDontCountSlowDl);
  c.dont_count_slow_ul = s.get_bool(SettingId::kQueueDontCountSlowUl);
  c.prio_no_seeds = s.get_bool(SettingId::kQueuePrioNoSeeds);
  c.switchtime_minutes = s.get_int(SettingId::kQueueSwitchtime);
  c.switchtime_prio_minutes = s.get_int(SettingId::kQueueSwitchtimePrio);
  c.started_bonus = s.get_int(SettingId::kQueueStartedBonus);
  c.min_speed_kib = s.get_int(SettingId::kQueueMinSpeed);
  c.global_upload_limit_kib = static_cast<uint32_t>(std::max(0, s.get_int(SettingId::kMaxUlRate)));
  return c;
}

uint32_t ratio_permille(const Torrent& t) {
  // Falls back to the torrent's total size when nothing was downloaded, and gives 0 when both are
  // zero. For example, uploaded 1.5 GB over downloaded 1 GB gives 1500.
  const uint64_t divisor = t.downloaded != 0 ? t.downloaded : t.metainfo().total_size;
  if (divisor == 0) return 0;
  const uint64_t r = t.uploaded * 1000 / divisor;
  return static_cast<uint32_t>(std::min<uint64_t>(r, UINT32_MAX));
}

bool goal_pending(const Torrent& t, const QueueConfig& c) {
  const bool own = (t.run_flags & run::kOverrideSeeding) != 0;
  const uint32_t time_goal = own ? t.wanted_seed_time : c.seed_time;
  const uint32_t ratio_goal = own ? t.wanted_ratio : c.seed_ratio;
  // A goal of 0 is disabled, and the ratio goal is compared in thousandths. The goal is pending
  // while either enabled goal is unmet.
  return (time_goal > 0 && t.seed_time < time_goal) || (ratio_goal > 0 && ratio_permille(t) < ratio_goal);
}

bool slow_download(Torrent& t, int64_t now) { return slow(t, t.download_rate, now); }
bool slow_upload(Torrent& t, int64_t now) { return slow(t, t.upload_rate, now); }

void QueueManager::second_tick(int64_t now) {
  // A pending request runs the step at this tick instead of waiting out the count.
  if (++ticks_ >= kQueueStepEvery || requested_) {
    ticks_ = 0;
    requested_ = false;
    step(now);
  }
}

void QueueManager::requested_step(int64_t now) {
  if (!requested_) return;
  requested_ = false;
  step(now);
}

uint32_t QueueManager::seed_key(Torrent& t, int64_t now) {
  uint32_t key = 0;
  const bool pending = goal_pending(t, config_);
  if (pending) {
    t.run_flags |= run::kSeedingGoalPending;
    key = kKeyGoalPending;
  } else if (t.run_flags & run::kSeedingGoalPending) {
    // The goal was just reached.
    t.run_flags &= static_cast<uint8_t>(~run::kSeedingGoalPending);
    if (config_.limit_upload_at_goal) {
      if (config_.upload_limit_at_goal_kib == 0) {
        // A zero limit at the goal means stop. step sees the torrent is no longer managed and
        // skips it.
        manager_.stop(t);  // also out of the queue
        return 0;
      }
      // The setting is in KiB, and the per-torrent limit is in bytes.
      t.upload_limit = static_cast<uint32_t>(config_.upload_limit_at_goal_kib) * 1024u;
      t.swarm().refresh_weights();
    }
  }
  const bool running = t.has(state::kRunning);
  // The ratio term below is always even, so this low bit survives the OR. Between equal ratios, a
  // running torrent ranks higher.
  if (running) key += 1;
  uint64_t ratio = ratio_permille(t);
  const int minutes = pending ? config_.switchtime_prio_minutes : config_.switchtime_minutes;
  if (running) {
    // A torrent that started within the switch time is protected from being swapped out.
    if (now - t.start_time < int64_t{minutes} * 60) key |= kKeyRecentlyStarted;
  } else {
    // The bonus handicaps a stopped seed, so it needs a lower ratio to displace a running one.
    ratio += static_cast<uint64_t>(std::max(config_.started_bonus, 0));
  }
  // A lower ratio gives a higher key. For example, a running torrent at ratio 500 gets 0x1FFFE -
  // 1000 + 1 = 130071.
  key |= 0x1FFFE - 2 * static_cast<uint32_t>(std::min<uint64_t>(ratio, 65535));
  if (config_.prio_no_seeds) {
    const auto [seeds, leechers] = t.tracker_set().scrape_counts();
    const uint32_t others = t.swarm().connected_non_seeds();
    // A running torrent tolerates one counted seed, while a stopped one needs none.
    if (leechers > 0 && seeds <= (running ? 1u : 0u)) key |= kKeyNoOtherSeeds;
    if (leechers + others > 0) key |= kKeySomebodyToServe;
  }
  return key;
}

void QueueManager::step(int64_t now) {
  std::vector<Ranked> seeds, downloads;
  int prioritized = 0;
  for (const auto& owned : manager_.torrents()) {
    Torrent& t = *owned;
    const bool managed = t.has(state::kManaged);
    if (t.complete()) {
      // Unmanaged seeds only have their goal flag refreshed and are not ranked.
      if (!managed) {
        if (goal_pending(t, config_)) {
          t.run_flags |= run::kSeedingGoalPending;
        } else {
          t.run_flags &= static_cast<uint8_t>(~run::kSeedingGoalPending);
        }
        continue;
      }
      const uint32_t key = seed_key(t, now);
      if (!t.has(state::kManaged)) continue;  // stopped at its goal
      if ((key & kKeyGoalPending) && config_.seeds_prioritized) ++prioritized;
      seeds.push_back({&t, key});
    } else if (managed) {
      // Inverting the position makes the descending sort put queue position 1 first.
      downloads.push_back({&t, ~static_cast<uint32_t>(t.queue_order)});
    }
  }
  sort_by_key(seeds);
  sort_by_key(downloads);

  int places = std::max(config_.max_active_torrent, 0);
  if (config_.global_upload_limit_kib > 0 && config_.min_speed_kib > 0) {
    // For example, a 100 KiB upload limit with a 30 KiB minimum speed allows 100/30 + 1 = 4
    // places.
    places = std::min<int>(places, static_cast<int>(config_.global_upload_limit_kib / config_.min_speed_kib) + 1);
  }
  int download_places = std::min(std::max(config_.max_active_downloads, 0), places);
  // Places are held back for prioritized seeds. For example, 5 places, 4 download places and 3
  // prioritized seeds give an excess of 2, leaving 2 download places.
  if (const int excess = download_places + prioritized - places; excess > 0) download_places -= excess;

  for (const Ranked& r : downloads) {
    Torrent& t = *r.torrent;
    const bool uses_place =
        !(t.has(state::kRunning) && config_.dont_count_slow_dl && slow_download(t, now));
    if (uses_place) {
      if (download_places <= 0) {
        if (may_stop(t)) manager_.stop_keep_managed(t);
        continue;
      }
      --download_places;
      --places;
    }
    if (may_begin(t)) manager_.begin_running(t);
  }
  for (const Ranked& r : seeds) {
    Torrent& t = *r.torrent;
    const bool slow_seed = t.has(state::kRunning) && config_.dont_count_slow_ul && slow_upload(t, now);
    // Slow running seeds keep running without a place, and the others take what is left in key
    // order.
    if (slow_seed || places > 0) {
      if (!slow_seed) --places;
      if (may_begin(t)) manager_.begin_running(t);
    } else if (may_stop(t)) {
      manager_.stop_keep_managed(t);
    }
  }
}

void QueueManager::move(std::span<Torrent* const> selected, int direction) {
  std::vector<Torrent*> order;
  for (const auto& t : manager_.torrents()) order.push_back(t.get());
  std::stable_sort(order.begin(), order.end(), [](const Torrent* a, const Torrent* b) {
    // Compared as unsigned, so a complete torrent's -1 sorts after every numbered one.
    return static_cast<uint32_t>(a->queue_order) < static_cast<uint32_t>(b->queue_order);
  });
  const auto chosen = [&](const Torrent* t) { return std::find(selected.begin(), selected.end(), t) != selected.end(); };
  if (order.size() >= 2) {
    if (direction < 0) {
      // Scanning forward when moving up, and backward when moving down, lets a run of adjacent
      // selected torrents shift one place together.
      for (size_t i = 1; i < order.size(); ++i) {
        if (chosen(order[i])) std::swap(order[i], order[i - 1]);
      }
    } else if (direction > 0) {
      for (size_t i = order.size() - 1; i-- > 0;) {
        if (chosen(order[i])) std::swap(order[i], order[i + 1]);
      }
    }
  }
  int32_t next = 1;
  for (Torrent* t : order) {
    // Only incomplete torrents are numbered from 1 in the new order, and complete ones get -1.
    // Only changed positions are marked.
    const int32_t position = t->complete() ? -1 : next++;
    if (t->queue_order != position) {
      t->queue_order = position;
      t->mark_changed();
    }
  }
  request_step();
}

void QueueManager::renumber() { move({}, 0); }

}  // namespace cx
