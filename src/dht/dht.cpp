/*
 * Runs a BitTorrent-style DHT node over a datagram transport. Queries are built as bencoded
 * dictionaries and recorded as transactions with 4-byte little-endian ids. A reply is matched by
 * id and source IP, and by node id when the transaction asks for that. tick() is the periodic
 * step: it refills the send budget, times out transactions, rotates the token secret, and drives
 * start-up (a countdown in boot_state_, contact pings, then a joining lookup) followed by bucket
 * refreshes. Lookups are iterative get_peers searches over a sorted candidate list, optionally
 * followed by announces to the nodes that answered, and peers found are handed to the sink.
 */
#include "dht/dht.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/string_table.h"
#include "foundation/format.h"
#include "foundation/random.h"
#include "foundation/text_encoding.h"
#include "net/ipv4.h"
#include "net/resolver_interface.h"
#include "platform/random_seed.h"

namespace cx {

// One running search. `active` counts queries that are neither finished nor slow and limits
// parallelism. `outstanding` counts unfinished queries and keeps the lookup alive. `successes`
// counts announces that were answered.
struct Dht::Lookup {
  uint64_t serial = 0;
  int active = 0;
  int outstanding = 0;
  int successes = 0;
  bool announce_after_search = false;
  bool announce_phase = false;
  bool joining = false;
  uint16_t announce_port = 0;
  int64_t created = 0;
  NodeId target{};
  std::vector<Candidate> candidates;
};

namespace {

// The string table's numbers of the status texts.
constexpr size_t kStrDhtDisabled = 303, kStrDhtLogin = 304, kStrDhtPeers = 305, kStrDhtUpdating = 306,
                 kStrDhtWaiting = 307;

// kSlow marks a queried candidate whose query passed kQuerySlowSeconds. Such a query no longer
// counts as active, and, like kFailed, it widens the search window by one.
enum CandidateState : uint8_t { kFresh = 0, kQueried = 1, kAnswered = 2, kFailed = 3, kSlow = 4 };

// Bits for transaction_event. A transaction gets Inactive exactly once: either when it turns slow,
// or together with Finished when it ends by reply or timeout.
inline constexpr int kEventFinished = 1;
inline constexpr int kEventInactive = 2;

uint64_t secure_u64() {
  uint64_t v = 0;
  if (!secure_random_bytes(&v, sizeof v)) {
    // The source failing is not a reason to stop; the generator is what is left.
    v = (uint64_t{random_u32()} << 32) | random_u32();
  }
  return v;
}

void put_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Bencode string form; "ping" becomes "4:ping".
std::string bstr(std::string_view bytes) { return std::to_string(bytes.size()) + ":" + std::string(bytes); }

std::string tid_bytes(uint32_t id) {
  uint8_t b[4];
  put_le32(b, id);
  return std::string(reinterpret_cast<const char*>(b), 4);
}

// Reads exactly four bytes, so callers must check the size first, as handle_reply does.
uint32_t tid_value(std::string_view t) {
  const auto* u = reinterpret_cast<const uint8_t*>(t.data());
  return uint32_t{u[0]} | (uint32_t{u[1]} << 8) | (uint32_t{u[2]} << 16) | (uint32_t{u[3]} << 24);
}

// printf-style formatting into 256 bytes. Longer results are cut to 255 characters, and an
// encoding error gives an empty string.
template <typename... Args>
std::string fmt(const char* f, Args... args) {
  char buf[256];
  int n = std::snprintf(buf, sizeof buf, f, args...);
  return std::string(buf, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

}  // namespace

Dht::Dht(Clock& clock, DhtTransport& transport, DhtPeerSink& sink, std::function<uint32_t()> random)
    : clock_(clock),
      transport_(transport),
      sink_(sink),
      random_(random ? std::move(random) : std::function<uint32_t()>(random_u32)),
      table_(NodeId{}, clock.unix_seconds()) {
  // The own id is filled four bytes per random_() call, most significant byte first. It replaces
  // the zero id the table was built with.
  NodeId id;
  for (size_t i = 0; i < id.size(); i += 4) {
    uint32_t w = random_();
    id[i] = static_cast<uint8_t>(w >> 24);
    id[i + 1] = static_cast<uint8_t>(w >> 16);
    id[i + 2] = static_cast<uint8_t>(w >> 8);
    id[i + 3] = static_cast<uint8_t>(w);
  }
  table_.set_own_id(id);
  // Transaction ids are not guessable, so a reply cannot be forged by an
  // off-path sender that counts our queries.
  next_transaction_ = static_cast<uint32_t>(secure_u64());
  // Two rotations leave both the current and the previous secret random, so neither keeps its
  // initial value.
  rotate_secret();
  rotate_secret();
}

Dht::~Dht() {
  // Drops pending name resolutions tagged with this object; their callbacks capture `this`.
  if (resolver_ != nullptr) resolver_->cancel_host(this);
}

// ---- Tokens ----

void Dht::rotate_secret() {
  // A token stays accepted until the rotation after the next one, which is between one and two
  // kSecretRotationTicks periods after it was issued.
  secret_previous_ = secret_current_;
  secret_current_ = secure_u64();
}

namespace {
// SHA-1 over 16 bytes: the 64-bit secret, the IP and the zero-extended port, each written as
// little-endian 32-bit words.
Sha1Digest token_for(uint64_t secret, uint32_t ip, uint16_t port) {
  uint8_t b[16];
  put_le32(b, static_cast<uint32_t>(secret));
  put_le32(b + 4, static_cast<uint32_t>(secret >> 32));
  put_le32(b + 8, ip);
  put_le32(b + 12, port);
  return sha1(b, sizeof b);
}
}  // namespace

Sha1Digest Dht::make_token(uint32_t ip, uint16_t port) const { return token_for(secret_current_, ip, port); }

bool Dht::token_valid(std::string_view token, uint32_t ip, uint16_t port) const {
  if (token.size() != 20) return false;
  Sha1Digest a = token_for(secret_current_, ip, port);
  Sha1Digest b = token_for(secret_previous_, ip, port);
  // Checking both secrets keeps a token handed out just before a rotation usable.
  return std::memcmp(token.data(), a.data(), 20) == 0 || std::memcmp(token.data(), b.data(), 20) == 0;
}

// ---- Configuration and the second step ----

void Dht::configure(uint16_t port, int32_t rate) {
  // The rate is clamped on every call, even when the port does not change. Moving off an open port
  // closes the socket and sets the start-up countdown to one tick.
  rate_ = std::max(rate, kMinDhtRate);
  if (port == port_) return;
  if (port_ != 0) {
    transport_.close();
    boot_state_ = 1;
  }
  port_ = port;
  if (port_ != 0) {
    // A failed bind is only logged; port_ stays set.
    if (transport_.open(port_) != 0) sink_.dht_log("UDP Port bind() failed");
  }
}

void Dht::tick() {
  ++ticks_;
  // Each tick adds rate_ bytes of budget, kept between -rate_ and 4 * rate_. With rate 1000, a
  // budget of -1500 after a burst becomes -500, which is still negative, so incoming queries stay
  // unanswered for now.
  budget_ = std::clamp<int64_t>(budget_ + rate_, -int64_t{rate_}, int64_t{rate_} * 4);
  // Transactions expire even while the port is closed, so lookups and contact counts still unwind.
  expire_transactions();
  if (port_ == 0) return;
  // Counted from the last start, so that an idle slot cannot let two
  // lookups start in consecutive seconds.
  if (!slot_ && ticks_ - slot_taken_tick_ >= kLookupSlotTicks) slot_ = true;
  // The same period also expires entries in the peer store.
  if (ticks_ % kSecretRotationTicks == 0) {
    rotate_secret();
    store_.expire(now());
  }
  boot_step();
  refresh_step();
}

void Dht::expire_transactions() {
  const int64_t t = now();
  // The index moves on only when nothing was erased. Events get copies because the handler may
  // start new queries, which push onto transactions_ and invalidate `tx`.
  for (size_t i = 0; i < transactions_.size();) {
    Transaction& tx = transactions_[i];
    if (t - tx.created > kQueryTimeoutSeconds) {
      Transaction gone = tx;
      transactions_.erase(transactions_.begin() + static_cast<std::ptrdiff_t>(i));
      // On timeout, Inactive is added only if the slow mark has not already sent it.
      transaction_event(gone, gone.slow ? kEventFinished : kEventFinished | kEventInactive, nullptr);
      continue;
    }
    if (!tx.slow && t - tx.created > kQuerySlowSeconds) {
      tx.slow = true;
      Transaction copy = tx;
      transaction_event(copy, kEventInactive, nullptr);
    }
    ++i;
  }
}

// ---- Sending ----

void Dht::send(const std::string& datagram, uint32_t ip, uint16_t port) {
  // Every datagram is charged, queries and replies alike. Only handle_query checks the budget, so
  // our own queries still go out while it is negative.
  budget_ -= static_cast<int64_t>(datagram.size());
  stats_.sent.add(datagram.size());
  transport_.send(datagram, ip, port);
}

// The dictionary keys are written in sorted order (a, q, t, y), and "a" starts with our id. body_a
// must therefore hold further key/value pairs that sort after "id". The transaction is recorded
// before the datagram is sent.
uint32_t Dht::send_query(TxKind kind, uint64_t lookup, const NodeAddress& to, bool check_id,
                         const std::string& body_a, std::string_view method) {
  Transaction tx;
  tx.id = ++next_transaction_;
  tx.kind = kind;
  tx.lookup = lookup;
  tx.address = to;
  tx.check_id = check_id;
  tx.created = now();
  std::string msg = "d1:ad2:id20:";
  msg += node_id_bytes(own_id());
  msg += body_a;
  msg += "e1:q" + bstr(method) + "1:t4:" + tid_bytes(tx.id) + "1:y1:qe";
  transactions_.push_back(tx);
  send(msg, to.ip, to.port);
  return tx.id;
}

void Dht::append_nodes_field(std::string& out, const NodeId& target) const {
  std::vector<NodeAddress> nodes = table_.closest_nodes(target, kBucketSize, 0);
  // The length prefix is computed from the count, so each append_compact_node entry must take
  // exactly kCompactNodeSize bytes.
  out += "5:nodes" + std::to_string(nodes.size() * kCompactNodeSize) + ":";
  for (const NodeAddress& n : nodes) append_compact_node(out, n);
}

// ---- Receiving ----

void Dht::on_datagram(std::string_view data, uint32_t ip, uint16_t port) {
  // Counted before any check, so the invalid figure in dump_routing_table includes oversized,
  // unusable and undecodable datagrams.
  stats_.received.add(data.size());
  if (data.size() > kMaxDatagram || !is_usable_endpoint(ip, port)) return;
  BValue msg;
  if (!bdecode(data, msg) || !msg.is_dict()) return;
  std::optional<std::string_view> y = msg.get_string_exact("y", 1);
  std::optional<std::string_view> t = msg.get_string("t");
  // Drops messages whose type is not exactly one byte or whose transaction id is missing or too
  // long. Error messages are ignored below.
  if (!y || !t || t->size() > kMaxTransactionIdBytes) return;
  switch ((*y)[0]) {
    case 'e':
      return;
    case 'r':
      handle_reply(msg, *t, ip, data.size());
      return;
    case 'q':
      handle_query(msg, *t, ip, port, data.size());
      return;
    default:
      return;
  }
}

void Dht::handle_reply(const BValue& msg, std::string_view t, uint32_t ip, size_t length) {
  // Our transaction ids are always 4 bytes, so no other size can match.
  if (t.size() != 4) return;
  const uint32_t id = tid_value(t);
  auto it = std::find_if(transactions_.begin(), transactions_.end(), [&](const Transaction& x) { return x.id == id; });
  if (it == transactions_.end()) return;
  const BValue* r = msg.get_dict_value("r");
  if (r == nullptr) return;
  std::optional<std::string_view> rid = r->get_string_exact("id", 20);
  if (!rid) return;
  const NodeId reply_id = node_id_from_bytes(*rid);
  // Contact pings skip the id check because the contact's id is unknown. The source port is never
  // compared, only the IP.
  if (it->check_id && reply_id != it->address.id) return;
  if (ip != it->address.ip) return;
  stats_.replies_received.add(length);
  // Copied before the erase so the event still sees it.
  Transaction tx = *it;
  transactions_.erase(it);
  NodeAddress from{reply_id, tx.address.ip, tx.address.port};
  // The node is recorded under the id it reported, at the address we queried.
  table_.node_seen(from, true, now());
  transaction_event(tx, tx.slow ? kEventFinished : kEventFinished | kEventInactive, r);
}

// Unknown methods and queries without a 20-byte sender id get no answer.
void Dht::handle_query(const BValue& msg, std::string_view t, uint32_t ip, uint16_t port, size_t length) {
  std::optional<std::string_view> q = msg.get_string("q");
  const BValue* a = msg.get_dict_value("a");
  if (!q || a == nullptr) return;
  enum { kPing, kFindNode, kGetPeers, kAnnouncePeer } method;
  if (*q == "ping") {
    method = kPing;
  } else if (*q == "find_node") {
    method = kFindNode;
  } else if (*q == "get_peers") {
    method = kGetPeers;
  } else if (*q == "announce_peer") {
    method = kAnnouncePeer;
  } else {
    return;
  }
  std::optional<std::string_view> sender = a->get_string_exact("id", 20);
  if (!sender) return;
  // The sender is recorded and counted before the budget check, so while out of budget the node
  // still learns of peers but stays silent.
  table_.node_seen(NodeAddress{node_id_from_bytes(*sender), ip, port}, true, now());
  stats_.queries_received.add(length);
  if (budget_ < 0) return;

  std::string reply = "d1:rd2:id20:";
  reply += node_id_bytes(own_id());
  switch (method) {
    case kPing:
      break;
    case kFindNode: {
      std::optional<std::string_view> target = a->get_string_exact("target", 20);
      if (!target) return;
      append_nodes_field(reply, node_id_from_bytes(*target));
      break;
    }
    // Stored peers go out as "values" with a token; when none are known, the closest nodes go out
    // instead. Each branch writes its keys in sorted order: id, token, values, or id, nodes,
    // token.
    case kGetPeers: {
      std::optional<std::string_view> ih = a->get_string_exact("info_hash", 20);
      if (!ih) return;
      const NodeId info_hash = node_id_from_bytes(*ih);
      const Sha1Digest token = make_token(ip, port);
      const std::string_view token_bytes(reinterpret_cast<const char*>(token.data()), token.size());
      std::vector<PeerEndpoint> values = store_.values(info_hash, random_);
      if (!values.empty()) {
        reply += "5:token20:";
        reply += token_bytes;
        reply += "6:valuesl";
        for (const PeerEndpoint& p : values) {
          reply += "6:";
          append_compact_peer(reply, p);
        }
        reply += "e";
      } else {
        append_nodes_field(reply, info_hash);
        reply += "5:token20:";
        reply += token_bytes;
      }
      break;
    }
    case kAnnouncePeer: {
      const BValue* p = a->find("port");
      std::optional<std::string_view> ih = a->get_string_exact("info_hash", 20);
      std::optional<std::string_view> token = a->get_string_exact("token", 20);
      if (p == nullptr || !p->is_integer() || !ih || !token) return;
      // A port outside 1..65535 names no peer; it is not folded into range.
      if (p->as_integer() < 1 || p->as_integer() > 65535) return;
      // The token must be one issued to this source IP and port. The stored port is the announced
      // one, not the source port.
      if (!token_valid(*token, ip, port)) return;
      store_.add(node_id_from_bytes(*ih), PeerEndpoint{ip, static_cast<uint16_t>(p->as_integer())}, now());
      break;
    }
  }
  // The transaction id is echoed as received, at most kMaxTransactionIdBytes bytes.
  reply += "e1:t" + bstr(t) + "1:y1:re";
  stats_.replies_sent.add(reply.size());
  send(reply, ip, port);
}

void Dht::transaction_event(const Transaction& tx, int events, const BValue* reply) {
  switch (tx.kind) {
    case TxKind::kContactPing:
      // A reply pointer means the contact answered; a null one means it timed out.
      if (events & kEventFinished) contact_finished(reply != nullptr);
      return;
    case TxKind::kGetPeers:
    case TxKind::kAnnounce:
      lookup_event(tx, events, reply);
      return;
  }
}

// ---- Contacts and start-up ----

void Dht::add_contact(std::string_view host, uint16_t port) {
  // Ignored while the DHT is closed. A dotted IPv4 address is pinged at once, and a name goes to
  // the resolver; without a resolver the name is dropped.
  if (port == 0 || port_ == 0) return;
  if (std::optional<uint32_t> ip = parse_ipv4(host)) {
    ping_contact(*ip, port);
    return;
  }
  if (resolver_ == nullptr) return;
  resolver_->resolve_host(host, this, [this, port](int error, uint32_t ip) {
    if (error == 0) {
      contact_resolved(ip, port);
    } else if (boot_state_ == 0 && pending_contacts_ == 0) {
      // The router's name did not resolve: try again later rather than
      // waiting for a contact that will never answer.
      boot_state_ = kRouterRetrySeconds;
    }
  });
}

void Dht::add_torrent_contacts(std::span<const std::pair<std::string, int64_t>> contacts) {
  size_t used = 0;
  for (const auto& [host, port] : contacts) {
    // Entries with bad ports still count toward kMaxTorrentContacts, so a long list costs a
    // bounded amount of work.
    if (used >= kMaxTorrentContacts) break;
    ++used;
    if (port < 1 || port > 65535) continue;
    add_contact(host, static_cast<uint16_t>(port));
  }
}

void Dht::contact_resolved(uint32_t ip, uint16_t port) { ping_contact(ip, port); }

void Dht::ping_contact(uint32_t ip, uint16_t port) {
  if (port_ == 0 || !is_usable_endpoint(ip, port)) return;
  // Each ping raises pending_contacts_, capped at kMaxPendingContacts, and contact_finished lowers
  // it again.
  if (pending_contacts_ >= kMaxPendingContacts) return;
  ++pending_contacts_;
  send_query(TxKind::kContactPing, 0, NodeAddress{NodeId{}, ip, port}, false, "", "ping");
}

void Dht::contact_finished(bool answered) {
  if (pending_contacts_ > 0) --pending_contacts_;
  // Acts only when the last pending contact ends, while boot_state_ is not negative and the port
  // is open.
  if (pending_contacts_ != 0 || boot_state_ < 0 || port_ == 0) return;
  if (!answered && table_.node_count() == 0) {
    // No answer and an empty table: the router is tried again after the countdown.
    boot_state_ = kRouterRetrySeconds;
    return;
  }
  boot_state_ = kBootLoggingIn;
  NodeId target = own_id();
  // The joining lookup targets our own id with the lowest bit of its last byte flipped.
  target[19] ^= 1;
  start_lookup(target, table_.closest_nodes(target, kBucketSize, 4), false, 0, true);
}

void Dht::boot_step() {
  // A positive boot_state_ counts down once per tick. Reaching 0 contacts the router or, with none
  // configured, tries the loaded table directly.
  if (boot_state_ <= 0) return;
  if (--boot_state_ == 0) {
    if (router_host_.empty() || router_port_ == 0) {
      // No router configured: nodes from dht.dat are the only way in.
      contact_finished(table_.node_count() > 0);
      // Restarts the countdown when contact_finished left the state unchanged, for instance
      // because contacts were still pending.
      if (boot_state_ == 0) boot_state_ = kRouterRetrySeconds;
      return;
    }
    add_contact(router_host_, router_port_);
  }
}

// ---- Bucket refresh ----

void Dht::refresh_step() {
  if (boot_state_ != kBootLoggedIn) return;
  // After login, once refresh_countdown_ drops below zero a pass over every bucket starts, and the
  // next pass is due kBucketRefreshAge ticks later plus random jitter.
  if (--refresh_countdown_ < 0 && !refresh_running_) {
    refresh_running_ = true;
    table_.refresh_cursor = 0;
    refresh_countdown_ = kBucketRefreshAge + static_cast<int>(rnd() % kBucketRefreshJitter);
  }
  // Each bucket unchanged for kBucketRefreshAge gets a lookup for a random id inside it. On the
  // pass right after login every bucket gets one. The pass resumes from refresh_cursor on later
  // ticks while slot_ is set.
  while (refresh_running_ && slot_) {
    if (table_.refresh_cursor >= table_.bucket_count()) {
      refresh_running_ = false;
      refresh_everything_ = false;
      break;
    }
    const size_t i = table_.refresh_cursor++;
    if (!refresh_everything_ && now() - table_.bucket(i).last_change < kBucketRefreshAge) continue;
    table_.touch_bucket(i, now());
    NodeId target = table_.random_id_in_bucket(i, random_);
    take_slot();
    start_lookup(target, table_.closest_nodes(target, kBucketSize, 4), false, 0, false);
  }
}

// ---- Lookups ----

bool Dht::announce(const NodeId& info_hash, uint16_t port) {
  // Returns false unless the node is logged in with a free slot.
  if (port_ == 0 || boot_state_ != kBootLoggedIn || !slot_) return false;
  take_slot();
  std::vector<NodeAddress> seeds = table_.closest_nodes(info_hash, kBucketSize, kBucketSize);
  std::vector<NodeAddress> good = table_.closest_nodes(info_hash, kBucketSize, 0);
  // A node present in both lists is kept only once, because insert_candidate drops an id it has
  // already placed.
  seeds.insert(seeds.end(), good.begin(), good.end());
  start_lookup(info_hash, seeds, true, port, false);
  return true;
}

Dht::Lookup* Dht::find_lookup(uint64_t serial) {
  for (auto& l : lookups_) {
    if (l->serial == serial) return l.get();
  }
  return nullptr;
}

// Returns the serial. When no seed can be queried, the lookup has already finished, been erased
// and been reported to the sink by the time this returns.
uint64_t Dht::start_lookup(const NodeId& target, const std::vector<NodeAddress>& seeds, bool announce, uint16_t port,
                           bool joining) {
  auto l = std::make_unique<Lookup>();
  l->serial = next_lookup_++;
  l->target = target;
  l->announce_after_search = announce;
  l->announce_port = port;
  l->joining = joining;
  l->created = now();
  for (const NodeAddress& n : seeds) insert_candidate(*l, n);
  const uint64_t serial = l->serial;
  lookups_.push_back(std::move(l));
  lookup_step(serial);
  return serial;
}

// Keeps candidates ordered by closeness to the target, with at most kLookupCandidates entries. A
// node that would land past the end is dropped, and an insertion into a full list pushes out the
// farthest.
void Dht::insert_candidate(Lookup& l, const NodeAddress& node) {
  auto& c = l.candidates;
  size_t pos = 0;
  for (; pos < c.size(); ++pos) {
    if (c[pos].address.id == node.id) return;
    if (closer_to(l.target, node.id, c[pos].address.id)) break;
  }
  if (pos >= kLookupCandidates) return;
  c.insert(c.begin() + static_cast<std::ptrdiff_t>(pos), Candidate{node, kFresh, {}});
  if (c.size() > kLookupCandidates) c.pop_back();
}

// Loops instead of recursing, so switching to the announce phase sends its queries at once. The
// lookup is found by serial on each pass, and a missing one yields false.
bool Dht::lookup_step(uint64_t serial) {
  for (;;) {
    Lookup* l = find_lookup(serial);
    if (l == nullptr) return false;
    if (!l->announce_phase) {
      // Queries Fresh candidates while fewer than kLookupParallel are active. Every Failed or Slow
      // entry met widens the window by one, so two failed entries near the front mean two more
      // entries are examined.
      size_t window = kLookupWindow;
      for (size_t i = 0; i < l->candidates.size() && i < window && l->active < kLookupParallel; ++i) {
        Candidate& c = l->candidates[i];
        if (c.state == kFresh) {
          std::string a = "9:info_hash20:";
          a += node_id_bytes(l->target);
          NodeAddress to = c.address;
          c.state = kQueried;
          ++l->active;
          ++l->outstanding;
          send_query(TxKind::kGetPeers, serial, to, true, a, "get_peers");
        } else if (c.state == kFailed || c.state == kSlow) {
          ++window;
        }
      }
    } else {
      // Announces go to Fresh candidates until kAnnounceTargets minus the successes so far are in
      // flight. Each announce carries the token that node returned.
      for (size_t i = 0; i < l->candidates.size() && l->active < kAnnounceTargets - l->successes; ++i) {
        Candidate& c = l->candidates[i];
        if (c.state != kFresh) continue;
        std::string a = "9:info_hash20:";
        a += node_id_bytes(l->target);
        a += "4:porti" + std::to_string(l->announce_port) + "e5:token" + bstr(c.token);
        NodeAddress to = c.address;
        c.state = kQueried;
        ++l->active;
        ++l->outstanding;
        send_query(TxKind::kAnnounce, serial, to, true, a, "announce_peer");
      }
    }
    // The lookup stays alive while any query is unfinished, slow ones included.
    if (l->outstanding > 0) return true;
    if (l->announce_after_search) {
      l->announce_after_search = false;
      l->announce_phase = true;
      // Only candidates that answered the search are kept, reset to Fresh for the announce round;
      // their tokens travel with them.
      std::vector<Candidate> kept;
      for (Candidate& c : l->candidates) {
        if (c.state == kAnswered) {
          c.state = kFresh;
          kept.push_back(std::move(c));
        }
      }
      l->candidates = std::move(kept);
      continue;
    }
    const NodeId target = l->target;
    const bool joining = l->joining;
    // The lookup is erased before the sink hears of it. A joining lookup that ends during login
    // completes start-up and schedules a refresh of every bucket.
    lookups_.erase(std::find_if(lookups_.begin(), lookups_.end(), [&](auto& p) { return p->serial == serial; }));
    if (joining && boot_state_ == kBootLoggingIn) {
      boot_state_ = kBootLoggedIn;
      table_.refresh_cursor = 0;
      refresh_running_ = true;
      refresh_everything_ = true;
    }
    sink_.dht_lookup_done(target);
    return false;
  }
}

void Dht::lookup_event(const Transaction& tx, int events, const BValue* reply) {
  Lookup* l = find_lookup(tx.lookup);
  if (l == nullptr) return;
  // Inactive lowers `active`, and Finished lowers `outstanding`, so a slow query frees its
  // parallel place before it ends.
  if (events & kEventInactive) --l->active;
  Candidate* c = nullptr;
  for (Candidate& x : l->candidates) {
    if (x.address == tx.address) c = &x;
  }
  // An announce that fails or times out marks the node as failed in the routing table.
  if (tx.kind == TxKind::kAnnounce) {
    if (events & kEventFinished) {
      --l->outstanding;
      if (reply != nullptr) {
        ++l->successes;
      } else {
        table_.node_failed(tx.address, now());
      }
    }
    lookup_step(tx.lookup);
    return;
  }
  if (!(events & kEventFinished)) {
    // Slow but not finished: the candidate becomes Slow, which widens the search window.
    if (c != nullptr && c->state == kQueried) c->state = kSlow;
    lookup_step(tx.lookup);
    return;
  }
  --l->outstanding;
  bool usable = false;
  if (reply != nullptr) {
    // A reply is usable when it has a "values" list, or a "nodes" string made of whole compact
    // entries. Values take precedence, and at most kMaxReplyValues entries are examined.
    if (const BList* values = reply->get_list("values")) {
      usable = true;
      std::vector<PeerEndpoint> peers;
      for (const BValue& v : *values) {
        if (peers.size() >= kMaxReplyValues) break;
        PeerEndpoint p;
        if (v.is_string() && parse_compact_peer(v.as_string(), p)) peers.push_back(p);
      }
      if (!peers.empty()) sink_.dht_peers_found(l->target, peers);
      // The sink may not touch the DHT, but look the lookup up again anyway.
      l = find_lookup(tx.lookup);
      if (l == nullptr) return;
    } else if (std::optional<std::string_view> nodes = reply->get_string("nodes");
               nodes && nodes->size() % kCompactNodeSize == 0) {
      usable = true;
      for (const NodeAddress& n : parse_compact_nodes(*nodes)) {
        if (n.id != own_id()) insert_candidate(*l, n);
      }
    }
  }
  // Found again because insert_candidate may have shifted or reallocated the vector.
  c = nullptr;
  for (Candidate& x : l->candidates) {
    if (x.address == tx.address) c = &x;
  }
  if (!usable) {
    if (c != nullptr && c->state == kQueried) c->state = kFailed;
    // Unusable replies and timeouts both count as failures in the routing table.
    table_.node_failed(tx.address, now());
  } else if (c != nullptr && c->state == kQueried) {
    c->state = kAnswered;
    // Tokens are kept only when an announce will follow, and only up to kMaxTokenBytes.
    if (l->announce_after_search) {
      if (std::optional<std::string_view> token = reply->get_string("token"); token && token->size() <= kMaxTokenBytes) {
        c->token = std::string(*token);
      }
    }
  }
  lookup_step(tx.lookup);
}

// ---- State file ----

BValue Dht::state_value() const {
  // Saves our id and the main-bucket nodes with no failures, as one compact byte string.
  BValue v = BValue::dict();
  v.insert("id").set_string(std::string(node_id_bytes(own_id())));
  std::string nodes;
  for (size_t i = 0; i < table_.bucket_count(); ++i) {
    for (const DhtNode& n : table_.bucket(i).main) {
      if (n.fail == 0) append_compact_node(nodes, n.address);
    }
  }
  v.insert("nodes").set_string(std::move(nodes));
  return v;
}

void Dht::load_state(const BValue& state) {
  if (!state.is_dict()) return;
  if (std::optional<std::string_view> id = state.get_string_exact("id", 20)) {
    // The saved id is adopted only while the table is empty, before any node has been placed
    // relative to the current id.
    if (table_.node_count() == 0) table_.set_own_id(node_id_from_bytes(*id));
  }
  if (std::optional<std::string_view> nodes = state.get_string("nodes"); nodes && nodes->size() % kCompactNodeSize == 0) {
    for (const NodeAddress& n : parse_compact_nodes(*nodes)) table_.node_seen(n, false, now());
  }
}

// ---- Texts ----

std::string Dht::status_text() const {
  // "Disabled" while the port is closed, and "waiting" while a countdown runs. Otherwise it shows
  // the node count plus the login text before start-up ends, the updating text while lookups run,
  // or nothing.
  if (port_ == 0) return wide_to_utf8(text(kStrDhtDisabled));
  if (boot_state_ > 0) return wide_to_utf8(text(kStrDhtWaiting));
  std::u16string suffix;  // a string, never a null view, for the formatter
  if (boot_state_ != kBootLoggedIn) {
    suffix = text(kStrDhtLogin);
  } else if (!lookups_.empty()) {
    suffix = text(kStrDhtUpdating);
  }
  return wide_to_utf8(wformat(text(kStrDhtPeers), static_cast<int>(table_.node_count()), suffix));
}

std::vector<std::string> Dht::dump_routing_table() const {
  std::vector<std::string> lines;
  lines.push_back(fmt("Num buckets: %d. My DHT ID: %s", static_cast<int>(table_.bucket_count()),
                      node_id_hex(own_id()).c_str()));
  int total = 0;
  for (size_t i = 0; i < table_.bucket_count(); ++i) {
    const DhtBucket& b = table_.bucket(i);
    lines.push_back(fmt("Bucket %d: %s", static_cast<int>(i), node_id_hex(b.prefix).c_str()));
    for (const DhtNode& n : b.main) {
      lines.push_back(fmt("  %s %15s:%-5d fail:%d seen:%d", node_id_hex(n.address.id).c_str(),
                          dotted_ipv4(n.address.ip).c_str(), n.address.port, n.fail, n.seen ? 1 : 0));
      ++total;
    }
  }
  lines.push_back(fmt("Total peers: %d", total));
  auto c = [](const DhtCounter& x) { return static_cast<long long>(x.count); };
  auto b = [](const DhtCounter& x) { return static_cast<long long>(x.bytes); };
  // Invalid is everything received minus the queries and replies that were accepted.
  const long long invalid = c(stats_.received) - c(stats_.queries_received) - c(stats_.replies_received);
  const long long invalid_bytes = b(stats_.received) - b(stats_.queries_received) - b(stats_.replies_received);
  lines.push_back(fmt("Recieved: %lld requests (%lld bytes), %lld replies (%lld bytes), %lld invalid (%lld bytes)",
                      c(stats_.queries_received), b(stats_.queries_received), c(stats_.replies_received),
                      b(stats_.replies_received), invalid, invalid_bytes));
  // Sent requests are all sends minus the replies.
  const long long requests = c(stats_.sent) - c(stats_.replies_sent);
  const long long request_bytes = b(stats_.sent) - b(stats_.replies_sent);
  lines.push_back(fmt("Sent: %lld requests (%lld bytes), %lld replies (%lld bytes)", requests, request_bytes,
                      c(stats_.replies_sent), b(stats_.replies_sent)));
  return lines;
}

std::vector<std::string> Dht::dump_tracked_torrents() const {
  // One line per tracked torrent, numbered from 0.
  std::vector<std::string> lines{"List of tracked torrents:"};
  int i = 0;
  for (const TrackedTorrent& t : store_.torrents()) {
    lines.push_back(fmt("%d: %s: %d peers", i++, node_id_hex(t.info_hash).c_str(), static_cast<int>(t.peers.size())));
  }
  return lines;
}

}  // namespace cx
