#include "app/headless.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/engine_core.h"
#include "config/retrying_loader.h"
#include "config/settings_file.h"
#include "engine/metainfo.h"
#include "foundation/paths.h"
#include "foundation/render.h"
#include "foundation/text_encoding.h"
#include "peer/peer_swarm.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/random_seed.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace cx {
namespace {

// Questions get their documented default answer; messages go to the log.
class HeadlessHost final : public LoadRetryHost {
 public:
  InUseAnswer ask_abort_retry_ignore(std::u16string_view message) override {
    std::fprintf(stderr, "%s (ignored)\n", wide_to_utf8(message).c_str());
    return InUseAnswer::kIgnore;
  }
  void show_warning(std::u16string_view message) override {
    std::fprintf(stderr, "%s\n", wide_to_utf8(message).c_str());
  }
  void sleep_ms(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// Adds a .torrent from the command line: its stored copy in the settings
// folder is what resume.dat names from then on.
void add_from_file(EngineCore& core, const HeadlessOptions& o, const std::u16string& file) {
  const std::optional<std::string> bytes = read_whole_file(file, kMaxTorrentFileBytes);
  Metainfo meta;
  if (!bytes || read_metainfo(*bytes, meta) != MetainfoError::kOk) {
    std::fprintf(stderr, "Unable to load \"%s\"!\n", wide_to_utf8(path_file_name(file)).c_str());
    return;
  }
  const std::u16string stored = path_join(path_join(o.settings_dir, u"torrents"), decode_utf8(meta.info_hash.hex()) + u".torrent");
  create_parent_dirs(stored);
  if (!file_exists(stored) && !safe_save_file(stored, *bytes)) {
    std::fprintf(stderr, "cannot store a copy of \"%s\"\n", wide_to_utf8(file).c_str());
    return;
  }
  core.lock_engine();
  if (core.manager().find(meta.info_hash) == nullptr) {
    Torrent& t = core.add_torrent(std::move(meta), o.save_dir, false);
    t.torrent_file_path = stored;
  }
  core.unlock_engine();
}

std::string status_line(const Torrent& t) {
  const uint32_t permille = t.progress_permille();
  const int filled = static_cast<int>(permille / 50);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(20, '.');
  const auto* swarm = dynamic_cast<const PeerSwarm*>(&const_cast<Torrent&>(t).swarm());
  const size_t peers = swarm ? swarm->connections().size() : 0;
  return format("%-30.30s [%s] %3u.%u%% down %s up %s peers %u %s", wide_to_utf8(t.display_name()), bar,
                permille / 10, permille % 10, wide_to_utf8(format_rate(t.download_rate)),
                wide_to_utf8(format_rate(t.upload_rate)), static_cast<uint32_t>(peers),
                wide_to_utf8(t.status_text()));
}

}  // namespace

int run_headless(const HeadlessOptions& o) {
  if (o.settings_dir.empty()) {
    std::fputs("no settings folder (set HOME or pass --settings-dir)\n", stderr);
    return 1;
  }
  create_parent_dirs(path_join(o.settings_dir, u"x"));
  seed_random();
  install_stop_signals();
  raise_open_file_limit();
  HeadlessHost host;
  SettingsLoad loaded = load_settings_file(o.settings_dir, host);
  if (loaded.outcome == LoadOutcome::kAborted) return kLoadAbortExitCode;

  EngineCore core(loaded.settings, o.settings_dir);
  core.log_sink = [](std::u16string_view line) { std::fprintf(stderr, "%s\n", wide_to_utf8(line).c_str()); };
  if (int e = core.start(); e != 0) {
    std::fprintf(stderr, "cannot start the network (%d)\n", e);
    return 1;
  }
  const std::u16string resume = path_join(o.settings_dir, u"resume.dat");
  core.load_resume(resume);
  for (const std::u16string& f : o.torrents) add_from_file(core, o, f);
  core.lock_engine();
  std::fprintf(stderr, "listening on port %u, %zu torrents\n", core.peers().listen_port(),
               core.manager().torrents().size());
  core.unlock_engine();

  const bool terminal = stderr_is_terminal();
  size_t drawn = 0;
  int seconds = 0;
  int status = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ++seconds;
    std::vector<std::string> lines;
    bool all_done = true;
    core.lock_engine();
    for (const auto& t : core.manager().torrents()) {
      lines.push_back(status_line(*t));
      all_done = all_done && t->complete() && !t->has(state::kChecking);
    }
    core.unlock_engine();
    if (terminal) {
      // Redrawn in place: back over the previous lines, each cleared.
      if (drawn > 0) std::fprintf(stderr, "\x1b[%zuA", drawn);
      for (const std::string& l : lines) std::fprintf(stderr, "\r\x1b[K%s\n", l.c_str());
      drawn = lines.size();
    } else if (seconds % 10 == 0) {
      for (const std::string& l : lines) std::fprintf(stderr, "%s\n", l.c_str());
    }
    if (seconds % kResumeSaveSeconds == 0) core.save_resume(resume, false);
    if (stop_requested()) break;
    if (o.quit_when_done && all_done) break;
  }
  core.save_resume(resume, true);
  if (!save_settings_file(o.settings_dir, loaded.settings)) {
    std::fputs("cannot save settings.dat\n", stderr);
    status = 1;
  }
  core.stop();
  return status;
}

}  // namespace cx
