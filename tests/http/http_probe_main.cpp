// A small driver for the interop tests and the download benchmark: runs one
// HTTP request, or a tracker announce or scrape, on a real network loop
// and prints what came back as "key=value" lines.
//
//   http_probe get URL [--proxy TYPE HOST PORT] [--out FILE] [--dump FILE] [--max-body N]
//   http_probe announce URL INFOHASH_HEX PORT
//   http_probe scrape URL INFOHASH_HEX...
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_lock.h"
#include "http/http_request.h"
#include "http/tracker_tier.h"
#include "net/network_loop.h"
#include "platform/clock.h"

namespace {

using namespace cx;

// Keeps ASCII units and turns every other unit into ?, which is enough for printing error and
// status text.
std::string narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

std::optional<Hash20> parse_hex_hash(std::string_view hex) {
  // Anything other than exactly 40 characters is rejected before parsing; each pair of characters
  // then becomes one byte, in order.
  if (hex.size() != 40) return std::nullopt;
  Hash20 h{};
  for (size_t i = 0; i < 20; ++i) h[i] = static_cast<uint8_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return h;
}

class ProbeTorrent final : public TrackerTorrent {
 public:
  // The peer id is twenty C bytes, so every run announces with the same id.
  ProbeTorrent(Hash20 hash, uint16_t port) : hash_(hash), port_(port) { id_.fill('C'); }
  const Hash20& info_hash() const override { return hash_; }
  const Hash20& peer_id() const override { return id_; }
  uint32_t key() const override { return 0xC0FFEE; }
  uint16_t announce_port() const override { return port_; }
  // Fixed transfer figures, so the probe reports the same numbers on every announce.
  TrackerTransfer transfer() const override { return {0, 0, 1 << 20, false}; }
  bool running() const override { return true; }
  bool managed() const override { return true; }
  // Keeps the hub's event bits between calls, starting at 0, and returns whatever set_event_state
  // last stored.
  uint32_t event_state() const override { return events_; }
  void set_event_state(uint32_t bits) override { events_ = bits; }
  size_t peer_record_count() const override { return peers.size(); }
  // Each peer is recorded as address:port, or host name:port when the mention carries no address,
  // and printed later as a peer= line.
  void add_peer(const PeerMention& m) override {
    peers.push_back((m.address.empty() ? std::string(m.host_name) : m.address.to_string()) + ":" +
                    std::to_string(m.port));
  }
  std::vector<std::string> peers;

 private:
  Hash20 hash_, id_;
  uint16_t port_;
  uint32_t events_ = 0;
};

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // ru_maxrss is the process's peak resident set size as getrusage reports it.
  return u.ru_maxrss;
}

int run_get(NetworkLoop& loop, int argc, char** argv) {
  std::string url = argv[2];
  HttpOptions options;
  options.deadline_seconds = 600;
  std::string dump;
  NetConfig config = loop.net_config();
  config.low_cpu = false;
  // Options are matched in any order; one that is unknown or lacks enough values after it is
  // skipped without an error.
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--proxy" && i + 3 < argc) {
      // TYPE is read as the numeric value of ProxyType, and atoi gives 0 for text that is not
      // numeric.
      config.proxy_type = static_cast<ProxyType>(std::atoi(argv[i + 1]));
      config.proxy_host = argv[i + 2];
      config.proxy_port = static_cast<uint16_t>(std::atoi(argv[i + 3]));
      i += 3;
    } else if (a == "--out" && i + 1 < argc) {
      std::string p = argv[++i];
      // The path is widened byte by byte, so only ASCII paths keep their meaning.
      options.file_path = std::u16string(p.begin(), p.end());
    } else if (a == "--dump" && i + 1 < argc) {
      dump = argv[++i];
    } else if (a == "--max-body" && i + 1 < argc) {
      options.max_body = std::strtoull(argv[++i], nullptr, 10);
    }
  }
  loop.set_net_config(config);
  std::optional<HttpResult> result;
  const auto start = std::chrono::steady_clock::now();
  http_get(loop, url, [&](const HttpResult& r) { result = r; }, options);
  while (!result) loop.run_pass(NetworkLoop::kWaitMs);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("error=%s\nstatus=%d\nlength=%zu\nseconds=%.3f\npeak_rss_kib=%ld\n", narrow(result->error).c_str(),
              result->status, result->body ? result->body->size() : 0, seconds, peak_rss_kib());
  // The raw body is written unchanged in binary mode, separately from the summary on stdout.
  if (!dump.empty() && result->body) std::ofstream(dump, std::ios::binary) << *result->body;
  // Exit code 0 means the error string is empty; 1 means any failure.
  return result->error.empty() ? 0 : 1;
}

