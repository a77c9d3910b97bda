// The application core shared by every front end: the settings and the
// engine, the main tick (periodic saves, statistics, the autoload folder,
// URL downloads), apply_settings, adding torrents, the single-instance
// hand-over and the automation channel, and the orderly shutdown.
//
// Threads: everything here runs on the main thread and speaks to the engine
// only through its Session: commands out, updates in (taken at each tick
// and kept as the latest row of every torrent). URL downloads complete on
// the network thread and are handed to the main thread through a locked
// queue that the tick drains.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/add_torrent.h"
#include "app/channel_messages.h"
#include "app/host.h"
#include "config/settings.h"
#include "platform/dir_watch.h"
#include "platform/instance_lock.h"
#include "platform/local_channel.h"
#include "session/session.h"

namespace cx {

// Tick periods chosen by `update_gui_every`.
inline constexpr int kTickPeriodsMs[] = {500, 1000, 1500, 2000, 5000, 10000};
inline constexpr int kSlowTicks = 30;
// The automatic update check runs at the first slow tick, then daily.
inline constexpr int64_t kUpdateCheckEveryMs = 86'400'000;
inline constexpr int64_t kStatisticsSaveMs = 1'800'000;
// Polls of the shutdown step, kShutdownPollMs apart: at most 10 seconds.
inline constexpr int kShutdownPolls = 200;

class RssApp;
class UpdateChecker;

struct PendingAdd {
  std::u16string file;
  std::optional<std::u16string> directory;
  bool from_command_line = false;  // a failure counts in command_line_failures()
};

class AppCore {
 public:
  AppCore(Host& host, std::u16string settings_dir);
  ~AppCore();
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  // Start-up after the single-instance check: settings.dat, the engine
  // (disk, network, DHT state, listening socket), resume.dat and the local
  // channel. 0, or the process exit status when start-up cannot go on.
  int start(int port_override = -1);

  // Files to add on the first tick (the command line).
  void add_on_first_tick(PendingAdd add) { pending_.push_back(std::move(add)); }

  // One main tick; the front end calls it every tick_period_ms().
  void tick();
  int tick_period_ms() const;
  // Waits up to `wait_ms` for messages on the local channel and handles
  // them: the front end's idle wait between ticks.
  void serve_channel(int wait_ms);

  // Files of the command line that could not be added.
  int command_line_failures() const { return command_line_failures_; }

  bool exit_requested() const { return exit_requested_; }
  void request_exit() { exit_requested_ = true; }
  // The orderly shutdown: statistics and settings.dat; trackers told
  // "stopped" and the disk jobs finished (at most 10 seconds), the final
  // resume.dat once the disk is done; the DHT state saved, threads stopped.
  // Returns the exit status.
  int shutdown();

  // The add flow (see add_torrent.h); `done` runs on this thread, at once
  // unless a question waits for its answer.
  void add_torrent_file(std::u16string_view path, uint32_t flags, const std::optional<std::u16string>& directory,
                        std::function<void(const AddOutcome&)> done = {});
  // Fetches `url` into a private temporary file and calls `done` on the main
  // thread (from the tick) with the file and an error text (empty on
  // success); the file is deleted after `done` returns. `progress` (0..100)
  // runs on the network thread.
  void download_torrent_url(const std::string& url,
                            std::function<void(const std::u16string& file, const std::u16string& error)> done,
                            std::function<void(int percent)> progress = {});
  // False when the listening socket could not be opened on `bind_port`.
  bool apply_settings();
  bool save_resume(bool final);
  bool save_statistics();
  void scan_autoload_folder();
  // Help › Check for updates (manual: its failures are shown) and the
  // tick's daily check; nothing when one is already running.
  void check_for_updates(bool manual);
  // Help › Debug info: the heap's block statistics to the log.
  void log_heap_statistics();

  int32_t on_automation_request(const AutomationRecord& r);
  std::optional<int32_t> on_channel_message(const LocalMessage& m);

  Session& session() { return *session_; }
  // The latest row of every torrent, by id (the order torrents were added),
  // and the latest totals, as of the last update taken.
  const std::map<TorrentId, TorrentRow>& rows() const { return rows_; }
  const SessionTotals& totals() const { return totals_; }
  // Takes the session's update now (the tick does it too) and applies it;
  // listeners (a window) get it through `on_update`, after the rows.
  void take_update();
  std::function<void(const SessionUpdate&)> on_update;
  // Sets on_update; a listener that comes after start() (the window) first
  // gets the session's snapshot, every torrent included, then changes.
  void set_update_listener(std::function<void(const SessionUpdate&)> listener);
  // Called on the network thread when an update waits (see
  // Session::set_notify); set before start(). A window wakes its own thread.
  std::function<void()> on_update_waiting;
  // The RSS downloader: feeds, filters, history (rss.dat).
  RssApp& rss() { return *rss_; }
  Settings& settings() { return settings_; }
  Host& host() { return host_; }
  const std::u16string& settings_dir() const { return settings_dir_; }
  uint64_t downloaded_since_start() const { return totals_.downloaded; }
  uint64_t uploaded_since_start() const { return totals_.uploaded; }

 private:
  struct UrlDone {
    uint64_t id;
    std::u16string error;
  };
  struct UrlJob {
    uint64_t id;
    std::u16string file;
    std::function<void(const std::u16string&, const std::u16string&)> done;
  };

  void drain_url_downloads();
  void run_pending_adds();
  int32_t torrent_control(uint32_t handle, int32_t action);
  int32_t torrent_setting(const AutomationRecord& r);
  void save_resume_asking();
  int32_t write_output(const std::string& name, const std::string& bytes);
  std::u16string resume_file() const;

  Host& host_;
  std::u16string settings_dir_;
  // Held until everything else here is gone, the engine included.
  InstanceLock instance_lock_;
  Settings settings_;
  // Before the engine, so that they outlive any download completing on the
  // network thread while the engine stops.
  std::mutex url_mutex_;
  std::vector<UrlDone> url_done_;  // guarded by url_mutex_
  std::unique_ptr<RssApp> rss_;
  std::unique_ptr<UpdateChecker> updater_;
  std::unique_ptr<Session> session_;
  std::map<TorrentId, TorrentRow> rows_;
  SessionTotals totals_;
  LocalChannelServer channel_;
  DirWatch autoload_watch_;
  std::vector<PendingAdd> pending_;
  bool first_tick_ = true;
  bool exit_requested_ = false;
  bool saving_resume_ = false;
  bool scanning_ = false;
  int slow_counter_ = 0;
  std::optional<int64_t> last_update_check_ms_;  // none before the first check
  int command_line_failures_ = 0;
  uint8_t slot_ = 0;  // the scheduler's mode at the last look
  int64_t stats_base_ms_ = 0;
  int64_t start_downloaded_ = 0, start_uploaded_ = 0;
  std::u16string temp_dir_;
  uint64_t next_url_id_ = 1;
  std::vector<UrlJob> url_jobs_;
};

}  // namespace cx
