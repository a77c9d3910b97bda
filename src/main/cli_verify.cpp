// corvexia-cli verify: a real re-check of a torrent's data through the disk
// thread, as the client runs it. Doubles as the re-check benchmark harness.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/metainfo.h"
#include "foundation/paths.h"
#include "foundation/text_encoding.h"
#include "main/cli.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "session/offline_check.h"
#include "storage/file_layout.h"

namespace cx::cli {
namespace {

// Re-checks a torrent's data folder and reports which pieces are present. run_verify takes the
// torrent file and the data folder, and --pieces adds a full bitmap. It refuses a missing folder,
// warns when the torrent's top-level name is absent from it, then runs check_torrent_data with its
// progress lines on standard error. The report gives the present count, the first kMissingShown
// missing pieces and the throughput. The exit status is 0 only when every piece is present and 1
// on any failure or missing piece.
constexpr size_t kMissingShown = 10;

int usage() { return bad_usage("verify"); }

}  // namespace

int run_verify(std::span<const std::string_view> all_args) {
  std::vector<std::string_view> args;
  bool show_pieces = false;
  for (std::string_view a : all_args) {
    if (a == "--pieces") {
      show_pieces = true;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "corvexia-cli verify: unknown option '%.*s'\n", static_cast<int>(a.size()), a.data());
      return usage();
    } else {
      args.push_back(a);
    }
  }
  if (args.size() != 2) return usage();
  const std::u16string torrent_path = decode_multibyte(kCodePageUtf8, args[0]);
  Metainfo meta;
  if (MetainfoError e = load_torrent_file(torrent_path, meta); e != MetainfoError::kOk) {
    std::fprintf(stderr, "Unable to load \"%s\"! (%s)\n", wide_to_utf8(path_file_name(torrent_path)).c_str(),
                 metainfo_error_text(e));
    return 1;
  }
  const uint64_t total = meta.total_size;
  // Checking a folder that is not there would only report every piece
  // missing, as if the data were damaged.
  const std::u16string data_dir = decode_multibyte(kCodePageUtf8, args[1]);
  if (!folder_exists(data_dir)) {
    std::fprintf(stderr, "corvexia-cli verify: the data folder '%s' does not exist\n", wide_to_utf8(data_dir).c_str());
    return 1;
  }
  // The layout is built with an empty save path only to get the name of the torrent's top entry. A
  // missing entry is only a warning, and the check still runs.
  const std::u16string top = FileLayout::from_metainfo(meta, std::u16string()).directory_name();
  if (!file_exists(path_join(data_dir, top))) {
    std::fprintf(stderr, "corvexia-cli verify: '%s' is not in %s: none of the torrent's data is there\n",
                 wide_to_utf8(top).c_str(), wide_to_utf8(data_dir).c_str());
  }

  raise_open_file_limit();
  // piece_count, like total above, is taken before meta is moved into the check.
  const uint32_t piece_count = meta.piece_count;
  const CheckReport r = check_torrent_data(std::move(meta), data_dir, [](std::u16string_view line) {
    std::fprintf(stderr, "%s\n", wide_to_utf8(line).c_str());
  });
  const double seconds = r.seconds;
  if (!r.error.empty()) {
    std::fprintf(stderr, "check stopped: %s\n", wide_to_utf8(r.error).c_str());
    return 1;
  }
  std::printf("pieces present: %u / %u\n", r.present, piece_count);
  if (r.present < piece_count) {
    std::string missing;
    size_t shown = 0;
    // Stops after kMissingShown numbers. " ..." is added only when more pieces are missing than
    // are shown; for example, 12 missing prints ten numbers and the dots.
    for (uint32_t p = 0; p < piece_count && shown < kMissingShown; ++p) {
      if (!r.have[p]) {
        if (shown++) missing.push_back(' ');
        missing += std::to_string(p);
      }
    }
    std::printf("first missing: %s%s\n", missing.c_str(), piece_count - r.present > kMissingShown ? " ..." : "");
  }
  if (show_pieces) {
    // One character per piece, in piece order, with '1' for present.
    std::string bits(piece_count, '0');
    for (uint32_t p = 0; p < piece_count; ++p) {
      if (r.have[p]) bits[p] = '1';
    }
    std::printf("have: %s\n", bits.c_str());
  }
  // MB here means 10^6 bytes; a check that takes zero seconds prints a rate of 0.
  std::printf("checked %.1f MB in %.2f s: %.1f MB/s\n", static_cast<double>(total) / 1e6, seconds,
              seconds > 0 ? static_cast<double>(total) / 1e6 / seconds : 0.0);
  return r.present == piece_count ? 0 : 1;
}

}  // namespace cx::cli
