// The exchange with UDP trackers: each announce or scrape looks up the
// tracker's host, gets a connection id (kept for its minute and shared by
// every request to that tracker), sends its request and waits for the reply,
// sending again after 15, 30, 60 ... seconds. A reply counts only when it
// comes from the address asked and carries the transaction id of the request
// it answers; the id is drawn from the OS random source for every request, so
// that someone who cannot see our traffic cannot answer for the tracker.
//
// A request waits at most kUdpTrackerMaxRetry + 1 periods (15 + 30 + 60 s)
// before it fails as timed out, rather than the protocol's eight doublings
// (over two hours): a tier must get to its next tracker while the torrent
// still wants peers.
//
// Threads: network thread, engine lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/udp_tracker.h"
#include "platform/clock.h"

namespace cx {

class HostResolver;
class NetworkLoop;

inline constexpr uint64_t kUdpTrackerFirstWaitMs = 15'000;
inline constexpr uint32_t kUdpTrackerMaxRetry = 2;
inline constexpr uint64_t kUdpConnectionLifetimeMs = 60'000;
// Trackers whose connection id is remembered at once.
inline constexpr size_t kUdpConnectionCacheCap = 256;
// Requests in flight at once; more fail at once (every torrent's tiers
// together stay far below this).
inline constexpr size_t kUdpTrackerMaxPending = 4096;

struct UdpTrackerUrl {
  std::string host;
  uint16_t port = 0;
};

bool is_udp_tracker_url(std::u16string_view url);
// "udp://host:port" with anything after the port ignored. Nothing when the
// host is empty or holds a byte no host name has, or the port is not 1..65535.
std::optional<UdpTrackerUrl> parse_udp_tracker_url(std::u16string_view url);

struct UdpAnnounceResult {
  std::u16string error;  // not empty: no usable answer (the tier tries its next URL)
  AnnounceReply reply;   // else: the answer (success false with the tracker's message)
};

struct UdpScrapeResult {
  bool answered = false;
  std::vector<ScrapeCounts> counts;  // info-hashes filled in from the request
};

class UdpTrackerClient {
 public:
  // Sends one datagram; 0 or the error (kNetWouldBlock: lost, sent again later).
  using Send = std::function<int(std::string_view datagram, uint32_t ip, uint16_t port)>;
  using AnnounceDone = std::function<void(const UdpAnnounceResult&)>;
  using ScrapeDone = std::function<void(const UdpScrapeResult&)>;

  UdpTrackerClient(Clock& clock, HostResolver* resolver, Send send);
  ~UdpTrackerClient();
  UdpTrackerClient(const UdpTrackerClient&) = delete;
  UdpTrackerClient& operator=(const UdpTrackerClient&) = delete;

  // The client on the loop: one datagram socket for every UDP tracker,
  // opened at the first request, its timer calling tick() every second.
  static std::unique_ptr<UdpTrackerClient> on_loop(NetworkLoop& net, Clock& clock, HostResolver* resolver);

  // `done` runs later (or at once when the URL or the lookup fails), on the
  // network thread; never after this client is destroyed.
  void announce(std::u16string_view url, const AnnounceParams& p, size_t max_peers, AnnounceDone done);
  // At most kUdpMaxScrapeHashes hashes are asked.
  void scrape(std::u16string_view url, std::vector<Hash20> hashes, ScrapeDone done);

  void on_datagram(std::string_view data, uint32_t ip, uint16_t port);
  // Sends again what waited too long and fails what waited longest.
  void tick();

  size_t pending() const { return requests_.size(); }
  size_t known_connections() const { return connections_.size(); }

 private:
  struct Request;
  using Endpoint = std::pair<uint32_t, uint16_t>;
  struct Connection {
    uint64_t id = 0;
    uint64_t received_ms = 0;
  };

  void start(std::unique_ptr<Request> r, std::u16string_view url);
  void resolved(Request* r, int error, uint32_t ip);
  // Sends the connect or the request itself with a fresh transaction id.
  void send_next(Request& r);
  void transmit(Request& r);
  void finish(Request* r, std::u16string error, UdpTrackerReply* reply);
  std::optional<uint64_t> connection_for(const Endpoint& e);
  void remember(const Endpoint& e, uint64_t id);
  uint32_t new_transaction();

  Clock& clock_;
  HostResolver* resolver_;
  Send send_;
  std::vector<std::unique_ptr<Request>> requests_;
  std::map<Endpoint, Connection> connections_;
  uint64_t serial_ = 0;
  std::function<void()> on_destroy_;  // set by on_loop(): lets go of the socket
};

}  // namespace cx
