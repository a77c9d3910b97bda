// Which managed torrents run. At most max_active_torrent of them run at
// once, at most max_active_downloads of those incomplete; downloads go in
// queue order, complete torrents compete for the remaining places by a key
// built from their seeding goal, how recently they started, whether their
// swarm lacks seeds, and their ratio. Reaching the seeding goal can limit a
// torrent's upload or stop it. Forced torrents are never touched.
//
// Threads: the network thread (the engine tick) and commands, under the
// engine lock.
#pragma once

#include <cstdint>
#include <span>

namespace cx {

class Settings;
class Torrent;
class TorrentManager;

struct QueueConfig {
  int max_active_torrent = 8;
  int max_active_downloads = 5;
  bool seeds_prioritized = false;
  uint32_t seed_ratio = 1500;  // thousandths; 0 none
  uint32_t seed_time = 0;      // seconds; 0 none
  bool limit_upload_at_goal = false;
  int upload_limit_at_goal_kib = 4;  // 0 stops the torrent instead
  bool dont_count_slow_dl = true;
  bool dont_count_slow_ul = true;
  bool prio_no_seeds = true;
  int switchtime_minutes = 60;
  int switchtime_prio_minutes = 300;
  int started_bonus = 0;
  int min_speed_kib = 6;
  uint32_t global_upload_limit_kib = 0;  // 0 none
};

QueueConfig queue_config_from(const Settings& settings);

// Uploaded over downloaded in thousandths; the total size stands in for a
// torrent that downloaded nothing.
uint32_t ratio_permille(const Torrent& t);
bool goal_pending(const Torrent& t, const QueueConfig& c);
// Below 1,000 bytes per second for more than 120 seconds. The two questions
// share the torrent's one remembered slow-since time.
bool slow_download(Torrent& t, int64_t now);
bool slow_upload(Torrent& t, int64_t now);

inline constexpr uint32_t kSlowRate = 1000;
inline constexpr int64_t kSlowAfterSeconds = 120;
inline constexpr int kQueueStepEvery = 10;

class QueueManager {
 public:
  QueueManager(TorrentManager& manager, QueueConfig config) : manager_(manager), config_(config) {}

  void apply_config(const QueueConfig& c) { config_ = c; }
  const QueueConfig& config() const { return config_; }

  // The next per-second tick runs a step.
  void request_step() { requested_ = true; }
  // Runs the step now if one was requested (the engine calls it on every
  // pass between seconds).
  void requested_step(int64_t now);
  // Once a second: a step every kQueueStepEvery ticks and after a request.
  void second_tick(int64_t now);
  void step(int64_t now);

  // Move Up (-1) and Move Down (+1) of the selected torrents, then renumber.
  void move(std::span<Torrent* const> selected, int direction);
  // Complete torrents get -1, the others 1, 2, 3... in queue order.
  void renumber();

 private:
  uint32_t seed_key(Torrent& t, int64_t now);

  TorrentManager& manager_;
  QueueConfig config_;
  bool requested_ = false;
  int ticks_ = 0;
};

}  // namespace cx
