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

#include "config/settings.h"
#include "engine/engine_config.h"
#include "engine/metainfo.h"
#include "engine/peer_id.h"
#include "engine/torrent_manager.h"
#include "foundation/paths.h"
#include "foundation/text_encoding.h"
#include "main/cli.h"
#include "net/ipv4.h"
#include "net/network_loop.h"
#include "peer/peer_engine.h"
#include "peer/peer_swarm.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/random_seed.h"
#include "platform/signals.h"
#include "storage/disk_io.h"

namespace cx::cli {
namespace {

struct SwarmArgs {
  std::string_view torrent, data_dir;
  uint16_t port = 0;
  uint32_t bind_ip = 0;
  std::vector<std::pair<uint32_t, uint16_t>> peers;
  int64_t seed_time = 0;
  int64_t timeout = 600;
  bool log_peers = false;
  std::vector<std::pair<std::string_view, std::string_view>> settings;  // --set KEY=VALUE
};

int usage() {
  std::fputs(
      "usage: corvexia-cli swarm FILE.torrent DATA_DIR [--port N] [--bind IP] [--peer IP:PORT]...\n"
      "                          [--seed-time S] [--timeout S] [--set KEY=VALUE]... [--log]\n",
      stderr);
  return 1;
}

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
    } else if (k == "--set" && has_value) {
      const std::string_view kv = args[++i];
      const size_t eq = kv.find('=');
      if (eq == std::string_view::npos) return std::nullopt;
      a.settings.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (k == "--port" && has_value && parse_number(args[++i], n) && n >= 0 && n <= 65535) {
      a.port = static_cast<uint16_t>(n);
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

class StderrHooks : public EngineHooks {
 public:
  void log(std::u16string_view line) override { std::fprintf(stderr, "%s\n", wide_to_utf8(line).c_str()); }
  void torrent_error(const Torrent&, std::u16string_view message) override {
    std::fprintf(stderr, "error: %s\n", wide_to_utf8(message).c_str());
  }
};

// The engine tick: the torrents, then the connection top-up.
class Ticker : public EngineTicker {
 public:
  Ticker(TorrentManager& manager, PeerEngine& peers) : manager_(manager), peers_(peers) {}
  void tick(uint32_t elapsed_ms, bool second) override {
    manager_.tick(elapsed_ms, second);
    if (second) peers_.second();
  }

 private:
  TorrentManager& manager_;
  PeerEngine& peers_;
};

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
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  seed_random();  // two instances must not share a peer id
  install_stop_signals();
  raise_open_file_limit();

  Settings settings;
  for (auto [key, value] : args->settings) {
    if (!settings_set_text(settings, key, decode_multibyte(kCodePageUtf8, value))) {
      std::fprintf(stderr, "error: cannot set %.*s\n", static_cast<int>(key.size()), key.data());
      return 1;
    }
  }
  const EngineConfig config = engine_config_from(settings);
  DiskIo disk{config.disk};
  EngineLock lock;
  StderrHooks hooks;
  TorrentManager manager(lock, disk, system_clock(), hooks, config.torrent);
  NetworkLoop net(lock, system_clock());
  net.set_net_config(net_config_from(settings));
  disk.set_completion_signal([&net] { net.wake(); });
  disk.start();
  if (int e = net.startup(); e != 0) {
    std::fprintf(stderr, "error: network start-up failed (%d)\n", e);
    return 1;
  }
  PeerEngine peers(net, manager, disk, make_own_identity().peer_id, peer_config_from(settings));
  if (args->log_peers) {
    peers.log_mask = 0xFFFFFFFF;
    peers.log_sink = [](std::u16string_view line) { std::fprintf(stderr, "%s\n", wide_to_utf8(line).c_str()); };
  }
  Ticker ticker(manager, peers);
  net.set_engine_ticker(&ticker);

  Torrent* t = nullptr;
  {
    std::lock_guard<EngineLock> hold(lock);
    if (!peers.listen(args->bind_ip, args->port)) {
      std::fprintf(stderr, "error: cannot listen on port %u (%d)\n", args->port, peers.listen_error());
      return 1;
    }
    std::printf("listening %u\n", peers.listen_port());
    auto owned = std::make_unique<Torrent>(std::move(meta), decode_multibyte(kCodePageUtf8, args->data_dir),
                                           config.torrent, now_unix());
    t = &manager.add(std::move(owned), false);
    peers.attach(*t);
    manager.force_start(*t);
  }
  net.start_thread();

  const auto started = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> completed_at;
  bool peers_added = false;
  int status = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto now = std::chrono::steady_clock::now();
    net.lock_engine();
    if (!peers_added && t->has(state::kRunning)) {
      for (auto [ip, port] : args->peers) peers.add_peer(*t, PeerAddress::from_v4(ip), port);
      peers_added = true;
    }
    const bool complete = t->complete() && !t->has(state::kChecking);
    const bool failed = t->has(state::kError);
    static auto last_print = started;
    if (now - last_print >= std::chrono::seconds(1)) {
      last_print = now;
      std::printf("progress %u/%u pieces down %u up %u peers %zu\n", t->have_count(), t->piece_count(),
                  t->download_rate, t->upload_rate, static_cast<PeerSwarm&>(t->swarm()).connections().size());
    }
    if (complete && !completed_at) {
      completed_at = now;
      std::printf("complete\n");
    }
    net.unlock_engine();
    if (failed) {
      status = 1;
      break;
    }
    if (stop_requested()) break;
    if (completed_at && args->seed_time >= 0 && now - *completed_at >= std::chrono::seconds(args->seed_time)) break;
    if (!completed_at && now - started >= std::chrono::seconds(args->timeout)) {
      status = 3;
      break;
    }
  }
  net.lock_engine();
  peers.set_shutting_down(true);
  manager.stop(*t);
  std::printf("uploaded %llu downloaded %llu\n", static_cast<unsigned long long>(t->uploaded),
              static_cast<unsigned long long>(t->downloaded));
  net.unlock_engine();
  net.stop_thread();
  std::lock_guard<EngineLock> hold(lock);
  manager.remove(*t, false, false);
  return status;
}

}  // namespace cx::cli