int run_tracker(NetworkLoop& loop, Clock& clock, bool announce, int argc, char** argv) {
  // Each request and its outcome go to stderr, for whoever reads a failure.
  TrackerHub::Fetch http = TrackerHub::http_fetch(loop).fetch;
  // The hub gets a fetch function that forwards to the loop's HTTP fetch. It logs the URL, status,
  // error and body size before passing the result on.
  TrackerHub hub(clock, nullptr, [&http](const std::string& url, HttpDone done) {
    // done is moved into the completion so it can still be called when the response arrives later.
    http(url, [url, done = std::move(done)](const HttpResult& r) {
      std::fprintf(stderr, "GET %s -> %d %s (%zu bytes)\n", url.c_str(), r.status, narrow(r.error).c_str(),
                   r.body ? r.body->size() : 0);
      done(r);
    });
  });
  hub.set_settings(TrackerSettings{u"", true, true, false});
  const std::string url = argv[2];
  const std::u16string wurl(url.begin(), url.end());
  std::vector<std::unique_ptr<ProbeTorrent>> torrents;
  std::vector<std::unique_ptr<HttpTrackerSet>> sets;
  const int first_hash = 3;
  // An announce takes only the single hash in argv[3], with argv[4] as the port. A scrape treats
  // every argument from argv[3] on as a hash, each with its own torrent and tracker set on the
  // same URL.
  const int last_hash = announce ? 4 : argc;
  for (int i = first_hash; i < last_hash; ++i) {
    std::optional<Hash20> h = parse_hex_hash(argv[i]);
    // A malformed hash ends the run with exit code 2.
    if (!h) return 2;
    // Port 6881 is used for scrapes and for an announce without a port argument.
    const uint16_t port = announce && argc > 4 ? static_cast<uint16_t>(std::atoi(argv[4])) : 6881;
    torrents.push_back(std::make_unique<ProbeTorrent>(*h, port));
    sets.push_back(std::make_unique<HttpTrackerSet>(hub, *torrents.back(), TrackerTiers{{wurl}}));
  }
  // A run counts as busy while any tier has a request in flight or is in the scraping state.
  auto busy = [&] {
    for (auto& s : sets) {
      for (auto& t : s->tiers()) {
        if (t->in_flight || (t->scrape_flags & kScrapeStateMask) == kScraping) return true;
      }
    }
    return false;
  };
  if (announce) {
    // The announce is driven through second_tick(true) on the single set, while a scrape calls
    // scrape(0) on every set.
    sets[0]->second_tick(true);
  } else {
    for (auto& s : sets) s->scrape(0);
  }
  // Waiting stops when no tier is busy or after 30 seconds, whichever comes first; a run that
  // times out still prints what it has.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (busy() && std::chrono::steady_clock::now() < deadline) loop.run_pass(NetworkLoop::kWaitMs);
  std::printf("requests=%zu\n", hub.requests_sent());
  for (size_t i = 0; i < sets.size(); ++i) {
    // Each set was built with one tier from the single URL, so tier 0 holds all of its results.
    const TrackerTier& t = *sets[i]->tiers()[0];
    std::printf("tier=%zu status=%s seeds=%u leechers=%u scrape=%s interval=%d\n", i, narrow(t.status).c_str(),
                t.seeds, t.leechers, narrow(t.scrape_text()).c_str(), t.interval);
    for (const std::string& p : torrents[i]->peers) std::printf("peer=%s\n", p.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Every command needs at least a command word and a URL.
  if (argc < 3) {
    std::fprintf(stderr, "usage: http_probe get|announce|scrape URL ...\n");
    return 2;
  }
  EngineLock lock;
  Clock& clock = system_clock();
  NetworkLoop loop(lock, clock);
  // A nonzero startup result ends the run with exit code 3, distinct from the usage code 2.
  if (loop.startup() != 0) return 3;
  NetConfig config = loop.net_config();
  // low_cpu is turned off for every command; run_get then applies its own copy of the config with
  // any proxy options.
  config.low_cpu = false;
  loop.set_net_config(config);
  const std::string cmd = argv[1];
  if (cmd == "get") return run_get(loop, argc, argv);
  if (cmd == "announce" || cmd == "scrape") return run_tracker(loop, clock, cmd == "announce", argc, argv);
  return 2;
}
