#include "app/app_core.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "app/rss_app.h"
#include "app/update_check.h"
#include "config/scheduler.h"
#include "config/setting_check.h"
#include "config/settings_file.h"
#include "config/string_table.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "foundation/text_encoding.h"
#include "foundation/version.h"
#include "http/http_request.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "app/heap_report.h"

namespace cx {
namespace {

// The string table's numbers of the texts shown from here.
constexpr size_t kStrTempNameFailed = 9, kStrResumeSaveFailed = 294, kStrAutoloadFailed = 298, kStrAutoloadRename = 299,
                 kStrListenError = 321, kStrAddFailed = 481, kStrOtherInstance = 557, kStrChannelFailed = 558,
                 kStrListenFailed = 559, kStrAutoloadUnwatched = 560, kStrSettingsSaveFailed = 561,
                 kStrDiskLate = 562, kStrInstanceUnchecked = 597;

int64_t now_ms() { return static_cast<int64_t>(system_clock().monotonic_ms()); }

uint32_t payload_bound(uint32_t tag) {
  if (tag == kAutomationTag) return kAutomationRecordBytes;
  if ((tag & ~1u) == kHandOverTag) return kMaxHandOverBytes;
  return 0;
}

}  // namespace

AppCore::AppCore(Host& host, std::u16string settings_dir)
    : host_(host),
      settings_dir_(std::move(settings_dir)),
      rss_(std::make_unique<RssApp>(*this)),
      updater_(std::make_unique<UpdateChecker>(
          [this](const std::string& url, HttpOptions o, std::function<void(const HttpResult&)> done) {
            session_->fetch(url, std::move(o), std::move(done));
          },
          std::string(kVersion))) {}

AppCore::~AppCore() {
  if (!temp_dir_.empty()) remove_empty_dirs(temp_dir_);
}

std::u16string AppCore::resume_file() const { return path_join(settings_dir_, u"resume.dat"); }

int AppCore::start(int port_override) {
  create_parent_dirs(path_join(settings_dir_, u"x"));
  // Taken first: one engine per settings folder, even when two start at once.
  // The lock holds whatever becomes of the channel (a socket that cannot be
  // made, a name too long, a socket file of someone else's).
  if (const int e = instance_lock_.acquire(settings_dir_); e == EWOULDBLOCK) {
    host_.log(text(kStrOtherInstance));
    return 1;
  } else if (e != 0) {
    host_.log(wformat(text(kStrInstanceUnchecked), settings_dir_, e));
  }
  const std::string path = local_channel_path(settings_dir_);
  if (const int e = path.empty() ? ENAMETOOLONG : channel_.open(path, payload_bound); e == EADDRINUSE) {
    host_.log(text(kStrOtherInstance));
    return 1;
  } else if (e != 0) {
    host_.log(wformat(text(kStrChannelFailed), decode_utf8(path), e));
  }
  SettingsLoad loaded = load_settings_file(settings_dir_, host_);
  if (loaded.outcome == LoadOutcome::kAborted) return kLoadAbortExitCode;
  settings_ = std::move(loaded.settings);
  rss_->load();
  settings_.set_int(SettingId::kStartCount, settings_.get_int(SettingId::kStartCount) + 1);
  start_downloaded_ = settings_.get_int64(SettingId::kTotalDownloaded);
  start_uploaded_ = settings_.get_int64(SettingId::kTotalUploaded);
  stats_base_ms_ = now_ms();
  if (settings_.get_bool(SettingId::kRandPortOnStart)) {
    // A different port on each start: the tick count, spread by 0xDEADBEEF,
    // into 10000..64999, clear of the low ports that services use.
    const uint32_t mixed = static_cast<uint32_t>(now_ms()) * 0xDEADBEEFu;
    settings_.set_int(SettingId::kBindPort, mixed % 55000 + 10000);
  }
  session_ = std::make_unique<Session>(settings_, settings_dir_);
  if (on_update_waiting) session_->set_notify(on_update_waiting);
  if (int e = session_->start(port_override); e != 0) {
    host_.log(wformat(text(kStrListenFailed), settings_.get_int(SettingId::kBindPort), e));
    return 1;
  }
  slot_ = current_scheduler_slot(settings_);
  apply_settings();
  BValue resume;
  const LoadOutcome resume_loaded = load_bencoded_file_with_retry(resume_file(), resume, host_);
  if (resume_loaded == LoadOutcome::kAborted) return kLoadAbortExitCode;
  if (load_succeeded(resume_loaded)) session_->load_resume(resume);
  session_->call(cmd::Flush{});
  take_update();
  return 0;
}

int AppCore::tick_period_ms() const {
  const int i = settings_.get_int(SettingId::kUpdateGuiEvery);
  return kTickPeriodsMs[(i >= 0 && i < 6) ? i : 1];
}

void AppCore::take_update() {
  SessionUpdate u = session_->take_update();
  for (const SessionMessage& m : u.messages) {
    if (m.kind == MessageKind::kLog) {
      host_.log(m.text);
    } else {
      host_.notice(m);
    }
  }
  // Nothing was built since the last look (only messages, or nothing): the
  // rows and totals stand.
  if (u.sequence == 0) return;
  for (TorrentId id : u.removed) rows_.erase(id);
  for (const TorrentRow& r : u.rows) rows_[r.id] = r;
  totals_ = u.totals;
  if (on_update) on_update(u);
}

void AppCore::set_update_listener(std::function<void(const SessionUpdate&)> listener) {
  on_update = std::move(listener);
  // The updates taken so far held torrents the listener never saw: rows of
  // stopped and queued torrents are sent once and then only on a change.
  if (on_update && session_) on_update(session_->snapshot());
}

void AppCore::tick() {
  if (exit_requested_) return;
  take_update();
  if (const uint8_t slot = current_scheduler_slot(settings_); slot != slot_) {
    slot_ = slot;
    apply_settings();
  }
  if (now_ms() - stats_base_ms_ >= kStatisticsSaveMs) save_statistics();
  if (first_tick_) {
    first_tick_ = false;
    run_pending_adds();
    if (settings_.get_bool(SettingId::kDirAutoloadFlag)) scan_autoload_folder();
  } else if (++slow_counter_ >= kSlowTicks) {
    slow_counter_ = 0;
    session_->take_resume_request();  // this save covers it
    save_resume_asking();
    rss_->save(false);
    // No server is built in: the daily check asks only one the user named.
    if (settings_.get_bool(SettingId::kCheckUpdate) && !settings_.get_text(SettingId::kUpdateUrl).empty() &&
        (!last_update_check_ms_ || now_ms() - *last_update_check_ms_ > kUpdateCheckEveryMs)) {
      check_for_updates(false);
    }
  }
  if (std::optional<UpdateOutcome> checked = updater_->take()) {
    last_update_check_ms_ = now_ms();
    host_.update_checked(*checked);
  }
  drain_url_downloads();
  rss_->tick();
  run_pending_adds();
  if (autoload_watch_.fired() && !scanning_) scan_autoload_folder();
  // Adds, removals and stops since the last tick, in one write.
  if (session_->take_resume_request()) save_resume_asking();
}

void AppCore::check_for_updates(bool manual) {
  if (!session_) return;
  updater_->start(encode_utf8(settings_.get_text(SettingId::kUpdateUrl)), manual);
}

void AppCore::log_heap_statistics() {
  for (const std::u16string& line : heap_report_lines(read_heap_statistics())) host_.log(line);
}

void AppCore::run_pending_adds() {
  std::vector<PendingAdd> adds;
  adds.swap(pending_);
  for (const PendingAdd& a : adds) {
    const bool counted = a.from_command_line;
    add_torrent_file(a.file, 0, a.directory, [this, counted](const AddOutcome& o) {
      if (o.id == TorrentId::kNone && counted) ++command_line_failures_;
    });
  }
}

void AppCore::add_torrent_file(std::u16string_view path, uint32_t flags,
                               const std::optional<std::u16string>& directory,
                               std::function<void(const AddOutcome&)> done) {
  AddContext c{host_, settings_, settings_dir_, *session_};
  cx::add_torrent_or_magnet(c, path, flags, directory, [this, done = std::move(done)](const AddOutcome& o) {
    take_update();  // the new row is there when the caller looks
    if (done) done(o);
  });
}

bool AppCore::apply_settings() {
  const bool listening = session_->apply_settings(settings_, slot_);
  if (!listening) host_.log(text(kStrListenError));
  const bool autoload = settings_.get_bool(SettingId::kDirAutoloadFlag);
  const std::u16string folder = autoload ? settings_.get_text(SettingId::kDirAutoload) : std::u16string();
  if (folder != autoload_watch_.folder() && !autoload_watch_.watch(folder)) {
    host_.log(wformat(text(kStrAutoloadUnwatched), folder,
                      kSlowTicks * tick_period_ms() / 1000));
  }  return listening;
}

bool AppCore::save_resume(bool final) {
  const bool ok = session_->save_resume(resume_file(), final);
  if (!ok) host_.log(text(kStrResumeSaveFailed));
  return ok;
}

void AppCore::save_resume_asking() {
  // One question at a time; the answer may come ticks later.
  if (saving_resume_) return;
  if (session_->save_resume(resume_file(), false)) return;
  saving_resume_ = true;
  host_.ask(text(kStrResumeSaveFailed), Buttons::kRetryCancel, Answer::kCancel, [this](Answer a) {
    saving_resume_ = false;
    if (a == Answer::kRetry) {
      save_resume_asking();
    } else {
      host_.log(text(kStrResumeSaveFailed));
    }
  });
}

bool AppCore::save_statistics() {
  take_update();
  const uint64_t down = downloaded_since_start(), up = uploaded_since_start();
  settings_.set_int(SettingId::kTotalDownloaded, start_downloaded_ + static_cast<int64_t>(down));
  settings_.set_int(SettingId::kTotalUploaded, start_uploaded_ + static_cast<int64_t>(up));
  const int64_t now = now_ms();
  settings_.set_int(SettingId::kTotalRunSeconds,
                    settings_.get_int64(SettingId::kTotalRunSeconds) + (now - stats_base_ms_) / 1000);
  stats_base_ms_ = now - (now - stats_base_ms_) % 1000;
  if (save_settings_file(settings_dir_, settings_)) return true;
  host_.log(text(kStrSettingsSaveFailed));
  return false;
}

void AppCore::scan_autoload_folder() {
  const std::u16string folder = settings_.get_text(SettingId::kDirAutoload);
  if (folder.empty()) return;
  scanning_ = true;
  std::vector<std::u16string> files = list_files_with_suffix(folder, u".torrent");
  for (std::u16string& f : list_files_with_suffix(folder, u".magnet")) files.push_back(std::move(f));
  for (const std::u16string& file : files) {
    add_torrent_file(file, add_flag::kSilent, std::nullopt, [this, file](const AddOutcome& o) {
      if (o.id == TorrentId::kNone) {
        host_.log(wformat(text(kStrAutoloadFailed), file));
        return;
      }
      const bool ok = settings_.get_bool(SettingId::kDirAutoloadDelete) ? remove_file(file)
                                                                        : rename_no_replace(file, file + u".loaded");
      if (!ok) host_.log(wformat(text(kStrAutoloadRename), file));
    });
  }
  scanning_ = false;
}

void AppCore::download_torrent_url(const std::string& url,
                                    std::function<void(const std::u16string&, const std::u16string&)> done,
                                    std::function<void(int)> progress) {
  if (temp_dir_.empty()) temp_dir_ = make_private_temp_dir("corvexia");
  if (temp_dir_.empty()) {
    done(std::u16string(), std::u16string(text(kStrTempNameFailed)));
    return;
  }
  const uint64_t id = next_url_id_++;
  const std::u16string file = url_temp_name(temp_dir_, url);
  // Taken now, so that a second download of the same name while this one
  // runs gets another.
  write_whole_file(file, std::string_view());
  url_jobs_.push_back(UrlJob{id, file, std::move(done)});
  HttpOptions o;
  o.file_path = file;
  o.max_body = kHttpTorrentBodyCap;
  o.progress = std::move(progress);
  session_->fetch(url, std::move(o), [this, id](const HttpResult& r) {
    std::lock_guard<std::mutex> hold(url_mutex_);
    url_done_.push_back(UrlDone{id, r.error});
  });
}

void AppCore::drain_url_downloads() {
  std::vector<UrlDone> done;
  {
    std::lock_guard<std::mutex> hold(url_mutex_);
    done.swap(url_done_);
  }
  for (const UrlDone& d : done) {
    for (auto it = url_jobs_.begin(); it != url_jobs_.end(); ++it) {
      if (it->id != d.id) continue;
      UrlJob job = std::move(*it);
      url_jobs_.erase(it);
      job.done(job.file, d.error);
      remove_file(job.file);
      break;
    }
  }
}

int32_t AppCore::write_output(const std::string& name, const std::string& bytes) {
  if (name.empty()) return kAutomationOutputFailed;
  return write_existing_own_file(record_text(name), bytes) ? kAutomationOk : kAutomationOutputFailed;
}

int32_t AppCore::torrent_control(uint32_t handle, int32_t action) {
  const TorrentId id = static_cast<TorrentId>(handle);
  Command c;
  switch (action) {
    case 1:
      c = cmd::Start{id};
      break;
    case 2:
      c = cmd::Stop{id};
      break;
    case 3:
      c = cmd::Pause{id};
      break;
    case 4: {
      // The copy kept when the torrent was added goes with it; a .torrent
      // that lives elsewhere (the user's own) stays.
      const auto row = rows_.find(id);
      const std::u16string folder = torrent_storage_folder(settings_, settings_dir_);
      const bool stored_copy = row != rows_.end() && !row->second.torrent_file.empty() &&
                               path_parent(row->second.torrent_file) == path_strip_trailing_separators(folder);
      c = cmd::Remove{id, stored_copy, false};
      break;
    }
    case kActionForceStart:
      c = cmd::ForceStart{id};
      break;
    case kActionRecheck:
      c = cmd::Recheck{id};
      break;
    case kActionQueueUp:
      c = cmd::MoveInQueue{id, cmd::QueueMove::kUp};
      break;
    case kActionQueueDown:
      c = cmd::MoveInQueue{id, cmd::QueueMove::kDown};
      break;
    case kActionUpdateTracker:
      c = cmd::UpdateTracker{id};
      break;
    case kActionRemoveWithData:
      c = cmd::Remove{id, false, true};
      break;
    default:
      return kAutomationUnknown;
  }
  const CommandResult r = session_->call(std::move(c));
  take_update();
  return r.error == CommandError::kUnknownTorrent ? kAutomationUnknownHandle
                                                  : (r.ok() ? kAutomationOk : kAutomationUnknown);
}

int32_t AppCore::torrent_setting(const AutomationRecord& r) {
  const TorrentId id = static_cast<TorrentId>(r.handle);
  std::optional<Command> c;
  const std::u16string value = record_text(r.first);
  switch (r.command) {
    case kCommandSetLabel:
      c = cmd::SetLabel{id, value};
      break;
    case kCommandSetLimits: {
      // "UP,DOWN" in KiB/s, 0 for none.
      const std::optional<std::pair<uint32_t, uint32_t>> limits = parse_limit_pair(r.first);
      if (!limits) return kAutomationUnknown;
      c = cmd::SetLimits{id, limits->first * 1024, limits->second * 1024, 0};
      break;
    }
    case kCommandFilePriorities: {
      const std::optional<std::vector<uint8_t>> p = parse_priority_list(r.first);
      if (!p) return kAutomationUnknown;
      c = cmd::SetFilePriorities{id, *p};
      break;
    }
    case kCommandSetLocation:
      if (value.empty() || value[0] != u'/') return kAutomationUnknown;
      c = cmd::SetLocation{id, value};
      break;
    default:
      return kAutomationUnknown;
  }
  const CommandResult result = session_->call(std::move(*c));
  take_update();
  if (result.error == CommandError::kUnknownTorrent) return kAutomationUnknownHandle;
  if (result.error == CommandError::kBadArgument) return kAutomationBadValue;
  return result.ok() ? kAutomationOk : kAutomationUnknown;
}

int32_t AppCore::on_automation_request(const AutomationRecord& r) {
  switch (r.command) {
    case 1:
      request_exit();
      return kAutomationOk;
    case 2: {
      const std::u16string dir = record_text(r.second);
      // A silent add asks nothing, so the outcome is there when the sender
      // is answered, except when a window asks where the data go: then the
      // answer is 0 and the torrent arrives once the user chose.
      auto outcome = std::make_shared<std::optional<AddOutcome>>();
      const std::string output = r.output_file;
      add_torrent_file(record_text(r.first), add_flag::kSilent,
                       dir.empty() ? std::nullopt : std::optional<std::u16string>(dir),
                       [this, outcome, output](const AddOutcome& o) {
                         *outcome = o;
                         // The reason reaches a sender that named an output file.
                         if (o.id == TorrentId::kNone && !output.empty()) write_output(output, wide_to_utf8(o.why));
                       });
      return *outcome ? static_cast<int32_t>(id_value((*outcome)->id)) : 0;
    }
    case 3:
      return torrent_control(r.handle, r.argument);
    case kCommandSetLabel:
    case kCommandSetLimits:
    case kCommandFilePriorities:
    case kCommandSetLocation:
      return torrent_setting(r);
    case 4:
    case kCommandStatusDetail: {
      take_update();
      std::string dump;
      for (const auto& [id, row] : rows_) dump += r.command == 4 ? status_dump_line(row) : status_detail_line(row);
      if (dump.empty()) dump.push_back('\0');
      return write_output(r.output_file, dump);
    }
    case 5: {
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
        if (!r.output_file.empty()) write_output(r.output_file, *why);
        return kAutomationUnknown;
      }
      return kAutomationOk;
    }
    case kCommandRss:
      return rss_->on_automation(r);
    case kCommandListSettings:
      return write_output(r.output_file, settings_listing(settings_));
    case 7:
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
      host_.show_main_window(r.argument);
      return kAutomationOk;
    case 9: {
      const std::u16string dir = record_text(r.second);
      // With an output file the sender learns the outcome once the download
      // ends: "added HANDLE" or "error: REASON", one line.
      const std::string output = r.output_file;
      if (is_magnet_text(record_text(r.first))) {
        add_torrent_file(record_text(r.first), add_flag::kSilent,
                         dir.empty() ? std::nullopt : std::optional<std::u16string>(dir), [this, output](const AddOutcome& o) {
                           if (output.empty()) return;
                           write_output(output, o.id != TorrentId::kNone ? format("added %u\n", id_value(o.id))
                                                                         : "error: " + wide_to_utf8(o.why) + "\n");
                         });
        return kAutomationOk;
      }
      download_torrent_url(r.first, [this, dir, output](const std::u16string& file, const std::u16string& error) {
        const auto answer = [this, output](const AddOutcome& o) {
          if (output.empty()) return;
          write_output(output, o.id != TorrentId::kNone ? format("added %u\n", id_value(o.id))
                                                        : "error: " + wide_to_utf8(o.why) + "\n");
        };
        if (!error.empty()) {
          const std::u16string why = wformat(text(kStrAddFailed), error);
          host_.log(why);
          answer(AddOutcome{TorrentId::kNone, why});
        } else {
          add_torrent_file(file, add_flag::kSilent, dir.empty() ? std::nullopt : std::optional<std::u16string>(dir),
                           answer);
        }
      });
      return kAutomationOk;
    }
    default:
      return kAutomationUnknown;
  }
}

