/*
 * Runs the client around the engine. start() first claims the local channel for the settings
 * folder, then loads settings.dat, starts the engine, applies the settings and loads resume.dat.
 * tick() reapplies the settings when the scheduler slot changes, saves statistics and resume.dat
 * from time to time, and adds files queued by the command line, hand-overs and the autoload
 * folder. URL downloads finish on the network thread and reach the main thread through url_done_
 * under url_mutex_, where drain_url_downloads matches them to url_jobs_. shutdown() closes the
 * channel, saves the statistics, then polls the engine until the disk is idle and writes the final
 * resume.dat.
 */
#include "app/app_shell.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "config/scheduler.h"
#include "config/setting_check.h"
#include "config/settings_file.h"
#include "engine/torrent.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "foundation/text_encoding.h"
#include "http/http_request.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace cx {
namespace {

constexpr std::u16string_view kAutoloadFailed = u"Unable to load '%s' from the autoload folder.";
constexpr std::u16string_view kAutoloadRename = u"Unable to rename/delete '%s'.";
constexpr std::u16string_view kResumeSaveFailed =
    u"Unable to save the resume file. Some data may be lost.\r\nAnother program might have the file open, or the "
    u"disk is full. Please correct this and click Retry. If you press Cancel, the resume file will not be saved.";

// Monotonic milliseconds: the base of the statistics interval and of the start-up port mix.
int64_t now_ms() { return static_cast<int64_t>(system_clock().monotonic_ms()); }

// The largest payload the channel takes for each tag. Both hand-over tags (UTF-16 and ANSI differ
// only in the lowest bit) share one cap, and every other tag gets 0.
uint32_t payload_bound(uint32_t tag) {
  if (tag == kAutomationTag) return kAutomationRecordBytes;
  if ((tag & ~1u) == kHandOverTag) return kMaxHandOverBytes;
  return 0;
}

}  // namespace

AppShell::AppShell(Host& host, std::u16string settings_dir) : host_(host), settings_dir_(std::move(settings_dir)) {}

AppShell::~AppShell() {
  // Removes the private folder made by download_torrent_url. drain_url_downloads has already
  // deleted each finished download's file.
  if (!temp_dir_.empty()) remove_empty_dirs(temp_dir_);
}

std::u16string AppShell::resume_file() const { return path_join(settings_dir_, u"resume.dat"); }

int AppShell::start(int port_override) {
  // Creates the settings folder itself, as the parent of a child path.
  create_parent_dirs(path_join(settings_dir_, u"x"));
  // Taken first: one engine per settings folder, even when two start at once.
  if (const std::string path = local_channel_path(settings_dir_); !path.empty()) {
    // EADDRINUSE means another process holds this folder's channel, so start-up ends with status
    // 1. Any other error is only logged, and start-up goes on without the channel.
    if (int e = channel_.open(path, payload_bound); e == EADDRINUSE) {
      host_.log(u"Another instance runs on this settings folder");
      return 1;
    } else if (e != 0) {
      host_.log(wformat(u"The local channel %s cannot be opened (error %d)", decode_utf8(path), e));
    }
  }
  SettingsLoad loaded = load_settings_file(settings_dir_, host_);
  // The user chose to abort while the settings were loading, so the process exits with that code.
  if (loaded.outcome == LoadOutcome::kAborted) return kLoadAbortExitCode;
  settings_ = std::move(loaded.settings);
  settings_.set_int(SettingId::kStartCount, settings_.get_int(SettingId::kStartCount) + 1);
  // The totals saved so far. save_statistics writes these plus this run's counters, so each save
  // replaces the totals instead of adding to them again.
  start_downloaded_ = settings_.get_int64(SettingId::kTotalDownloaded);
  start_uploaded_ = settings_.get_int64(SettingId::kTotalUploaded);
  // The start of the run-time interval that save_statistics measures and moves forward.
  stats_base_ms_ = now_ms();
  if (settings_.get_bool(SettingId::kRandPortOnStart)) {
    // A different port on each start: the tick count, spread by 0xDEADBEEF,
    // into 10000..64999, clear of the low ports that services use.
    const uint32_t mixed = static_cast<uint32_t>(now_ms()) * 0xDEADBEEFu;
    // mixed % 55000 lies in 0..54999, so the port lies in 10000..64999. For example, a mix of
    // 123456 gives 13456 + 10000 = 23456.
    settings_.set_int(SettingId::kBindPort, mixed % 55000 + 10000);
  }
  // The engine is built after the settings and the random port are in place, because it reads
  // them.
  core_ = std::make_unique<EngineCore>(settings_, settings_dir_);
  core_->log_sink = [this](std::u16string_view line) { host_.log(line); };
  if (int e = core_->start(port_override); e != 0) {
    host_.log(wformat(u"Unable to listen on port %d (error %d)", settings_.get_int(SettingId::kBindPort), e));
    return 1;
  }
  // Record the slot first, so that apply_settings uses the current scheduler mode and tick()
  // reapplies only when the slot changes.
  slot_ = current_scheduler_slot(settings_);
  apply_settings();
  // Torrents are loaded only after the engine has its settings.
  core_->load_resume(resume_file());
  return 0;
}

