// corvexia-cli create: makes a .torrent from a file or folder through the
// same pipeline as the creation dialog (source listing, piece length, hashing
// on the disk thread, metainfo), with a progress bar on a terminal.

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/create_metainfo.h"
#include "engine/metainfo.h"
#include "engine/torrent_creator.h"
#include "foundation/paths.h"
#include "foundation/text_encoding.h"
#include "main/cli.h"
#include "platform/clock.h"
#include "platform/dir_walk.h"
#include "platform/errors.h"
#include "platform/terminal.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "session/offline_check.h"

namespace cx::cli {
namespace {

// Prints the create usage through bad_usage and returns its exit status, so every usage error in
// parse ends the same way.
int usage() { return bad_usage("create"); }

// What parse gathers: the two paths, the options handed to plan_creation, and a count of -t URLs,
// kept apart because options.trackers also holds the extra newlines from --tier-break.
struct Arguments {
  std::u16string source;
  std::u16string output;
  CreateOptions options;
  size_t trackers = 0;
};

std::string utf8(std::u16string_view w) { return wide_to_utf8(w); }

// Arguments reach the program as bytes; only UTF-8 can be written into the
// torrent as other programs will read it.
std::optional<std::u16string> wide_argument(std::string_view arg, const char* what) {
  bool invalid = false;
  // decode_utf8 reports bad bytes through the flag instead of failing, so the check must follow;
  // `what` names the argument in the message.
  std::u16string wide = decode_utf8(arg, &invalid);
  if (invalid) {
    std::fprintf(stderr, "corvexia-cli create: the %s is not valid UTF-8\n", what);
    return std::nullopt;
  }
  return wide;
}

// "256K", "1M" or a number of bytes.
std::optional<int> piece_choice(std::string_view text) {
  // The suffix is case-insensitive and stripped first: "256k" leaves "256" with a multiplier of
  // 1024, which gives 262144 bytes.
  uint64_t multiplier = 1;
  if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) {
    multiplier = 1024;
    text.remove_suffix(1);
  } else if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) {
    multiplier = 1024 * 1024;
    text.remove_suffix(1);
  }
  // An empty number or a bare "K" is refused; with at most ten digits, n times 1M stays below
  // about 1.05e16, so the product cannot overflow 64 bits.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  // A negative result is refused, and the caller then prints the accepted sizes.
  int choice = piece_choice_for_length(n * multiplier);
  if (choice < 0) return std::nullopt;
  return choice;
}

// 0 when parsed, else the exit status.
int parse(std::span<const std::string_view> args, Arguments& out) {
  bool options_end = false;
  bool have_source = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // Takes the next argument as this option's value by advancing i, and reports an option that
    // ends the list.
    auto value = [&](const char* what) -> std::optional<std::u16string> {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "corvexia-cli create: %.*s needs a value\n", static_cast<int>(a.size()), a.data());
        return std::nullopt;
      }
      return wide_argument(args[++i], what);
    };
    // After "--" every argument counts as the source, so a path starting with '-' can still be
    // given; a lone "-" is also a path. A second source is a usage error.
    if (options_end || a.empty() || a[0] != '-' || a == "-") {
      if (have_source) return usage();
      auto w = wide_argument(a, "source path");
      if (!w) return 2;
      out.source = std::move(*w);
      have_source = true;
    } else if (a == "--") {
      options_end = true;
    } else if (a == "-o" || a == "--output") {
      auto w = value("output path");
      if (!w) return 2;
      out.output = std::move(*w);
    } else if (a == "-t" || a == "--tracker") {
      auto w = value("tracker URL");
      if (!w) return 2;
      // Each URL ends with a newline; --tier-break adds one more, which leaves an empty line, and
      // the usage text says this starts a new tier.
      out.options.trackers += *w;
      out.options.trackers += u'\n';
      ++out.trackers;
    } else if (a == "--tier-break") {
      out.options.trackers += u'\n';
    } else if (a == "--piece-size") {
      // piece_choice reads the raw bytes, so the value lambda, which decodes to UTF-16, is not
      // used here.
      if (i + 1 >= args.size()) return usage();
      auto choice = piece_choice(args[++i]);
      if (!choice) {
        std::fputs("corvexia-cli create: the piece size must be one of 32K 64K 128K 256K 512K 1M 2M 4M\n", stderr);
        return 2;
      }
      out.options.piece_choice = *choice;
    } else if (a == "--private") {
      out.options.is_private = true;
    } else if (a == "--comment") {
      auto w = value("comment");
      if (!w) return 2;
      out.options.comment = std::move(*w);
    } else {
      std::fprintf(stderr, "corvexia-cli create: unknown option '%.*s'\n", static_cast<int>(a.size()), a.data());
      return usage();
    }
  }
  // Both the source and -o are required, in any order.
  if (!have_source || out.output.empty()) return usage();
  return 0;
}

// Draws only when stderr is a terminal, so redirected output gets no carriage returns or escape
// codes.
class ProgressBar {
 public:
  explicit ProgressBar(uint64_t total) : total_(total), shown_(stderr_is_terminal()) {}

