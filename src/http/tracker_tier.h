// A torrent's trackers: one TrackerTier per tier of its announce list,
// gathered in an HttpTrackerSet (the torrent's TrackerSet), and one
// TrackerHub for the whole engine that sends the requests, holds the
// tracker settings and knows every set, which a multi-scrape needs.
//
// A tier's URLs may be http:// and udp:// alike: both kinds go through the
// same tier rules and end in the same status texts and peer records; only
// the exchange differs (HTTP requests, or the hub's UdpTrackerClient).
//
// A tier is shared: its torrent holds it, and so does every request in
// flight for it, so a reply that arrives after the torrent has gone finds
// the tier (with no owner) and only lets go of it.
//
// Threads: network thread, engine lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_hooks.h"
#include "engine/metainfo.h"
#include "http/http_request.h"
#include "http/tracker_mediator.h"
#include "http/tracker_reply.h"
#include "http/tracker_urls.h"
#include "http/udp_tracker_client.h"
#include "platform/clock.h"

namespace cx {

class HostResolver;
class HttpTrackerSet;
class NetworkLoop;
class Settings;

// Scrape flags: the low two bits are the scrape state.
inline constexpr uint8_t kScrapeIdle = 0;
inline constexpr uint8_t kScraping = 1;
inline constexpr uint8_t kScrapeUnsupported = 2;
inline constexpr uint8_t kScrapeStateMask = 3;
inline constexpr uint8_t kNoMultiScrape = 4;

// Info-hashes one scrape carries at most. A longer URL is refused by common
// tracker and proxy limits, and this is the batch size trackers commonly
// accept for a multi-scrape.
inline constexpr size_t kMaxHashesPerScrape = 64;
// A scrape also takes along torrents whose own scrape is due this soon.
inline constexpr int64_t kScrapeAheadSeconds = 300;
inline constexpr int64_t kScrapeAfterAnnounceSeconds = 300;
// An announce that adds this many peer records counts as a rich swarm.
inline constexpr size_t kManyNewPeers = 25;
inline constexpr int64_t kTrackerIpLookupSeconds = 300;

struct TrackerTier {
  std::vector<std::u16string> urls;
  size_t current = 0;
  size_t request_index = 0;
  int32_t interval = kTrackerDefaultInterval;
  uint32_t failures = 0;
  int64_t last_announce = 0;
  int64_t last_scrape = 0;
  HttpTrackerSet* owner = nullptr;  // none once the torrent is gone
  size_t position = 0;              // index among its torrent's tiers
  std::u16string status;
  bool failed = false;
  TrackerEvent last_event = TrackerEvent::kStopped;
  uint8_t scrape_flags = 0;
  bool in_flight = false;
  bool many_new_peers = false;
  uint16_t seeds = 0, leechers = 0;

  const std::u16string& current_url() const { return urls[current]; }
  // The text the detail view shows for the scrape state.
  std::u16string_view scrape_text() const;
};

struct TrackerSettings {
  std::u16string tracker_ip;  // dotted address or host name sent as "ip"; empty: none
  bool enable_scrape = true;
  bool multiscrape = true;
  bool scrape_stopped = false;

  int64_t scrape_interval() const { return enable_scrape ? 1800 : 0; }
  static TrackerSettings from(const Settings& s);
};

class TrackerHub {
 public:
  // Sends one GET; the completion runs later, on the network thread.
  using Fetch = std::function<void(const std::string& url, HttpDone done)>;

  // What the hub sends through: HTTP requests, and the loop whose socket
  // carries the UDP trackers' datagrams (none: udp:// URLs fail).
  struct Links {
    Fetch fetch;
    NetworkLoop* net = nullptr;
  };

  TrackerHub(Clock& clock, HostResolver* resolver, Fetch fetch);
  TrackerHub(Clock& clock, HostResolver* resolver, Links links);
  ~TrackerHub();
  TrackerHub(const TrackerHub&) = delete;
  TrackerHub& operator=(const TrackerHub&) = delete;

  // Requests through the loop's HTTP client and, for udp:// URLs, its
  // datagram socket.
  static Links loop_links(NetworkLoop& net);
  // The same; the name the start-up code knows.
  static Links http_fetch(NetworkLoop& net) { return loop_links(net); }
  // Tests give a client on their own transport.
  void set_udp_client(std::unique_ptr<UdpTrackerClient> client) { udp_ = std::move(client); }
  UdpTrackerClient* udp_client() const { return udp_.get(); }