int AppShell::tick_period_ms() const {
  const int i = settings_.get_int(SettingId::kUpdateGuiEvery);
  // An index outside 0..5 falls back to 1000 ms. For example, 4 gives 5000 and 7 gives 1000.
  return kTickPeriodsMs[(i >= 0 && i < 6) ? i : 1];
}

void AppShell::tick() {
  // Once exit is requested the tick does nothing, and shutdown() does the rest.
  if (exit_requested_) return;
  if (const uint8_t slot = current_scheduler_slot(settings_); slot != slot_) {
    slot_ = slot;
    apply_settings();
  }
  // Statistics and settings.dat are written every 30 minutes (1'800'000 ms) of monotonic time.
  if (now_ms() - stats_base_ms_ >= kStatisticsSaveMs) save_statistics();
  // The first tick adds the command-line files and scans the autoload folder once. It does not
  // advance the slow counter.
  if (first_tick_) {
    first_tick_ = false;
    run_pending_adds();
    if (settings_.get_bool(SettingId::kDirAutoloadFlag)) scan_autoload_folder();
  } else if (++slow_counter_ >= kSlowTicks) {
    slow_counter_ = 0;
    core_->take_resume_request();  // this save covers it
    save_resume(false);
  }
  // Finished URL downloads run their callbacks here, on the main thread.
  drain_url_downloads();
  run_pending_adds();
  // A watch event is ignored while a scan is already running.
  if (autoload_watch_.fired() && !scanning_) scan_autoload_folder();
  // Adds, removals and stops since the last tick, in one write.
  if (core_->take_resume_request()) save_resume(false);
}

void AppShell::run_pending_adds() {
  std::vector<PendingAdd> adds;
  // Swapping first means that anything pushed to pending_ while these adds run goes into the fresh
  // vector and waits for the next call. The list being walked is never changed.
  adds.swap(pending_);
  for (const PendingAdd& a : adds) {
    // Only command-line files count as failures. A failed hand-over or autoload add is not counted
    // here.
    if (add_torrent_file(a.file, 0, a.directory) == nullptr && a.from_command_line) ++command_line_failures_;
  }
}

Torrent* AppShell::add_torrent_file(std::u16string_view path, uint32_t flags,
                                    const std::optional<std::u16string>& directory, std::u16string* why) {
  // Bundles the host, settings, folder and engine for the shared add flow. `why` receives the
  // reason for a failure.
  AddContext c{host_, settings_, settings_dir_, *core_};
  return cx::add_torrent_file(c, path, flags, directory, why);
}

bool AppShell::apply_settings() {
  // The engine applies the settings of the current scheduler slot and returns false when it cannot
  // listen.
  const bool listening = core_->apply_settings(settings_, slot_);
  if (!listening) host_.log(u"Listen error");
  const bool autoload = settings_.get_bool(SettingId::kDirAutoloadFlag);
  // An empty folder when autoload is off, so the watch follows the setting either way.
  const std::u16string folder = autoload ? settings_.get_text(SettingId::kDirAutoload) : std::u16string();
  // The watch is renewed only when the folder changed. The logged interval is kSlowTicks ticks in
  // seconds: at 1500 ms per tick, 30 × 1500 / 1000 = 45.
  if (folder != autoload_watch_.folder() && !autoload_watch_.watch(folder)) {
    host_.log(wformat(u"The autoload folder '%s' cannot be watched; it is scanned every %d seconds", folder,
                      kSlowTicks * tick_period_ms() / 1000));
  }  return listening;
}

bool AppShell::save_resume(bool final) {
  // While the Retry/Cancel question is open, any other save (for example from a tick) returns
  // false at once instead of asking again.
  if (saving_resume_) return false;
  saving_resume_ = true;
  bool ok = false;
  // Retries only while the user answers Retry. Cancel, the default, or any other answer ends the
  // loop with ok false.
  while (!(ok = core_->save_resume(resume_file(), final))) {
    if (host_.ask(kResumeSaveFailed, Buttons::kRetryCancel, Answer::kCancel) != Answer::kRetry) break;
  }
  if (!ok) host_.log(kResumeSaveFailed);
  saving_resume_ = false;
  return ok;
}

