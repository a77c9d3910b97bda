#include "app/headless.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <unordered_map>

#include "app/app_core.h"
#include "app/channel_messages.h"
#include "app/single_instance.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "foundation/render.h"
#include "foundation/text_encoding.h"
#include "platform/files.h"
#include "platform/random_seed.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace cx {
namespace {

// Nobody is there to answer, so questions get their default button;
// messages go to the log; new torrents go to the save folder of the
// command line.
class HeadlessHost final : public Host {
 public:
  explicit HeadlessHost(std::u16string save_dir) : save_dir_(std::move(save_dir)) {}

  InUseAnswer ask_abort_retry_ignore(std::u16string_view message) override {
    std::fprintf(stderr, "%s (ignored)\n", wide_to_utf8(message).c_str());
    return InUseAnswer::kIgnore;
  }
  void show_warning(std::u16string_view message) override { log(message); }
  void sleep_ms(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void ask(std::u16string_view, Buttons, Answer default_answer, std::function<void(Answer)> answered) override {
    answered(default_answer);
  }
  void log(std::u16string_view line) override {
    std::fprintf(stderr, "%s\n", wide_to_utf8(line).c_str());
    if (after_log) after_log();
  }
  void choose_location(std::u16string_view, bool, std::u16string_view,
                       std::function<void(std::optional<std::u16string>)> chosen) override {
    chosen(save_dir_);
  }
  void show_main_window(int) override {}
  void activate() override {}

  // A plain line was written between status redraws.
  std::function<void()> after_log;

 private:
  std::u16string save_dir_;
};

constexpr int kNameColumns = 30;
// Rates are averages that settle over the first seconds; an estimate from
// the first frames would be wild (">99h" for a download that takes a minute).
constexpr uint32_t kFramesBeforeEstimate = 3;

std::string format_duration(int64_t seconds) {
  if (seconds >= 100 * 3600) return ">99h";
  return format("%d:%.2d:%.2d", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                static_cast<int>(seconds % 60));
}

// The estimate, labelled by what it measures: the download's end, or for a
// complete torrent the time to its seeding goal.
bool running(const TorrentRow& t) {
  return t.state == TorrentState::kDownloading || t.state == TorrentState::kSeeding ||
         (t.state == TorrentState::kPaused && t.forced);
}

std::string time_left_text(const TorrentRow& t, bool settled) {
  const int64_t left = t.eta_seconds;
  if (t.complete) {
    if (!running(t) || left == 0) return "";
    return "seeding goal in " + (settled && left > 0 ? format_duration(left) : std::string("--"));
  }
  return "eta " + (settled && left >= 0 ? format_duration(left) : std::string("--"));
}

}  // namespace

std::string terminal_status_line(const TorrentRow& t, bool settled) {
  const uint32_t permille = t.progress_permille;
  std::string bar(static_cast<size_t>(permille / 50), '#');
  bar.resize(20, '.');
  // A dead tracker is why a torrent has no peers: say what it answered.
  const std::u16string& tracker = t.tracker_summary;
  std::string line = format("%s [%s] %3u.%u%% down %s up %s peers %u", fit_to_columns(t.name, kNameColumns), bar,
                            permille / 10, permille % 10, wide_to_utf8(format_rate(t.download_rate)),
                            wide_to_utf8(format_rate(t.upload_rate)), t.peers_connected);
  if (const std::string left = time_left_text(t, settled); !left.empty()) line += " " + left;
  line += " " + wide_to_utf8(t.status_text);
  if (!tracker.empty()) line += " (tracker: " + wide_to_utf8(tracker) + ")";
  return line;
}

namespace {

class StatusPrinter {
 public:
  // From the rows the core keeps: no engine lock, nothing shared with the
  // network thread.
  void print(const AppCore& core, bool& all_done) {
    std::vector<std::string> lines;
    all_done = true;
    std::unordered_map<uint32_t, uint32_t> frames;
    for (const auto& [id, t] : core.rows()) {
      const uint32_t seen = frames[id_value(id)] = frames_[id_value(id)] + 1;
      lines.push_back(terminal_status_line(t, seen >= kFramesBeforeEstimate));
      all_done = all_done && t.complete && t.state != TorrentState::kChecking;
    }
    frames_ = std::move(frames);
    ++ticks_;
    if (terminal_) {
      // Redrawn in place: back over the previous lines, each cleared.
      if (drawn_ > 0) std::fprintf(stderr, "\x1b[%zuA", drawn_);
      for (const std::string& l : lines) std::fprintf(stderr, "\r\x1b[K%s\n", l.c_str());
      if (lines.size() < drawn_) std::fprintf(stderr, "\x1b[J");
      drawn_ = lines.size();
    } else if (ticks_ % 10 == 0) {
      for (const std::string& l : lines) std::fprintf(stderr, "%s\n", l.c_str());
    }
  }
  // Plain lines printed in between go below the drawn block.
  void forget() { drawn_ = 0; }

