/*
 * Runs a torrent recheck or a torrent creation on the calling thread with its own DiskIo and
 * EngineLock, plus a TorrentManager for the check. Each function holds the engine lock for its
 * whole run, turns the engine in a polling loop, and lets the lock go only during the sleep
 * between passes. Both return when the work is finished, with its duration taken from the steady
 * clock.
 */
#include "session/offline_check.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "engine/torrent_creator.h"
#include "engine/torrent_manager.h"
#include "platform/clock.h"
#include "storage/disk_io.h"

namespace cx {
namespace {

// Forwards the engine's log lines to the caller's function, or drops them when it is empty; it
// keeps a reference, and both it and the function live through check_torrent_data's call.
class LogHooks : public EngineHooks {
 public:
  explicit LogHooks(const std::function<void(std::u16string_view)>& log) : log_(log) {}
  void log(std::u16string_view line) override {
    if (log_) log_(line);
  }

 private:
  const std::function<void(std::u16string_view)>& log_;
};

}  // namespace

CheckReport check_torrent_data(Metainfo meta, std::u16string data_dir,
                               const std::function<void(std::u16string_view)>& log) {
  CheckReport report;
  DiskIo disk{DiskSettings{}};
  disk.start();
  EngineLock lock;
  LogHooks hooks(log);
  TorrentManager manager(lock, disk, system_clock(), hooks, TorrentDefaults{});
  // This thread is the only one that turns this engine: it holds the lock
  // and lets it go while it waits, as the network thread does.
  std::lock_guard<EngineLock> hold(lock);
  auto owned = std::make_unique<Torrent>(std::move(meta), std::move(data_dir), TorrentDefaults{}, now_unix());
  Torrent& t = manager.add(std::move(owned), false);
  const auto started = std::chrono::steady_clock::now();
  manager.recheck(t);
  // Ends once no recheck is pending, the checking state is gone and no check is outstanding; each
  // pass ticks the manager by 1 ms and never as a new second.
  while (t.recheck_pending || t.has(state::kChecking) || t.checks_outstanding > 0) {
    manager.tick(1, false);
    lock.release_while([] { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
  }
  // Taken before waiting for the layout's outstanding jobs, so the closing of files is not
  // counted.
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  while (t.layout().outstanding_jobs.load() > 0) {
    manager.tick(1, false);
    lock.release_while([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  }
  // An error state with no message still reports the text "error", so an empty error always means
  // the check ran through.
  if (t.has(state::kError)) report.error = t.error_message.empty() ? u"error" : t.error_message;
  report.have.resize(t.piece_count());
  for (uint32_t p = 0; p < t.piece_count(); ++p) report.have[p] = t.has_piece(p) ? 1 : 0;
  report.present = t.have_count();
  return report;
}

CreateOutcome hash_new_torrent(CreatePlan plan, int64_t now,
                               const std::function<void(uint32_t, uint64_t, double)>& progress,
                               const std::atomic<int>* stop) {
  using Clock = std::chrono::steady_clock;
  CreateOutcome out;
  DiskIo disk{DiskSettings{}};
  disk.start();
  EngineLock lock;
  std::lock_guard<EngineLock> hold(lock);
  auto creator = std::make_unique<TorrentCreator>(disk, std::move(plan));
  const auto started = Clock::now();
  auto drawn = started;
  creator->start();
  bool stopped = false;
  while (!creator->done()) {
    // stop is read only until a nonzero value is seen; cancel or close is issued once, and any
    // other nonzero value just ends the reading.
    if (stop != nullptr && !stopped) {
      const int why = stop->load();
      if (why == TorrentCreator::kCancelled) creator->cancel();
      if (why == TorrentCreator::kClosed) creator->close();
      stopped = why != 0;
    }
    // Disk completions are run on this thread on every pass, since no network loop exists here.
    disk.run_completions();
    const auto t = Clock::now();
    // Progress is reported at most once per 100 ms.
    if (progress && t - drawn >= std::chrono::milliseconds(100)) {
      drawn = t;
      progress(creator->progress_percent(), creator->bytes_hashed(), std::chrono::duration<double>(t - started).count());
    }
    lock.release_while([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  }
  out.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  out.status = creator->status();
  // The .torrent is produced only when the status is 0.
  if (out.status == 0) out.bytes = creator->metainfo(now);
  out.plan = creator->plan();
  return out;
}

}  // namespace cx