// The engine's byte counters for this run, read under the engine lock by save_statistics.
uint64_t AppShell::downloaded_since_start() const { return core_->net().bandwidth().total_received(); }
uint64_t AppShell::uploaded_since_start() const { return core_->net().bandwidth().total_sent(); }

bool AppShell::save_statistics() {
  // The lock is held only while the counters are read. The network thread updates them.
  core_->lock_engine();
  const uint64_t down = downloaded_since_start(), up = uploaded_since_start();
  core_->unlock_engine();
  // Start value plus this run: for example, 5 GB at start and 200 MB received gives 5.2 GB,
  // whatever number of saves came before.
  settings_.set_int(SettingId::kTotalDownloaded, start_downloaded_ + static_cast<int64_t>(down));
  settings_.set_int(SettingId::kTotalUploaded, start_uploaded_ + static_cast<int64_t>(up));
  const int64_t now = now_ms();
  settings_.set_int(SettingId::kTotalRunSeconds,
                    settings_.get_int64(SettingId::kTotalRunSeconds) + (now - stats_base_ms_) / 1000);
  // Only whole seconds are moved out of the interval. For example, 1'800'750 ms adds 1800 s and
  // sets the base to now − 750, so those 750 ms count at the next save.
  stats_base_ms_ = now - (now - stats_base_ms_) % 1000;
  if (save_settings_file(settings_dir_, settings_)) return true;
  host_.log(u"Unable to save settings.dat");
  return false;
}

void AppShell::scan_autoload_folder() {
  const std::u16string folder = settings_.get_text(SettingId::kDirAutoload);
  // With no folder set, nothing is scanned.
  if (folder.empty()) return;
  // Blocks the tick's watch-triggered scan until this one ends.
  scanning_ = true;
  for (const std::u16string& file : list_files_with_suffix(folder, u".torrent")) {
    // A file that fails to add is logged and left as it is, so the next scan tries it again.
    if (add_torrent_file(file, add_flag::kSilent, std::nullopt) == nullptr) {
      host_.log(wformat(kAutoloadFailed, file));
      continue;
    }
    // Each added file is deleted or renamed to ".loaded", so the ".torrent" filter skips it from
    // then on. The rename does not replace an existing file.
    const bool ok = settings_.get_bool(SettingId::kDirAutoloadDelete) ? remove_file(file)
                                                                      : rename_no_replace(file, file + u".loaded");
    if (!ok) host_.log(wformat(kAutoloadRename, file));
  }
  scanning_ = false;
}

void AppShell::download_torrent_url(const std::string& url,
                                    std::function<void(const std::u16string&, const std::u16string&)> done) {
  // The temporary folder is made on the first download and reused for every later one.
  if (temp_dir_.empty()) temp_dir_ = make_private_temp_dir("corvexia");
  if (temp_dir_.empty()) {
    // The failure reaches `done` at once, on the calling thread, before this returns.
    done(std::u16string(), u"Unable to generate temp filename.");
    return;
  }
  // Ids start at 1 and only grow, so each finished download matches exactly one job.
  const uint64_t id = next_url_id_++;
  const std::u16string file = url_temp_name(temp_dir_, url);
  // Taken now, so that a second download of the same name while this one
  // runs gets another.
  write_whole_file(file, std::string_view());
  url_jobs_.push_back(UrlJob{id, file, std::move(done)});
  HttpOptions o;
  o.file_path = file;
  o.max_body = kHttpTorrentBodyCap;
  // The request is started on the engine's network object, so the engine lock is held while it is
  // set up.
  core_->lock_engine();
  http_get(core_->net(), url,
           [this, id](const HttpResult& r) {
             std::lock_guard<std::mutex> hold(url_mutex_);
             url_done_.push_back(UrlDone{id, r.error});
           },
           std::move(o));
  core_->unlock_engine();
}

void AppShell::drain_url_downloads() {
  std::vector<UrlDone> done;
  {
    std::lock_guard<std::mutex> hold(url_mutex_);
    // The queue is taken under the lock, and the callbacks run without it, so the network thread
    // is never held up and a callback can start another download.
    done.swap(url_done_);
  }
  for (const UrlDone& d : done) {
    for (auto it = url_jobs_.begin(); it != url_jobs_.end(); ++it) {
      // An id with no job is passed over.
      if (it->id != d.id) continue;
      UrlJob job = std::move(*it);
      url_jobs_.erase(it);
      // `done` runs before the file is deleted, so it can still read the downloaded .torrent.
      job.done(job.file, d.error);
      remove_file(job.file);
      break;
    }
  }
}