std::optional<int32_t> AppCore::on_channel_message(const LocalMessage& m) {
  if (m.tag == kAutomationTag) {
    const std::optional<AutomationRecord> r = decode_automation_record(m.payload);
    if (!r) return std::nullopt;
    return on_automation_request(*r);
  }
  if ((m.tag & ~1u) == kHandOverTag) {
    if (settings_.get_bool(SettingId::kActivateOnFile)) host_.activate();
    // Added after the sender has its answer, as the next step of the loop.
    if (std::optional<HandOver> h = decode_hand_over(m.tag, m.payload)) {
      // A .magnet file may be the sender's temporary copy of a long link:
      // read now, before the sender has its answer and deletes it.
      if (is_magnet_file(h->file)) {
        if (std::optional<std::u16string> link = read_magnet_file(h->file, nullptr)) h->file = std::move(*link);
      }
      pending_.push_back(PendingAdd{h->file, h->directory.empty() ? std::nullopt
                                                                  : std::optional<std::u16string>(h->directory)});
    } else if (!m.payload.empty()) {
      return std::nullopt;  // not a well-formed hand-over
    }
    return 1;
  }
  return std::nullopt;
}

void AppCore::serve_channel(int wait_ms) {
  channel_.serve(wait_ms, [this](const LocalMessage& m) { return on_channel_message(m); });
  if (!first_tick_) run_pending_adds();
}

int AppCore::shutdown() {
  channel_.close();
  bool ok = save_statistics();
  rss_->save(false);
  // Trackers are told "stopped" and the disk finishes its jobs; the final
  // resume.dat is written once no disk job is left, so that it holds the
  // blocks received last, and the whole wait ends after kShutdownPolls.
  bool saved = false;
  int busy = session_->shutdown_step();
  for (int polls = 1;; ++polls) {
    if (!saved && !(busy & kShutdownDiskBusy)) {
      ok = save_resume(true) && ok;
      saved = true;
    }
    if (busy == 0 || polls >= kShutdownPolls) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kShutdownPollMs));
    busy = session_->shutdown_step();
  }
  if (!saved) {
    // Saving now would record blocks the disk has not written.
    host_.log(text(kStrDiskLate));
    ok = false;
  }
  session_->stop(0);
  take_update();  // the last lines of the log
  return ok ? 0 : 1;
}

}  // namespace cx