  void set_settings(TrackerSettings s) { settings_ = std::move(s); }
  const TrackerSettings& settings() const { return settings_; }
  int64_t now() const { return clock_.unix_seconds(); }
  // Host-name lookups of the tracker_ip setting.
  bool ip_lookup_running() const { return ip_lookup_running_; }
  // The "ip" parameter for a non-stopped announce; nothing while it must
  // wait for a lookup (just started or still running).
  std::optional<std::string> ip_part();

  const std::vector<HttpTrackerSet*>& sets() const { return sets_; }
  size_t requests_sent() const { return requests_sent_; }
  void fetch(const std::string& url, HttpDone done) {
    ++requests_sent_;
    fetch_(url, std::move(done));
  }
  void udp_announce(std::u16string_view url, const AnnounceParams& p, size_t max_peers,
                    UdpTrackerClient::AnnounceDone done);
  void udp_scrape(std::u16string_view url, std::vector<Hash20> hashes, UdpTrackerClient::ScrapeDone done);

 private:
  friend class HttpTrackerSet;
  void add(HttpTrackerSet* s) { sets_.push_back(s); }
  void remove(HttpTrackerSet* s);

  Clock& clock_;
  HostResolver* resolver_;
  Fetch fetch_;
  TrackerSettings settings_;
  std::vector<HttpTrackerSet*> sets_;
  std::unique_ptr<UdpTrackerClient> udp_;
  size_t requests_sent_ = 0;
  bool ip_lookup_running_ = false;
  int64_t ip_lookup_at_ = 0;
  std::u16string ip_looked_up_name_;
  uint32_t ip_address_ = 0;
};

class HttpTrackerSet final : public TrackerSet {
 public:
  HttpTrackerSet(TrackerHub& hub, TrackerTorrent& torrent, const TrackerTiers& tiers);
  ~HttpTrackerSet() override;

  // TrackerSet
  void begin_running() override;
  void announce_at_start() override;
  void second_tick(bool running) override;
  void tell_stopped() override;
  bool all_stopped() const override;
  void update_now(bool also_scrape) override;

  // The tiers take these URLs, tier by tier; new tiers are added. A tier
  // keeps its times, counts and status, starts again at its first URL, and a
  // request in flight still moves the URL it went to when it answers.
  void set_urls(const TrackerTiers& tiers);

  TrackerEvent due_event() const;
  void announce(size_t tier, TrackerEvent event);
  void scrape(size_t tier);
  // The connection top-up found no one to dial: maybe ask the tracker again soon.
  void more_peers_wanted(int room_left) override;

  const std::vector<std::shared_ptr<TrackerTier>>& tiers() const { return tiers_; }
  size_t current_tier() const { return current_tier_; }
  TrackerTorrent& torrent() { return torrent_; }
  // The largest seed and leecher counts any tier reported.
  std::pair<uint16_t, uint16_t> scrape_counts() const override;

 private:
  bool announce_due(const TrackerTier& t) const;
  // Peers a reply to an announce of `event` may add.
  size_t max_reply_peers(TrackerEvent event) const;
  void announce_current_if_due();
  void on_announce_reply(const std::shared_ptr<TrackerTier>& t, const HttpResult& r);
  void on_udp_announce_reply(const std::shared_ptr<TrackerTier>& t, UdpAnnounceResult r);
  // A tracker answered the announce (success or its failure text).
  void take_announce_reply(TrackerTier& t, AnnounceReply reply);
  void announce_failed(TrackerTier& t, std::u16string text);
  void set_status(TrackerTier& t, std::u16string text);
  static void on_scrape_reply(const std::vector<std::shared_ptr<TrackerTier>>& tiers, const HttpResult& r, int64_t now);
  // `reply`: null when nothing readable came back; `unsupported`: the
  // tracker said it has no scrape.
  static void take_scrape_reply(const std::vector<std::shared_ptr<TrackerTier>>& tiers, const ScrapeReply* reply,
                                bool unsupported, int64_t now);

  TrackerHub& hub_;
  TrackerTorrent& torrent_;
  std::vector<std::shared_ptr<TrackerTier>> tiers_;
  size_t current_tier_ = 0;
  uint64_t uploaded_base_ = 0, downloaded_base_ = 0;
};

}  // namespace cx
