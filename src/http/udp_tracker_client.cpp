/*
 * Runs UDP tracker announces and scrapes. start() parses the URL and resolves the host unless it
 * is a dotted IPv4 address. send_next() then sends either a connect request or, while a connection
 * id for that endpoint is still fresh, the announce or scrape itself. on_datagram() matches
 * replies by transaction id and source endpoint, caches connection ids in connections_ and hands
 * final answers to finish(). tick(), driven by the socket's timer, resends or fails requests whose
 * wait has run out. A request stays in requests_ until finish() removes it, and its completion
 * runs only after that removal.
 */
#include "http/udp_tracker_client.h"

#include <algorithm>

#include "config/error_texts.h"
#include "config/string_table.h"
#include "foundation/random.h"
#include "foundation/text_encoding.h"
#include "foundation/format.h"
#include "http/http_url.h"
#include "net/datagram_socket.h"
#include "net/ipv4.h"
#include "net/network_loop.h"
#include "net/resolver_interface.h"
#include "platform/net_errors.h"
#include "platform/random_seed.h"

namespace cx {

namespace {

// The string table's numbers of the texts shown from here.
constexpr size_t kStrFailure = 10, kStrInvalidUrl = 270;

constexpr std::u16string_view kScheme = u"udp://";
constexpr std::u16string_view kInvalidData = u"Tracker sending invalid data.";

bool starts_udp(std::u16string_view url) {
  if (url.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    char16_t c = url[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

// The one socket every UDP tracker request goes through.
class UdpTrackerSocket final : public DatagramSocket, private DatagramReceiver {
 public:
  // The socket passes itself as its own receiver, so datagrams reach on_datagram() below and from
  // there the client.
  UdpTrackerSocket(NetworkLoop& net, UdpTrackerClient* client)
      : DatagramSocket(net, static_cast<DatagramReceiver*>(this)), client_(client) {}

  // Once detached, on_timer() and on_datagram() stop forwarding to the client, which may already
  // be gone.
  void detach() {
    client_ = nullptr;
    set_receiver(nullptr);
  }

  void on_timer() override {
    if (client_ == nullptr) return;
    // Re-arms the timer before calling tick(), so time-outs keep being checked for as long as a
    // client is attached.
    set_timer(1);
    client_->tick();
  }

 private:
  void on_datagram(std::string_view data, uint32_t ip, uint16_t port) override {
    // Received bytes are counted even when no client is attached any more.
    net().bandwidth().count_unmetered(0, data.size());
    if (client_ != nullptr) client_->on_datagram(data, ip, port);
  }

  UdpTrackerClient* client_;
};

}  // namespace

bool is_udp_tracker_url(std::u16string_view url) { return starts_udp(url); }

std::optional<UdpTrackerUrl> parse_udp_tracker_url(std::u16string_view url) {
  if (!starts_udp(url)) return std::nullopt;
  const std::string rest = wide_to_utf8(url.substr(kScheme.size()));
  // The authority ends at the first '/' or '?'. When neither occurs, both finds give npos and
  // substr takes the rest; e.g. "host:6969/announce" gives "host:6969".
  const size_t end = std::min(rest.find('/'), rest.find('?'));
  const std::string_view authority = std::string_view(rest).substr(0, end);
  // rfind takes the last colon, so the port is whatever follows it. A colon at index 0 means an
  // empty host.
  const size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  UdpTrackerUrl out;
  out.host = std::string(authority.substr(0, colon));
  // A host holding '@', brackets or another colon is refused, which also turns away bracketed
  // addresses and user info.
  if (!http_url_bytes_ok(out.host) || out.host.find_first_of("@[]:") != std::string::npos) return std::nullopt;
  const std::string_view digits = authority.substr(colon + 1);
  // Five digits at most keep the value below 100000, so it cannot overflow before the range check.
  // For example, "65536" parses fully and is refused below, and "0" is refused too.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  uint32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  out.port = static_cast<uint16_t>(port);
  return out;
}

struct UdpTrackerClient::Request {
  uint64_t serial = 0;  // tells a request from a later one at the same address
  bool is_scrape = false;
  AnnounceParams params;
  size_t max_peers = 0;
  std::vector<Hash20> hashes;
  AnnounceDone announce_done;
  ScrapeDone scrape_done;

  UdpTrackerUrl url;
  Endpoint endpoint{0, 0};
  bool resolving = false;
  bool named = false;  // the address came from a lookup
  bool sent = false;
  // Which message the current transaction asked for; the reply parser checks the answer's kind
  // against it.
  UdpTrackerAction asked = UdpTrackerAction::kConnect;
  uint32_t transaction = 0;
  uint32_t retry = 0;  // time-outs so far, over the whole exchange
  // When the current datagram last went out; tick() measures the wait from here.
  uint64_t sent_ms = 0;
  // Kept so that a time-out can resend the very same bytes with the same transaction.
  std::string datagram;
};

UdpTrackerClient::UdpTrackerClient(Clock& clock, HostResolver* resolver, Send send)
    : clock_(clock), resolver_(resolver), send_(std::move(send)) {}

// Cancels the lookups still running so that no resolver callback reaches this client. Completions
// of pending requests are not run.
UdpTrackerClient::~UdpTrackerClient() {
  if (resolver_ != nullptr) {
    for (const auto& r : requests_) {
      if (r->resolving) resolver_->cancel_host(r.get());
    }
  }
  if (on_destroy_) on_destroy_();
}

std::unique_ptr<UdpTrackerClient> UdpTrackerClient::on_loop(NetworkLoop& net, Clock& clock, HostResolver* resolver) {
  auto client = std::make_unique<UdpTrackerClient>(clock, resolver, Send());
  UdpTrackerClient* c = client.get();
  // Owned by the loop's table; registered at the first send, since the loop
  // may not be started when the client is made.
  auto socket = std::make_shared<UdpTrackerSocket*>(nullptr);
  // The shared_ptr lets this lambda and on_destroy_ see the same socket pointer. The loop owns the
  // socket through add(); both lambdas hold only the raw pointer.
  client->send_ = [&net, c, socket](std::string_view datagram, uint32_t ip, uint16_t port) {
    if (*socket == nullptr) *socket = &net.add(std::make_unique<UdpTrackerSocket>(net, c));
    UdpTrackerSocket& s = **socket;
    // A socket that is not open is opened and its timer armed, so tick() only starts running from
    // the first send.
    if (s.handle() == kNoSocket) {
      if (int e = s.open(0, 0); e != 0) return e;
      s.set_timer(1);
    }
    const int e = s.send_to(datagram, ip, port);
    // Only sends that succeed count as outgoing bytes.
    if (e == 0) net.bandwidth().count_unmetered(datagram.size(), 0);
    return e;
  };
  client->on_destroy_ = [socket] {
    if (*socket == nullptr) return;
    (*socket)->detach();
    (*socket)->shutdown();  // removed by its next process()
  };
  return client;
}

void UdpTrackerClient::announce(std::u16string_view url, const AnnounceParams& p, size_t max_peers,
                                AnnounceDone done) {
  auto r = std::make_unique<Request>();
  r->params = p;
  r->max_peers = max_peers;
  r->announce_done = std::move(done);
  start(std::move(r), url);
}

void UdpTrackerClient::scrape(std::u16string_view url, std::vector<Hash20> hashes, ScrapeDone done) {
  auto r = std::make_unique<Request>();
  r->is_scrape = true;
  // Extra hashes are dropped, so the result covers only the first kUdpMaxScrapeHashes of them, in
  // order.
  if (hashes.size() > kUdpMaxScrapeHashes) hashes.resize(kUdpMaxScrapeHashes);
  r->hashes = std::move(hashes);
  r->scrape_done = std::move(done);
  start(std::move(r), url);
}

void UdpTrackerClient::start(std::unique_ptr<Request> owned, std::u16string_view url) {
  Request* r = owned.get();
  r->serial = ++serial_;
  // The request joins requests_ before any check: finish() looks it up there, and the limit check
  // below counts it.
  requests_.push_back(std::move(owned));
  std::optional<UdpTrackerUrl> parsed = parse_udp_tracker_url(url);
  if (!parsed) {
    finish(r, std::u16string(text(kStrInvalidUrl)), nullptr);
    return;
  }
  // The count includes this request, so with 4096 already pending, the 4097th fails with the
  // would-block text.
  if (requests_.size() > kUdpTrackerMaxPending) {
    finish(r, shown_error_text(kNetWouldBlock), nullptr);
    return;
  }
  r->url = std::move(*parsed);
  // A dotted IPv4 host skips the resolver and counts as resolved with no error. named stays false,
  // so this address is never marked.
  if (std::optional<uint32_t> ip = parse_ipv4(r->url.host)) {
    resolved(r, 0, *ip);
    return;
  }
  if (resolver_ == nullptr) {
    finish(r, shown_error_text(kNetHostNotFound), nullptr);
    return;
  }
  // resolving lets finish() and the destructor cancel the lookup. named lets replies and time-outs
  // report back on the address.
  r->resolving = r->named = true;
  // The answer may come before this returns.
  resolver_->resolve_host(r->url.host, r, [this, r](int error, uint32_t ip) { resolved(r, error, ip); });
}

void UdpTrackerClient::resolved(Request* r, int error, uint32_t ip) {
  r->resolving = false;
  // An address of 0 with no error is treated as host not found.
  if (error != 0 || ip == 0) {
    finish(r, shown_error_text(error != 0 ? error : kNetHostNotFound), nullptr);
    return;
  }
  r->endpoint = {ip, r->url.port};
  send_next(*r);
}

// Draws from the OS random source and falls back to random_u32() when that fails. It redraws until
// no sent request holds the same id, so a reply matches at most one request. Unsent requests are
// skipped, because send_next() clears sent before drawing.
uint32_t UdpTrackerClient::new_transaction() {
  for (;;) {
    uint32_t t = 0;
    if (!secure_random_bytes(&t, sizeof t)) t = random_u32();
    const bool taken = std::any_of(requests_.begin(), requests_.end(),
                                   [t](const auto& r) { return r->sent && r->transaction == t; });
    if (!taken) return t;
  }
}

// Expired ids are erased on lookup. For example, an id received at 1000 ms is used until 60999 ms
// and dropped from 61000 ms on.
std::optional<uint64_t> UdpTrackerClient::connection_for(const Endpoint& e) {
  const auto it = connections_.find(e);
  if (it == connections_.end()) return std::nullopt;
  if (clock_.monotonic_ms() - it->second.received_ms >= kUdpConnectionLifetimeMs) {
    connections_.erase(it);
    return std::nullopt;
  }
  return it->second.id;
}

// Only a new endpoint on a full cache evicts anything. Expired entries are purged first; if the
// cache is still full, the entry received earliest goes. Refreshing a known endpoint never evicts.
void UdpTrackerClient::remember(const Endpoint& e, uint64_t id) {
  const uint64_t now = clock_.monotonic_ms();
  if (connections_.size() >= kUdpConnectionCacheCap && connections_.find(e) == connections_.end()) {
    std::erase_if(connections_, [now](const auto& c) { return now - c.second.received_ms >= kUdpConnectionLifetimeMs; });
    if (connections_.size() >= kUdpConnectionCacheCap) {
      const auto oldest = std::min_element(connections_.begin(), connections_.end(), [](const auto& a, const auto& b) {
        return a.second.received_ms < b.second.received_ms;
      });
      connections_.erase(oldest);
    }
  }
  connections_[e] = Connection{id, now};
}

void UdpTrackerClient::send_next(Request& r) {
  r.sent = false;  // its old transaction no longer counts
  r.transaction = new_transaction();
  // With a fresh connection id the request goes out at once. Otherwise a connect goes first, and
  // its reply calls send_next() again to send the request.
  if (std::optional<uint64_t> id = connection_for(r.endpoint)) {
    r.asked = r.is_scrape ? UdpTrackerAction::kScrape : UdpTrackerAction::kAnnounce;
    uint32_t ip = 0;
    // The announce carries the params' ip only when it parses as IPv4; otherwise it carries 0.
    if (!r.is_scrape && !r.params.ip.empty()) ip = parse_ipv4(r.params.ip).value_or(0);
    r.datagram = r.is_scrape ? udp_scrape_request(*id, r.transaction, r.hashes)
                             : udp_announce_request(*id, r.transaction, r.params, ip);
  } else {
    r.asked = UdpTrackerAction::kConnect;
    r.datagram = udp_connect_request(r.transaction);
  }
  transmit(r);
}

void UdpTrackerClient::transmit(Request& r) {
  r.sent = true;
  r.sent_ms = clock_.monotonic_ms();
  // Without a send function, every transmit fails as not connected.
  const int e = send_ ? send_(r.datagram, r.endpoint.first, r.endpoint.second) : kNetNotConnected;
  // A full send buffer loses this datagram; the time-out sends it again.
  if (e != 0 && e != kNetWouldBlock) finish(&r, shown_error_text(e), nullptr);
}

void UdpTrackerClient::on_datagram(std::string_view data, uint32_t ip, uint16_t port) {
  // Fewer than 8 bytes cannot hold the action and transaction words, so the datagram is dropped.
  if (data.size() < 8) return;
  const Endpoint from{ip, port};
  // Bytes 4 to 7 are the transaction id, most significant byte first; e.g. 00 00 00 2A gives 42.
  const uint32_t transaction = (uint32_t{static_cast<uint8_t>(data[4])} << 24) |
                               (uint32_t{static_cast<uint8_t>(data[5])} << 16) |
                               (uint32_t{static_cast<uint8_t>(data[6])} << 8) | static_cast<uint8_t>(data[7]);
  // Both the transaction and the source endpoint must match a sent request. Any other datagram is
  // dropped without effect.
  const auto it = std::find_if(requests_.begin(), requests_.end(), [&](const auto& r) {
    return r->sent && r->transaction == transaction && r->endpoint == from;
  });
  if (it == requests_.end()) return;
  Request* r = it->get();
  // The parser gets the expected transaction, action, peer limit and hash count, so it can judge
  // the reply against this request.
  UdpTrackerReply reply = parse_udp_tracker_reply(data, r->transaction, r->asked, r->max_peers, r->hashes.size());
  using Kind = UdpTrackerReply::Kind;
  // An ignored reply leaves the request waiting for its time-out and does not mark the address.
  if (reply.kind == Kind::kIgnore) return;
  // The next lookup of a name with several addresses keeps to one that answers.
  if (r->named && resolver_ != nullptr) resolver_->mark_address(ip, true);
  switch (reply.kind) {
    case Kind::kIgnore: return;
    case Kind::kConnect:
      // The id is cached for this endpoint. send_next() then draws a new transaction and sends the
      // announce or scrape with it.
      remember(r->endpoint, reply.connection);
      send_next(*r);
      return;
    case Kind::kError:
      // The tracker may have refused our connection id: the next request
      // asks for a new one.
      connections_.erase(r->endpoint);
      finish(r, std::u16string(), &reply);
      return;
    // A malformed reply ends the request at once with a fixed message instead of waiting for a
    // resend.
    case Kind::kInvalid: finish(r, std::u16string(kInvalidData), nullptr); return;
    case Kind::kAnnounce:
    case Kind::kScrape: finish(r, std::u16string(), &reply); return;
  }
}

void UdpTrackerClient::tick() {
  const uint64_t now = clock_.monotonic_ms();
  // Due requests are collected with their serials first, because finish() and the completions it
  // runs change requests_ during the loop.
  std::vector<std::pair<Request*, uint64_t>> due;
  for (const auto& r : requests_) {
    // The wait doubles with each time-out: 15 s, 30 s, then 60 s for retry 0, 1 and 2.
    if (r->sent && now - r->sent_ms >= (kUdpTrackerFirstWaitMs << r->retry)) due.emplace_back(r.get(), r->serial);
  }
  for (const auto& entry : due) {
    Request* r = entry.first;
    // A completion run by an earlier one may have ended it.
    const bool alive = std::any_of(requests_.begin(), requests_.end(),
                                   [&entry](const auto& p) { return p.get() == entry.first && p->serial == entry.second; });
    if (!alive) continue;
    // Once kUdpTrackerMaxRetry resends have timed out, the request fails, and a looked-up host's
    // address is reported as not answering.
    if (r->retry >= kUdpTrackerMaxRetry) {
      if (r->named && resolver_ != nullptr) resolver_->mark_address(r->endpoint.first, false);
      finish(r, shown_error_text(kNetTimedOut), nullptr);
      continue;
    }
    ++r->retry;
    // The same datagram again while its connection id holds; past its minute
    // a new one is asked first.
    if (r->asked == UdpTrackerAction::kConnect || connection_for(r->endpoint)) {
      transmit(*r);
    } else {
      send_next(*r);
    }
  }
}

void UdpTrackerClient::finish(Request* r, std::u16string error, UdpTrackerReply* reply) {
  const auto it = std::find_if(requests_.begin(), requests_.end(), [r](const auto& p) { return p.get() == r; });
  // A request no longer pending returns here, so a second finish() for it does nothing.
  if (it == requests_.end()) return;
  std::unique_ptr<Request> owned = std::move(*it);
  requests_.erase(it);
  // Cancels a lookup still running, so its callback never reaches the freed request.
  if (owned->resolving && resolver_ != nullptr) resolver_->cancel_host(owned.get());
  // The completion may start new requests: it runs once this one is gone.
  if (owned->is_scrape) {
    UdpScrapeResult result;
    if (reply != nullptr && reply->kind == UdpTrackerReply::Kind::kScrape) {
      result.answered = true;
      result.counts = std::move(reply->scrape);
      // Counts come back in request order, so each takes the hash at its index.
      for (size_t i = 0; i < result.counts.size(); ++i) result.counts[i].info_hash = owned->hashes[i];
    }
    if (owned->scrape_done) owned->scrape_done(result);
    return;
  }
  UdpAnnounceResult result;
  result.error = std::move(error);
  // A tracker error reply gives an empty error and a non-empty status, so the caller sees an
  // answer rather than a failure.
  if (reply != nullptr && reply->kind == UdpTrackerReply::Kind::kAnnounce) {
    result.reply = std::move(reply->announce);
  } else if (reply != nullptr && reply->kind == UdpTrackerReply::Kind::kError) {
    // Shown as an HTTP tracker's "failure reason" is.
    result.reply.bencoded = true;
    result.reply.status = wformat(text(kStrFailure), reply->error);
  }
  if (owned->announce_done) owned->announce_done(result);
}

}  // namespace cx