int32_t AppShell::write_output(const std::string& name, const std::string& bytes) {
  // A record without an output name cannot be answered in a file.
  if (name.empty()) return kAutomationOutputFailed;
  // The name goes through record_text, so a UTF-8 or an ANSI name both work.
  return write_existing_own_file(record_text(name), bytes) ? kAutomationOk : kAutomationOutputFailed;
}

int32_t AppShell::torrent_control(uint32_t handle, int32_t action) {
  // The whole command runs under the engine lock, so the torrent cannot go away between the lookup
  // and the action.
  std::lock_guard<EngineCore> hold(*core_);
  TorrentManager& m = core_->manager();
  Torrent* t = m.find_handle(handle);
  if (t == nullptr) return kAutomationUnknownHandle;
  // Only actions 1 to 4 are handled here. Any other action, including 5..10, returns
  // kAutomationUnknown.
  switch (action) {
    case 1:
      m.start_managed(*t);
      break;
    case 2:
      m.stop(*t);
      break;
    case 3:
      m.pause(*t);
      break;
    case 4: {
      // The copy kept when the torrent was added goes with it; a .torrent
      // that lives elsewhere (the user's own) stays.
      const std::u16string folder = torrent_storage_folder(settings_, settings_dir_);
      // Example: folder "C:\t\" becomes "C:\t", and "C:\t\a.torrent" has that parent, so the file
      // is deleted with the torrent.
      const bool stored_copy = !t->torrent_file_path.empty() &&
                               path_parent(t->torrent_file_path) == path_strip_trailing_separators(folder);
      m.remove(*t, stored_copy, false);
      // The next tick writes resume.dat without this torrent.
      core_->request_resume_save();
      break;
    }
    default:
      return kAutomationUnknown;
  }
  return kAutomationOk;
}

int32_t AppShell::on_automation_request(const AutomationRecord& r) {
  switch (r.command) {
    case 1:
      // Only sets the flag. The front end sees exit_requested() and calls shutdown().
      request_exit();
      return kAutomationOk;
    case 2: {
      // `second` holds an optional directory, and `first` holds the .torrent path.
      const std::u16string dir = record_text(r.second);
      std::u16string why;
      Torrent* t = add_torrent_file(record_text(r.first), add_flag::kSilent,
                                    dir.empty() ? std::nullopt : std::optional<std::u16string>(dir), &why);
      // The reason reaches a sender that named an output file.
      if (t == nullptr && !r.output_file.empty()) write_output(r.output_file, wide_to_utf8(why));
      // The new torrent's handle on success, 0 on failure.
      return t == nullptr ? 0 : static_cast<int32_t>(t->handle);
    }
    case 3:
      return torrent_control(r.handle, r.argument);
    case 4:
    case kCommandStatusDetail: {
      std::string dump;
      {
        std::lock_guard<EngineCore> hold(*core_);
        for (const auto& t : core_->manager().torrents()) {
          // Command 4 writes dump lines and command 10 writes detail lines, one per torrent.
          dump += r.command == 4 ? status_dump_line(*t) : status_detail_line(*t);
        }
      }
      // With no torrents, the output file gets a single NUL byte instead of nothing.
      if (dump.empty()) dump.push_back('\0');
      return write_output(r.output_file, dump);
    }
    case 5: {
      // The setting is named by `first`. An unknown name, or a value with no text form, answers
      // -9.
      const std::optional<SettingId> id = settings_find(r.first);
      if (!id) return kAutomationUnknown;
      const std::optional<std::u16string> value = settings_.get_as_text(*id, true);
      if (!value) return kAutomationUnknown;
      return write_output(r.output_file, wide_to_utf8(*value));
    }
    case 6: {
      // A value the setting does not take is refused, not read as far as it
      // goes; the reason goes to the output file when the sender named one.
      if (const std::optional<std::string> why = set_setting_checked(settings_, r.first, record_text(r.second))) {
        // The refusal reason is written only when the sender named an output file, and -9 is
        // returned either way.
        if (!r.output_file.empty()) write_output(r.output_file, *why);
        return kAutomationUnknown;
      }
      return kAutomationOk;
    }
    case kCommandListSettings:
      // Every setting in one write, one line each.
      return write_output(r.output_file, settings_listing(settings_));
    case 7:
      // The settings reach the engine. The result is -9 when the listening socket cannot be
      // opened.
      if (!apply_settings()) {
        // Said to the sender too, not only in the client's log.
        if (!r.output_file.empty()) {
          write_output(r.output_file, "Listen error: cannot listen on the address and port of the settings "
                                      "(net.bind_ip, bind_port)");
        }
        return kAutomationUnknown;
      }
      return kAutomationOk;
    case 8:
      // `argument` goes unchanged to the host's window call.
      host_.show_main_window(r.argument);
      return kAutomationOk;
    case 9: {
      const std::u16string dir = record_text(r.second);
      // With an output file the sender learns the outcome once the download
      // ends: "added HANDLE" or "error: REASON", one line.
      const std::string output = r.output_file;
      // dir and output are captured by value because the record is gone by the time the download
      // ends.
      download_torrent_url(r.first, [this, dir, output](const std::u16string& file, const std::u16string& error) {
        std::u16string why;
        Torrent* t = nullptr;
        if (!error.empty()) {
          why = wformat(u"Unable to add torrent: %s", error);
          host_.log(why);
        } else {
          t = add_torrent_file(file, add_flag::kSilent,
                               dir.empty() ? std::nullopt : std::optional<std::u16string>(dir), &why);
        }
        if (!output.empty()) {
          // One line, for example "added 7\n", or "error: " followed by the reason.
          write_output(output, t != nullptr ? format("added %u\n", t->handle) : "error: " + wide_to_utf8(why) + "\n");
        }
      });
      // Answered at once: the outcome of the download reaches only the output file.
      return kAutomationOk;
    }
    default:
      return kAutomationUnknown;
  }
}

