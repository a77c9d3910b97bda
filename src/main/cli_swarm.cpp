// corvexia-cli swarm: one torrent downloaded and seeded by the real engine
// (disk thread, network thread, peer connections, choker, top-up), with the
// peers given on the command line. For scripts, tests and benchmarks until
// the full client runs headless; every peer is added through the engine's
// "Add Peer" operation.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "config/setting_check.h"
#include "config/settings.h"
#include "engine/metainfo.h"
#include "foundation/paths.h"
#include "foundation/text_encoding.h"
#include "main/cli.h"
#include "net/ipv4.h"
#include "platform/file_io.h"
#include "platform/random_seed.h"
#include "platform/signals.h"
#include "session/session.h"

namespace cx::cli {
namespace {

// Downloads and seeds one torrent through a full Session for a command-line run. parse fills these
// arguments: exactly two positionals, the torrent file and the data folder, plus options for port,
// bind address, peers, seed time (default 0), timeout (default 600 seconds), state folder, peer
// logging and --set KEY=VALUE settings. run_swarm loads the torrent, applies the settings, starts
// the session, adds the torrent forced, and then polls the session's updates every 200 ms.
// Progress goes to standard output; log and tracker lines go to standard error. It returns 1 on a
// load, listen or torrent error, 3 when the timeout passes before completion, and 0 after the seed
// time or a stop signal.
struct SwarmArgs {
  std::string_view torrent, data_dir;
  int port = 0;
  uint32_t bind_ip = 0;
  std::vector<std::pair<uint32_t, uint16_t>> peers;
  int64_t seed_time = 0;
  int64_t timeout = 600;
  std::string_view state_dir;
  bool log_peers = false;
  std::vector<std::pair<std::string_view, std::string_view>> settings;  // --set KEY=VALUE
};

int usage() { return bad_usage("swarm"); }

// Parses the whole string as base 10: "80" gives true, while "" and "80x" give false, since
// strtoll must stop at the terminating NUL.
bool parse_number(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const std::string text(s);
  out = std::strtoll(text.c_str(), &end, 10);
  return end != nullptr && *end == '\0';
}

std::optional<SwarmArgs> parse(std::span<const std::string_view> args) {
  SwarmArgs a;
  std::vector<std::string_view> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view k = args[i];
    const bool has_value = i + 1 < args.size();
    int64_t n = 0;
    if (k == "--log") {
      a.log_peers = true;
    } else if (k == "--state-dir" && has_value) {
      a.state_dir = args[++i];
    } else if (k == "--set" && has_value) {
      // Splits at the first '=', so the value may itself hold '='; a pair without one is bad
      // usage.
      const std::string_view kv = args[++i];
      const size_t eq = kv.find('=');
      if (eq == std::string_view::npos) return std::nullopt;
      a.settings.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (k == "--port" && has_value && parse_number(args[++i], n) && n >= 0 && n <= 65535) {
      a.port = static_cast<int>(n);
    } else if (k == "--bind" && has_value) {
      auto ip = parse_ipv4(args[++i]);
      if (!ip) return std::nullopt;
      a.bind_ip = *ip;
    } else if (k == "--peer" && has_value) {
      const std::string_view v = args[++i];
      const size_t colon = v.rfind(':');
      if (colon == std::string_view::npos) return std::nullopt;
      auto ip = parse_ipv4(v.substr(0, colon));
      if (!ip || !parse_number(v.substr(colon + 1), n) || n <= 0 || n > 65535) return std::nullopt;
      a.peers.emplace_back(*ip, static_cast<uint16_t>(n));
    } else if (k == "--seed-time" && has_value && parse_number(args[++i], n)) {
      a.seed_time = n;
    } else if (k == "--timeout" && has_value && parse_number(args[++i], n) && n > 0) {
      a.timeout = n;
    } else if (!k.starts_with("--")) {
      positional.push_back(k);
    } else {
      return std::nullopt;
    }
  }
  if (positional.size() != 2) return std::nullopt;
  a.torrent = positional[0];
  a.data_dir = positional[1];
  return a;
}

}  // namespace

int run_swarm(std::span<const std::string_view> all_args) {
  const std::optional<SwarmArgs> args = parse(all_args);
  if (!args) return usage();
  const std::u16string torrent_path = decode_multibyte(kCodePageUtf8, args->torrent);
  Metainfo meta;
  if (MetainfoError e = load_torrent_file(torrent_path, meta); e != MetainfoError::kOk) {
    std::fprintf(stderr, "Unable to load \"%s\"! (%s)\n", wide_to_utf8(path_file_name(torrent_path)).c_str(),
                 metainfo_error_text(e));
    return 1;
  }
  // Line-buffered, so each status line reaches a pipe as soon as it is printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  seed_random();  // two instances must not share a peer id
  install_stop_signals();
  raise_open_file_limit();

  Settings settings;
  // Each --set pair goes through set_setting_checked; the first rejected one prints its reason and
  // ends the run before any session exists.
  for (auto [key, value] : args->settings) {
    if (const auto why = set_setting_checked(settings, key, decode_multibyte(kCodePageUtf8, value))) {
      std::fprintf(stderr, "corvexia-cli swarm: %s\n", why->c_str());
      return kBadUsage;
    }
  }
  Session session(settings, decode_multibyte(kCodePageUtf8, args->state_dir));
  if (int e = session.start(args->port, args->bind_ip); e != 0) {
    std::fprintf(stderr, "error: cannot listen on port %u (%d)\n", args->port, e);
    return 1;
  }
  if (args->log_peers) session.post(cmd::LogPeerTraffic{true});
  // Prints the port the session reports it is listening on.
  std::printf("listening %u\n", session.listen_port());
  cmd::AddTorrent add;
  add.metainfo = std::move(meta);
  add.save_parent = decode_multibyte(kCodePageUtf8, args->data_dir);
  add.start = AddStart::kForced;
  // The returned id picks this torrent's rows out of each update in take.
  const TorrentId id = session.call(std::move(add)).id;

  // The latest row, from the session's updates; their log lines go to
  // standard error as they come.
  TorrentRow row;
  bool have_row = false;
  // take drains one update. Its messages go to standard error, and of its rows only the last one
  // for this torrent is kept; have_row is set once any such row has arrived.
  const auto take = [&] {
    SessionUpdate u = session.take_update();
    for (const SessionMessage& m : u.messages) std::fprintf(stderr, "%s\n", wide_to_utf8(m.text).c_str());
    for (TorrentRow& r : u.rows) {
      if (r.id == id) {
        row = std::move(r);
        have_row = true;
      }
    }
  };
  const auto started = std::chrono::steady_clock::now();
  auto last_print = started;
  std::optional<std::chrono::steady_clock::time_point> completed_at;
  bool peers_added = false;
  std::vector<std::u16string> tracker_status;
  int status = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto now = std::chrono::steady_clock::now();
    take();
    // Until the first row arrives, nothing else is checked: neither the timeout nor a stop
    // request.
    if (!have_row) continue;
    const bool running = row.state == TorrentState::kDownloading || row.state == TorrentState::kSeeding;
    // Peers are posted once, the first time the torrent is downloading or seeding, so none are
    // added while it is still checking.
    if (!peers_added && running) {
      for (auto [ip, port] : args->peers) session.post(cmd::AddPeer{id, ip, port});
      peers_added = true;
    }
    // A row flagged complete while its check is still running does not count as completion.
    const bool complete = row.complete && row.state != TorrentState::kChecking;
    const bool failed = row.state == TorrentState::kError;
    const bool just_completed = complete && !completed_at;
    if (just_completed) {
      completed_at = now;
      std::printf("complete\n");
    }
    // A download that ends within the first second still gets its line.
    if (now - last_print >= std::chrono::seconds(1) || just_completed) {
      last_print = now;
      std::printf("progress %u/%u pieces down %u up %u peers %u\n", row.have_pieces, row.piece_count,
                  row.download_rate, row.upload_rate, row.peers_connected);
    }
    // Tracker lines are printed only when the list of tier statuses changes, with one line per
    // tier.
    if (row.tracker_status != tracker_status) {
      tracker_status = row.tracker_status;
      for (size_t i = 0; i < tracker_status.size(); ++i) {
        std::fprintf(stderr, "tracker tier %zu: %s\n", i, wide_to_utf8(tracker_status[i]).c_str());
      }
    }
    if (failed) {
      status = 1;
      break;
    }
    if (stop_requested()) break;
    // With seed_time 0, the run ends on the first poll after completion.
    if (completed_at && args->seed_time >= 0 && now - *completed_at >= std::chrono::seconds(args->seed_time)) break;
    // The timeout applies only before completion, and gives status 3.
    if (!completed_at && now - started >= std::chrono::seconds(args->timeout)) {
      status = 3;
      break;
    }
  }
  // After stop, one last update is taken so the printed totals come from the torrent's final row.
  session.stop();
  take();
  std::printf("uploaded %llu downloaded %llu\n", static_cast<unsigned long long>(row.uploaded),
              static_cast<unsigned long long>(row.downloaded));
  return status;
}

}  // namespace cx::cli