  void draw(uint32_t percent, uint64_t bytes, double seconds) {
    if (!shown_) return;
    constexpr int kWidth = 30;
    // Integer scaling to 30 cells: 50% fills 15 with '#', 99% fills 29, and only 100% fills all
    // 30.
    const int filled = static_cast<int>(percent) * kWidth / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    // The leading \r returns to the start of the line so each draw overwrites the last; the
    // trailing spaces cover what a longer earlier line left.
    std::fprintf(stderr, "\r[%s] %3u%%  %s of %s  %s/s   ", bar.c_str(), percent, binary_size(bytes).c_str(),
                 binary_size(total_).c_str(), binary_size(static_cast<uint64_t>(rate)).c_str());
    std::fflush(stderr);
  }
  void finish() {
    // The erase-to-end-of-line escape removes the bar, so the lines that follow start clean.
    if (shown_) std::fputs("\r\033[K", stderr);
  }

 private:
  uint64_t total_;
  bool shown_;
};

}  // namespace

int run_create(std::span<const std::string_view> all_args) {
  Arguments args;
  if (int status = parse(all_args, args)) return status;
  // Without a dialog to ask, an existing file is never replaced.
  if (file_exists(args.output)) {
    std::fprintf(stderr, "corvexia-cli create: '%s' already exists\n", utf8(args.output).c_str());
    return 1;
  }
  // Hashing can take long; a folder that is not there is known now.
  PathInfo folder;
  std::u16string_view parent = path_parent(args.output);
  if (!parent.empty() && (path_info(parent, folder) != 0 || folder.kind != PathKind::kDirectory)) {
    std::fprintf(stderr, "corvexia-cli create: Unable to save to '%s'.\n", utf8(args.output).c_str());
    return 1;
  }
  // Only a note: the torrent is still made.
  if (args.trackers > 0 && !tracker_text_starts_with_http(args.options.trackers)) {
    std::fputs("corvexia-cli create: note: the first tracker URL does not begin with http://\n", stderr);
  }

  CreatePlan plan;
  // The many-files question is the dialog's; on the command line the files
  // were asked for by name.
  if (CreateProblem p = plan_creation(args.source, std::move(args.options), [] { return true; }, plan)) {
    std::fprintf(stderr, "corvexia-cli create: %s\n", utf8(p.message).c_str());
    return 1;
  }
  for (const SkippedEntry& s : plan.source.skipped) {
    std::fprintf(stderr, "skipped: %s (%s)\n", utf8(s.path).c_str(), skip_reason_text(s.reason));
  }
  // Read before plan is moved into hash_new_torrent; made.plan supplies the piece figures later.
  const uint64_t total = plan.source.total_size;
  const size_t file_count = plan.source.files.size();

  raise_open_file_limit();
  ProgressBar bar(total);
  // Redraws the bar for each progress report; finish follows at once so that error or summary
  // lines do not share the bar's line.
  const CreateOutcome made = hash_new_torrent(std::move(plan), now_unix(), [&](uint32_t percent, uint64_t bytes, double s) {
    bar.draw(percent, bytes, s);
  });
  bar.finish();
  const double seconds = made.seconds;
  // The message pairs the creator's general hashing problem with error_text of the nonzero status.
  if (made.status != 0) {
    std::fprintf(stderr, "corvexia-cli create: %s (%s)\n", utf8(TorrentCreator::hash_problem().message).c_str(),
                 utf8(error_text(made.status)).c_str());
    return 1;
  }
  const std::string& bytes = made.bytes;
  Metainfo check;
  // The bytes are parsed back before anything is written, so a torrent that does not read is never
  // saved; the parsed copy also gives the info hash printed below.
  if (MetainfoError e = read_metainfo(bytes, check); e != MetainfoError::kOk) {
    std::fprintf(stderr, "corvexia-cli create: the new torrent does not read back (%s)\n", metainfo_error_text(e));
    return 1;
  }
  if (CreateProblem p = write_torrent_file(args.output, bytes, /*replace=*/false)) {
    std::fprintf(stderr, "corvexia-cli create: %s\n", utf8(p.message).c_str());
    return 1;
  }
  const CreatePlan& done = made.plan;
  std::printf("created: %s\n", utf8(args.output).c_str());
  std::printf("info hash: %s\n", check.info_hash.hex().c_str());
  std::printf("name: %s (%zu file%s, %s)\n", utf8(done.source.name).c_str(), file_count, file_count == 1 ? "" : "s",
              binary_size(total).c_str());
  std::printf("pieces: %u of %s\n", done.piece_count, binary_size(done.piece_length).c_str());
  // The same units as the name line, so that one size reads the same twice.
  std::printf("hashed %s in %.2f s: %s/s\n", binary_size(total).c_str(), seconds,
              binary_size(seconds > 0 ? static_cast<uint64_t>(static_cast<double>(total) / seconds) : 0).c_str());
  return 0;
}

}  // namespace cx::cli