std::optional<int32_t> AppShell::on_channel_message(const LocalMessage& m) {
  if (m.tag == kAutomationTag) {
    const std::optional<AutomationRecord> r = decode_automation_record(m.payload);
    // A malformed record gets no answer.
    if (!r) return std::nullopt;
    return on_automation_request(*r);
  }
  if ((m.tag & ~1u) == kHandOverTag) {
    // The running instance is brought forward before the payload is decoded, for an empty payload
    // too.
    if (settings_.get_bool(SettingId::kActivateOnFile)) host_.activate();
    // Added after the sender has its answer, as the next step of the loop.
    if (std::optional<HandOver> h = decode_hand_over(m.tag, m.payload)) {
      pending_.push_back(PendingAdd{h->file, h->directory.empty() ? std::nullopt
                                                                  : std::optional<std::u16string>(h->directory)});
    } else if (!m.payload.empty()) {
      // An empty payload is answered 1, as a bring-forward only. A non-empty payload that fails to
      // decode gets no answer.
      return std::nullopt;  // not a well-formed hand-over
    }
    return 1;
  }
  return std::nullopt;
}

void AppShell::serve_channel(int wait_ms) {
  // Each message goes to on_channel_message, and its result, when there is one, is the answer.
  channel_.serve(wait_ms, [this](const LocalMessage& m) { return on_channel_message(m); });
  // After the first tick, hand-overs received during this wait are added at once. Before it, they
  // wait and are added after the command-line files.
  if (!first_tick_) run_pending_adds();
}

int AppShell::shutdown() {
  // Closed first, so no request arrives while the engine winds down.
  channel_.close();
  bool ok = save_statistics();
  // Trackers are told "stopped" and the disk finishes its jobs; the final
  // resume.dat is written once no disk job is left, so that it holds the
  // blocks received last, and the whole wait ends after kShutdownPolls.
  bool saved = false;
  // A bit set of the engine's unfinished work. kShutdownDiskBusy marks pending disk jobs.
  int busy = core_->shutdown_step();
  // The first step counts as poll 1, so at most kShutdownPolls steps run, kShutdownPollMs apart.
  for (int polls = 1;; ++polls) {
    // resume.dat is saved once, at the first poll where the disk is idle, even if other work
    // (trackers) still runs.
    if (!saved && !(busy & kShutdownDiskBusy)) {
      ok = save_resume(true) && ok;
      saved = true;
    }
    // The loop stops when nothing is busy or when the polls run out.
    if (busy == 0 || polls >= kShutdownPolls) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kShutdownPollMs));
    busy = core_->shutdown_step();
  }
  if (!saved) {
    // Saving now would record blocks the disk has not written.
    host_.log(u"The disk did not finish in time: resume.dat keeps its last periodic state");
    ok = false;
  }
  // The engine's threads stop only after the final save.
  core_->stop(0);
  // Status 1 when the statistics or resume save failed, or when the disk did not finish in time.
  return ok ? 0 : 1;
}

}  // namespace cx
