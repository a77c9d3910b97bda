/*
 * Sends a torrent's announces and scrapes to its trackers, tier by tier. TrackerHub holds the
 * shared parts: clock, resolver, HTTP fetch, optional UDP client, the list of live sets and the
 * cached lookup of the tracker_ip setting. Each torrent owns one HttpTrackerSet, whose tiers each
 * hold a list of URLs. second_tick drives everything: while running it announces the current tier
 * when due and moves round-robin; while stopped it sends stopped announces and may scrape.
 * Callbacks capture the tier's shared_ptr. The set clears each tier's `owner` when it goes or
 * drops the tier, so a late reply finds no owner and is ignored.
 */
#include "http/tracker_tier.h"

#include <algorithm>

#include "config/settings.h"
#include "config/string_table.h"
#include "engine/peer_records_upkeep.h"
#include "foundation/text_encoding.h"
#include "http/http_url.h"
#include "net/ipv4.h"
#include "net/network_loop.h"
#include "net/resolver_interface.h"

namespace cx {
namespace {

// The string table's numbers of the texts shown from here.
constexpr size_t kStrScrapeUnsupported = 235, kStrScrapeOk = 236, kStrScraping = 237, kStrInvalidUrl = 270;

}  // namespace

std::u16string_view TrackerTier::scrape_text() const {
  // Only the state bits decide. With neither scraping nor unsupported set, the ok text shows only
  // when a count is non-zero.
  switch (scrape_flags & kScrapeStateMask) {
    case kScraping: return text(kStrScraping);
    case kScrapeUnsupported: return text(kStrScrapeUnsupported);
    default: return seeds != 0 || leechers != 0 ? text(kStrScrapeOk) : std::u16string_view(u"");
  }
}

TrackerSettings TrackerSettings::from(const Settings& s) {
  TrackerSettings t;
  t.tracker_ip = s.get_text(SettingId::kTrackerIp);
  t.enable_scrape = s.get_bool(SettingId::kEnableScrape);
  t.multiscrape = s.get_bool(SettingId::kBtMultiscrape);
  t.scrape_stopped = s.get_bool(SettingId::kBtScrapeStopped);
  return t;
}

// ---- TrackerHub ----

TrackerHub::TrackerHub(Clock& clock, HostResolver* resolver, Fetch fetch)
    : clock_(clock), resolver_(resolver), fetch_(std::move(fetch)) {}

TrackerHub::TrackerHub(Clock& clock, HostResolver* resolver, Links links)
    : TrackerHub(clock, resolver, std::move(links.fetch)) {
  // Without a network loop `udp_` stays null, and every UDP request then fails at once inside
  // udp_announce or udp_scrape.
  if (links.net != nullptr) udp_ = UdpTrackerClient::on_loop(*links.net, clock, resolver);
}

TrackerHub::~TrackerHub() {
  // The resolver callback captures `this`, so a lookup still running under this tag is cancelled.
  if (resolver_ != nullptr && ip_lookup_running_) resolver_->cancel_host(this);
}

TrackerHub::Links TrackerHub::loop_links(NetworkLoop& net) {
  Links links;
  // The lambda holds `net` by reference, so the loop must outlive every call to this fetch. Bodies
  // are capped at kHttpTrackerBodyCap.
  links.fetch = [&net](const std::string& url, HttpDone done) {
    HttpOptions o;
    o.max_body = kHttpTrackerBodyCap;
    http_get(net, url, std::move(done), std::move(o));
  };
  links.net = &net;
  return links;
}

void TrackerHub::udp_announce(std::u16string_view url, const AnnounceParams& p, size_t max_peers,
                              UdpTrackerClient::AnnounceDone done) {
  // The request is counted even without a UDP client. In that case `done` runs synchronously,
  // before this returns, with the invalid-URL text.
  ++requests_sent_;
  if (udp_ == nullptr) {
    UdpAnnounceResult r;
    r.error = text(kStrInvalidUrl);
    done(r);
    return;
  }
  udp_->announce(url, p, max_peers, std::move(done));
}

void TrackerHub::udp_scrape(std::u16string_view url, std::vector<Hash20> hashes, UdpTrackerClient::ScrapeDone done) {
  ++requests_sent_;
  if (udp_ == nullptr) {
    // A default result has `answered` false, which take_scrape_reply treats as no reply.
    done(UdpScrapeResult());
    return;
  }
  udp_->scrape(url, std::move(hashes), std::move(done));
}

void TrackerHub::remove(HttpTrackerSet* s) { std::erase(sets_, s); }

// There are three outcomes. An empty string means no ip parameter is sent. nullopt means a lookup
// is running or has just started, so the caller waits. Otherwise the result is a dotted address.
std::optional<std::string> TrackerHub::ip_part() {
  if (settings_.tracker_ip.empty()) return std::string();
  const std::string name = wide_to_utf8(settings_.tracker_ip);
  if (std::optional<uint32_t> ip = parse_ipv4(name)) return format_ipv4(*ip);
  // Whatever goes into the URL must not break the request line.
  if (!http_url_bytes_ok(name) || resolver_ == nullptr) return std::string();
  if (ip_lookup_running_) return std::nullopt;
  const int64_t t = now();
  // A new lookup starts when the name has changed, when none has run yet (`ip_lookup_at_` is 0),
  // or when kTrackerIpLookupSeconds have passed. Otherwise the cached result is used.
  if (ip_looked_up_name_ != settings_.tracker_ip || ip_lookup_at_ == 0 || t - ip_lookup_at_ >= kTrackerIpLookupSeconds) {
    ip_looked_up_name_ = settings_.tracker_ip;
    ip_lookup_at_ = t;
    ip_lookup_running_ = true;
    resolver_->resolve_host(name, this, [this](int error, uint32_t address) {
      ip_lookup_running_ = false;
      // A failed lookup stores 0, which gives an empty ip part until the next lookup.
      ip_address_ = error == 0 ? address : 0;
    });
    return std::nullopt;
  }
  return ip_address_ != 0 ? format_ipv4(ip_address_) : std::string();
}

// ---- HttpTrackerSet ----

HttpTrackerSet::HttpTrackerSet(TrackerHub& hub, TrackerTorrent& torrent, const TrackerTiers& tiers)
    : hub_(hub), torrent_(torrent) {
  // Empty URL lists are skipped, so `position` is the index in tiers_, not in `tiers`.
  for (const auto& urls : tiers) {
    if (urls.empty()) continue;
    auto t = std::make_shared<TrackerTier>();
    t->urls = urls;
    t->owner = this;
    t->position = tiers_.size();
    tiers_.push_back(std::move(t));
  }
  // The hub's list is what lets other sets' scrapes batch this torrent; the destructor takes it
  // out again.
  hub_.add(this);
}

void HttpTrackerSet::set_urls(const TrackerTiers& tiers) {
  size_t n = 0;
  for (const auto& urls : tiers) {
    if (urls.empty()) continue;
    // Tier objects are reused in order, and new ones are made only for extra non-empty lists, so
    // replies in flight keep their tier.
    if (n == tiers_.size()) {
      auto t = std::make_shared<TrackerTier>();
      t->owner = this;
      t->position = n;
      tiers_.push_back(std::move(t));
    }
    TrackerTier& t = *tiers_[n++];
    if (t.in_flight) {
      // The URL that was asked is looked up in the new list, so the rotate after the reply moves
      // the right one. If it was asked B and the new list is [C,B], request_index becomes 1. A URL
      // no longer listed gives urls.size(), and the rotate is skipped.
      const std::u16string asked = t.request_index < t.urls.size() ? t.urls[t.request_index] : std::u16string();
      const auto it = std::find(urls.begin(), urls.end(), asked);
      t.request_index = static_cast<size_t>(it - urls.begin());  // urls.size(): gone, nothing moves
    }
    t.urls = urls;
    t.current = 0;
  }
  // Tiers the list no longer has: a reply still on its way finds no owner.
  for (size_t i = n; i < tiers_.size(); ++i) tiers_[i]->owner = nullptr;
  tiers_.resize(n);
}

HttpTrackerSet::~HttpTrackerSet() {
  hub_.remove(this);
  for (auto& t : tiers_) t->owner = nullptr;
}

void HttpTrackerSet::begin_running() {
  const TrackerTransfer x = torrent_.transfer();
  // These bases make the uploaded and downloaded figures sent to trackers count from this run
  // only.
  uploaded_base_ = x.uploaded_total;
  downloaded_base_ = x.downloaded_total;
}

TrackerEvent HttpTrackerSet::due_event() const {
  // Not running means stopped. "completed" is due once every piece is present and it has not been
  // sent yet. Otherwise "started" is due until it has been acknowledged.
  if (!torrent_.running()) return TrackerEvent::kStopped;
  const uint32_t state = torrent_.event_state();
  if (!torrent_.transfer().all_pieces_present || (state & kTrackerCompletedSent)) {
    return (state & kTrackerStartedAcked) ? TrackerEvent::kNone : TrackerEvent::kStarted;
  }
  return TrackerEvent::kCompleted;
}

bool HttpTrackerSet::announce_due(const TrackerTier& t) const {
  const TrackerEvent due = due_event();
  // An announce is due when a non-empty event differs from the last one sent, after a stopped
  // announce, when the tier has never announced, or when its interval has run out. A torrent that
  // runs again after stopping is therefore due at once.
  return (due != TrackerEvent::kNone && due != t.last_event) || t.last_event == TrackerEvent::kStopped ||
         t.last_announce == 0 || hub_.now() - t.last_announce >= t.interval;
}

void HttpTrackerSet::announce_current_if_due() {
  TrackerTier& t = *tiers_[current_tier_];
  // The announce waits while a request is in flight, while the tracker_ip lookup runs, or while
  // the port-mapping thread is busy.
  if (!t.in_flight && !hub_.ip_lookup_running() && !torrent_.announce_blocked() && announce_due(t)) {
    announce(current_tier_, due_event());
  }
}

void HttpTrackerSet::announce_at_start() {
  if (tiers_.empty() || !torrent_.running()) return;
  // set_urls may have shrunk tiers_, so the index is wrapped first.
  current_tier_ %= tiers_.size();
  announce_current_if_due();
}

void HttpTrackerSet::second_tick(bool running) {
  if (tiers_.empty()) return;
  current_tier_ %= tiers_.size();
  TrackerTier& t = *tiers_[current_tier_];
  if (running) {
    announce_current_if_due();
    // One tier is handled each second, in turn: with three tiers, each is looked at every third
    // second.
    current_tier_ = (current_tier_ + 1) % tiers_.size();
    return;
  }
  // Each stopped tick tries a stopped announce on every idle tier that has not yet sent one.
  tell_stopped();
  const int64_t interval = hub_.settings().scrape_interval();
  // A stopped torrent scrapes only when it is managed or the setting allows it, and never with an
  // interval of 0. The tier moves on only in that case.
  if ((torrent_.managed() || hub_.settings().scrape_stopped) && interval != 0) {
    if (hub_.now() - t.last_scrape >= interval) scrape(current_tier_);
    current_tier_ = (current_tier_ + 1) % tiers_.size();
  }
}

void HttpTrackerSet::tell_stopped() {
  for (size_t i = 0; i < tiers_.size(); ++i) {
    if (tiers_[i]->last_event != TrackerEvent::kStopped && !tiers_[i]->in_flight) announce(i, TrackerEvent::kStopped);
  }
}

bool HttpTrackerSet::all_stopped() const {
  return std::all_of(tiers_.begin(), tiers_.end(), [](const std::shared_ptr<TrackerTier>& t) {
    return t->last_event == TrackerEvent::kStopped && !t->in_flight;
  });
}

void HttpTrackerSet::update_now(bool also_scrape) {
  for (auto& t : tiers_) {
    // A zero `last_announce` makes announce_due true at the next check.
    t->last_announce = 0;
    if (also_scrape) t->last_scrape = 0;
  }
}

void HttpTrackerSet::announce(size_t index, TrackerEvent event) {
  const std::shared_ptr<TrackerTier>& tier = tiers_.at(index);
  TrackerTier& t = *tier;
  // A tier has at most one request in flight at a time.
  if (t.in_flight) return;
  AnnounceParams p;
  if (event != TrackerEvent::kStopped) {
    std::optional<std::string> ip = hub_.ip_part();
    // A stopped announce never waits for the lookup and carries no ip.
    if (!ip) return;  // a lookup of the tracker_ip name runs; the tick comes back
    p.ip = std::move(*ip);
  }
  const TrackerTransfer x = torrent_.transfer();
  p.info_hash = torrent_.info_hash();
  p.peer_id = torrent_.peer_id();
  p.port = torrent_.announce_port();
  // The min keeps a total below its base from wrapping around: with base 500 and total 300 the
  // figure sent is 0.
  p.uploaded = static_cast<int64_t>(x.uploaded_total - std::min(x.uploaded_total, uploaded_base_));
  p.downloaded = static_cast<int64_t>(x.downloaded_total - std::min(x.downloaded_total, downloaded_base_));
  // Every byte is here but the last piece is not verified yet: not done.
  p.left = x.bytes_left == 0 && !x.all_pieces_present ? 16384 : static_cast<int64_t>(x.bytes_left);
  p.key = torrent_.key();
  p.numwant = event == TrackerEvent::kStopped ? 0 : torrent_.numwant();
  p.event = event;

  // The event and time are recorded when the request is sent, and `request_index` keeps which URL
  // was asked, since `current` can change before the reply.
  t.last_event = event;
  t.request_index = t.current;
  t.last_announce = hub_.now();
  t.in_flight = true;
  if (is_udp_tracker_url(t.current_url())) {
    // Both callbacks capture the tier, not the set, so they are safe after the set is destroyed.
    // `in_flight` is cleared in every case.
    hub_.udp_announce(t.current_url(), p, max_reply_peers(event), [tier](const UdpAnnounceResult& r) {
      tier->in_flight = false;
      if (tier->owner != nullptr) tier->owner->on_udp_announce_reply(tier, r);
    });
    return;
  }
  hub_.fetch(announce_url(t.current_url(), p), [tier](const HttpResult& r) {
    tier->in_flight = false;
    if (tier->owner != nullptr) tier->owner->on_announce_reply(tier, r);
  });
}

void HttpTrackerSet::set_status(TrackerTier& t, std::u16string text) {
  t.status = std::move(text);
  torrent_.tracker_status(t.position, t.status);
}

void HttpTrackerSet::announce_failed(TrackerTier& t, std::u16string text) {
  // The next URL in the tier is tried. After the last one the failure count rises and the list
  // wraps. The wait is 2^clamp(failures,3,9): 8 s for up to three failures, 32 s at five, 512 s at
  // most.
  if (++t.current >= t.urls.size()) {
    ++t.failures;
    t.current = 0;
  }
  t.interval = int32_t{1} << std::clamp<uint32_t>(t.failures, 3, 9);
  set_status(t, std::move(text));
}

void HttpTrackerSet::on_announce_reply(const std::shared_ptr<TrackerTier>& tier, const HttpResult& r) {
  TrackerTier& t = *tier;
  // The tier counts as failed until take_announce_reply sees success.
  t.failed = true;
  t.many_new_peers = false;
  if (!r.error.empty()) {
    announce_failed(t, r.error);
    return;
  }
  const std::string_view body = r.body ? std::string_view(*r.body) : std::string_view();
  // An empty body in answer to a stopped announce is accepted as success.
  if (body.empty() && t.last_event == TrackerEvent::kStopped) {
    t.failed = false;
    return;
  }
  t.interval = kTrackerDefaultInterval;
  AnnounceReply reply = parse_announce_reply(body, torrent_.peer_id(), max_reply_peers(t.last_event));
  if (!reply.bencoded) {
    announce_failed(t, u"Tracker sending invalid data.");
    return;
  }
  take_announce_reply(t, std::move(reply));
}

size_t HttpTrackerSet::max_reply_peers(TrackerEvent event) const {
  // Twice numwant is asked for; a negative numwant gives 0, and a stopped announce takes no peers.
  return event == TrackerEvent::kStopped ? 0 : 2 * static_cast<size_t>(std::max(torrent_.numwant(), 0));
}

void HttpTrackerSet::on_udp_announce_reply(const std::shared_ptr<TrackerTier>& tier, UdpAnnounceResult r) {
  TrackerTier& t = *tier;
  t.failed = true;
  t.many_new_peers = false;
  if (!r.error.empty()) {
    announce_failed(t, std::move(r.error));
    return;
  }
  take_announce_reply(t, std::move(r.reply));
}

void HttpTrackerSet::take_announce_reply(TrackerTier& t, AnnounceReply reply) {
  // Any decoded reply resets the failure count and applies the tracker's interval, even one
  // carrying a failure reason.
  t.failures = 0;
  t.interval = reply.interval;
  const int64_t now = hub_.now();
  if (reply.has_counts) {
    t.seeds = reply.seeds;
    t.leechers = reply.leechers;
    // Counts that come with an announce stand in for a scrape and push the next scrape back.
    t.last_scrape = now;
  }
  // The count is taken before adding, so many_new_peers measures the records this reply actually
  // added; mentions of known peers add none.
  const size_t before = torrent_.peer_record_count();
  for (const TrackerPeer& p : reply.peers) {
    PeerMention m;
    m.address = p.address;
    m.host_name = p.host_name;
    m.port = p.port;
    m.peer_id = p.peer_id;
    torrent_.add_peer(m);
  }
  if (!reply.peers.empty()) torrent_.peers_named();
  if (reply.success) {
    uint32_t state = torrent_.event_state();
    if (t.last_event == TrackerEvent::kStarted) state |= kTrackerStartedAcked;
    // A completed announce that succeeds also implies that "started" was acknowledged.
    if (t.last_event == TrackerEvent::kCompleted) state |= kTrackerStartedAcked | kTrackerCompletedSent;
    torrent_.set_event_state(state);
    set_status(t, u"working");
    t.failed = false;
    const size_t after = torrent_.peer_record_count();
    t.many_new_peers = after >= before + kManyNewPeers;
  } else {
    set_status(t, std::move(reply.status));
  }
  // The URL that answered goes first, the others keep their order.
  if (t.request_index < t.urls.size()) {
    // rotate over [k, k+1) moves URL k to the front: [A,B,C] with k=2 becomes [C,A,B].
    std::rotate(t.urls.begin(), t.urls.begin() + static_cast<ptrdiff_t>(t.request_index),
                t.urls.begin() + static_cast<ptrdiff_t>(t.request_index) + 1);
  }
  t.current = t.request_index = 0;
  // A scrape follows the announce only when scraping is on and the last scrape is at least
  // kScrapeAfterAnnounceSeconds old.
  if (t.last_event != TrackerEvent::kStopped && hub_.settings().scrape_interval() != 0 &&
      now - t.last_scrape >= kScrapeAfterAnnounceSeconds) {
    scrape(t.position);
  }
}

void HttpTrackerSet::scrape(size_t index) {
  const std::shared_ptr<TrackerTier>& tier = tiers_.at(index);
  TrackerTier& t = *tier;
  // Nothing new starts while this tier is scraping or has been marked unsupported.
  if ((t.scrape_flags & kScrapeStateMask) != 0) return;
  const int64_t now = hub_.now();
  t.last_scrape = now;
  // A UDP tracker takes the info-hashes themselves; an HTTP one a URL made
  // from its announce URL, which it may not have.
  const bool udp = is_udp_tracker_url(t.current_url());
  std::optional<std::string> url;
  std::vector<Hash20> hashes;
  if (udp) {
    hashes.push_back(torrent_.info_hash());
  } else {
    url = scrape_url(t.current_url(), torrent_.info_hash());
    // `last_scrape` is already set here, so a tracker with no scrape URL is retried only after the
    // interval.
    if (!url) return;
  }
  std::vector<std::shared_ptr<TrackerTier>> list;
  if (!(t.scrape_flags & kNoMultiScrape) && hub_.settings().multiscrape) {
    const int64_t interval = hub_.settings().scrape_interval();
    for (HttpTrackerSet* other : hub_.sets()) {
      // The +1 keeps a place for this tier's own hash, which is added last.
      if (list.size() + 1 >= kMaxHashesPerScrape) break;
      if (other == this) continue;
      for (const auto& o : other->tiers_) {
        // Another tier joins only if its flags are clear, it has the same URL, and its own scrape
        // falls due within kScrapeAheadSeconds. The break below takes at most one tier from each
        // set.
        if (o->scrape_flags != 0 || o->current_url() != t.current_url() ||
            now - o->last_scrape + kScrapeAheadSeconds < interval) {
          continue;
        }
        o->scrape_flags = kScraping;
        o->last_scrape = now;
        if (udp) {
          hashes.push_back(other->torrent_.info_hash());
        } else {
          *url += scrape_hash_param(other->torrent_.info_hash());
        }
        list.push_back(o);
        break;
      }
    }
  }
  // Bits outside the state mask are kept.
  t.scrape_flags = static_cast<uint8_t>((t.scrape_flags & ~kScrapeStateMask) | kScraping);
  list.push_back(tier);
  TrackerHub* hub = &hub_;
  // The hub outlives every torrent, but not necessarily every reply: ask
  // a tier that still has its torrent for the time.
  auto now_for = [hub](const std::vector<std::shared_ptr<TrackerTier>>& tiers) -> int64_t {
    // When every tier in the batch has lost its owner, 0 is passed as the time.
    const bool any_owner = std::any_of(tiers.begin(), tiers.end(), [](const auto& x) { return x->owner != nullptr; });
    return any_owner ? hub->now() : 0;
  };
  if (udp) {
    hub_.udp_scrape(t.current_url(), std::move(hashes), [list = std::move(list), now_for](const UdpScrapeResult& r) {
      ScrapeReply reply;
      reply.parsed = r.answered;
      reply.file_entries = r.counts.size();
      reply.counts = r.counts;
      // The UDP result becomes a ScrapeReply; a tracker that did not answer gives a null reply.
      take_scrape_reply(list, r.answered ? &reply : nullptr, false, now_for(list));
    });
    return;
  }
  hub_.fetch(*url, [list = std::move(list), now_for](const HttpResult& r) { on_scrape_reply(list, r, now_for(list)); });
}

void HttpTrackerSet::on_scrape_reply(const std::vector<std::shared_ptr<TrackerTier>>& list, const HttpResult& r,
                                     int64_t now) {
  if (!r.error.empty()) {
    // The status code rather than its text, which a language file may translate.
    take_scrape_reply(list, nullptr, r.status == 404, now);
    return;
  }
  if (!r.body) {
    take_scrape_reply(list, nullptr, false, now);
    return;
  }
  const ScrapeReply reply = parse_scrape_reply(*r.body);
  take_scrape_reply(list, &reply, false, now);
}

void HttpTrackerSet::take_scrape_reply(const std::vector<std::shared_ptr<TrackerTier>>& list,
                                       const ScrapeReply* reply, bool unsupported, int64_t now) {
  // Counts are cleared first, so a tier whose hash is missing from the reply shows zero.
  for (const auto& t : list) t->seeds = t->leechers = 0;
  uint8_t flags = unsupported ? kScrapeUnsupported : 0;
  if (reply != nullptr && reply->parsed) {
    // A single entry for a batch means the tracker ignored the extra hashes. Every tier in the
    // batch gets kNoMultiScrape and a zero `last_scrape`, so each one soon scrapes on its own.
    if (reply->file_entries == 1 && list.size() > 1) {
      flags = kNoMultiScrape;
      for (const auto& t : list) t->last_scrape = 0;
    }
    for (const auto& t : list) {
      if (t->owner == nullptr) continue;
      const Hash20& hash = t->owner->torrent_.info_hash();
      for (const ScrapeCounts& c : reply->counts) {
        if (c.info_hash != hash) continue;
        t->seeds = c.seeds;
        t->leechers = c.leechers;
        t->last_scrape = now;
        break;
      }
    }
  }
  // The flags go to every tier, including tiers without an owner; this clears kScraping and, on a
  // normal reply, any earlier kNoMultiScrape.
  for (const auto& t : list) t->scrape_flags = flags;
}

void HttpTrackerSet::more_peers_wanted(int room_left) {
  if (tiers_.empty()) return;
  TrackerTier& t = *tiers_[current_tier_ % tiers_.size()];
  // The facts are: in flight, whether the last reply brought many new peers, and seconds since the
  // last announce. An interval that comes back replaces the tier's and spends the many-new-peers
  // mark.
  const TierHurryFacts facts{t.in_flight, t.many_new_peers, hub_.now() - t.last_announce};
  if (const std::optional<uint32_t> interval = hurried_tier_interval(room_left, true, facts)) {
    t.many_new_peers = false;
    t.interval = static_cast<int32_t>(*interval);
  }
}

// The largest count of any tier is reported, not a sum over the tiers.
std::pair<uint16_t, uint16_t> HttpTrackerSet::scrape_counts() const {
  uint16_t s = 0, l = 0;
  for (const auto& t : tiers_) {
    s = std::max(s, t->seeds);
    l = std::max(l, t->leechers);
  }
  return {s, l};
}

}  // namespace cx