 private:
  bool terminal_ = stderr_is_terminal();
  std::unordered_map<uint32_t, uint32_t> frames_;  // frames each torrent was shown in, by handle
  size_t drawn_ = 0;
  uint64_t ticks_ = 0;
};

}  // namespace

std::optional<int> claim_instance(const HeadlessOptions& o) {
  if (o.settings_dir.empty()) {
    std::fputs("no settings folder (set HOME or pass --settings-dir)\n", stderr);
    return 1;
  }
  create_parent_dirs(path_join(o.settings_dir, u"x"));
  if (!o.recovering) {
    switch (hand_over(o.settings_dir, o.torrents, o.directory)) {
      case HandOverOutcome::kNoInstance:
        break;
      case HandOverOutcome::kHandedOver:
        // Without a file nothing was handed over: the running client was
        // only asked to come forward.
        if (o.torrents.empty()) {
          std::fprintf(stderr, "a client already runs on %s; nothing to hand over\n",
                       wide_to_utf8(o.settings_dir).c_str());
        } else {
          std::fprintf(stderr, "handed %zu file%s over to the client running on %s\n", o.torrents.size(),
                       o.torrents.size() == 1 ? "" : "s", wide_to_utf8(o.settings_dir).c_str());
        }
        return 0;
      case HandOverOutcome::kRefused:
        std::fputs("the running instance refused the request\n", stderr);
        return 1;
      case HandOverOutcome::kNoAnswer:
        // Two engines on one settings folder would overwrite each other's
        // state and data: never start a second one.
        std::fputs("an instance runs on this settings folder but does not answer\n", stderr);
        return 1;
    }
  }
  return std::nullopt;
}

int run_headless(const HeadlessOptions& o) {
  if (const std::optional<int> status = claim_instance(o)) return *status;
  seed_random();
  install_stop_signals();
  raise_open_file_limit();
  HeadlessHost host(o.save_dir);
  AppCore shell(host, o.settings_dir);
  if (int e = shell.start(o.port); e != 0) return e;
  for (const std::u16string& f : o.torrents) shell.add_on_first_tick(PendingAdd{f, o.directory, true});
  shell.tick();
  shell.take_update();
  const size_t torrent_count = shell.rows().size();
  std::fprintf(stderr, "listening on port %u, %zu torrent%s\n", shell.session().listen_port(), torrent_count,
               torrent_count == 1 ? "" : "s");
  // A file that could not be added is a failure even when the others finish;
  // with nothing at all to download there is nothing to wait for.
  const bool failed_adds = shell.command_line_failures() > 0;
  if (o.quit_when_done && torrent_count == 0) {
    std::fputs("nothing to download: no torrent could be added\n", stderr);
    shell.shutdown();
    host.after_log = nullptr;
    return 1;
  }
  StatusPrinter printer;
  host.after_log = [&printer] { printer.forget(); };
  using Clock = std::chrono::steady_clock;
  auto next_tick = Clock::now() + std::chrono::milliseconds(shell.tick_period_ms());
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - Clock::now()).count();
    // Short waits, so that a stop signal is seen quickly.
    shell.serve_channel(static_cast<int>(std::clamp<int64_t>(left, 0, 200)));
    if (stop_requested() || shell.exit_requested()) break;
    if (Clock::now() < next_tick) continue;
    next_tick += std::chrono::milliseconds(shell.tick_period_ms());
    if (next_tick < Clock::now()) next_tick = Clock::now() + std::chrono::milliseconds(shell.tick_period_ms());
    shell.tick();
    bool all_done = false;
    printer.print(shell, all_done);
    if (o.quit_when_done && all_done) break;
  }
  const int status = shell.shutdown();
  host.after_log = nullptr;  // the printer goes before the shell
  if (status == 0 && o.quit_when_done && failed_adds) return 1;
  return status;
}

}  // namespace cx
