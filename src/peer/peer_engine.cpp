/*
 * Connects the torrents' swarms to the network loop, the disk and the choker. It keeps the
 * listening socket, a set of live connections and a list of swarms, and opens outgoing connections
 * from peer records. Peers come in from the user, the DHT and peer exchange; newly named ones
 * queue their swarm for a top-up at the next pass(), while second() runs the top-up over every
 * swarm. pass() also reads the disk write backlog once, which connections then see through
 * disk_backlog(). choker_globals() gathers the engine-wide inputs to the upload slot count.
 */
#include "peer/peer_engine.h"

#include "engine/country_lookup.h"

#include <algorithm>

#include "engine/choker.h"
#include "engine/torrent.h"
#include "engine/torrent_manager.h"
#include "foundation/random.h"
#include "net/network_loop.h"
#include "peer/peer_connection.h"
#include "peer/peer_swarm.h"
#include "storage/disk_io.h"

namespace cx {

PeerEngine::PeerEngine(NetworkLoop& net, TorrentManager& manager, DiskIo& disk, PeerId own_id, PeerConfig config)
    : net_(net), manager_(manager), disk_(disk), own_id_(own_id), config_(config) {}

// The while loop ends only because each remove() takes its connection out of all_ through
// unregister_connection. Swarms may outlive the engine, so their back-pointer is cleared.
PeerEngine::~PeerEngine() {
  // Connections and the listener point here; they leave the loop first.
  while (!all_.empty()) (*all_.begin())->remove();
  if (listener_ != nullptr) listener_->remove();
  for (PeerSwarm* s : swarms_) s->engine_ = nullptr;
}

int64_t PeerEngine::now() const { return net_.engine_seconds(); }

// The swarm is owned by the torrent afterwards. The returned reference is good only while the
// torrent keeps that swarm.
PeerSwarm& PeerEngine::attach(Torrent& t) {
  auto swarm = std::make_unique<PeerSwarm>(*this, manager_, t);
  PeerSwarm& s = *swarm;
  if (lookup_resolver_ != nullptr) {
    // Lookups are keyed on the record: none may answer into a freed one.
    Resolver* r = lookup_resolver_;
    // The hook runs when a record is removed, so pending lookups for it are cancelled before it is
    // freed.
    t.peer_records.set_removal_hook([r](int32_t, const PeerRecord& record) { cancel_peer_lookups(*r, record); });
    s.set_lookup_resolver(r);
  }
  t.set_swarm(std::move(swarm));
  return s;
}

// Taken out of both lists, so neither second() nor run_early_top_ups() can reach a freed swarm.
void PeerEngine::unregister_swarm(PeerSwarm& s) {
  std::erase(swarms_, &s);
  std::erase(early_top_ups_, &s);
}

// This is a linear scan, and the first accepting swarm with the hash wins.
PeerSwarm* PeerEngine::find_running(const InfoHash& hash) const {
  for (PeerSwarm* s : swarms_) {
    if (s->torrent().info_hash() == hash && s->accepting()) return s;
  }
  return nullptr;
}

// Each swarm's set is updated every time. The return value reflects only the engine-wide set, so
// it is true once per address.
bool PeerEngine::note_encryption_wanted(uint32_t ip, PeerSwarm* swarm) {
  if (swarm != nullptr) {
    swarm->encryption_wanted.insert(ip);
  } else {
    // Records are found by address alone, which is all an incoming peer
    // shows of itself here.
    const PeerAddress address = PeerAddress::from_v4(ip);
    for (PeerSwarm* s : swarms_) {
      if (s->accepting() && s->torrent().peer_records.find(address) != kNoPeerRecord) s->encryption_wanted.insert(ip);
    }
  }
  return encryption_wanted_.insert(ip);
}

bool PeerEngine::listen(uint32_t ip, uint16_t port) {
  // The listener is made once and reused by later calls. listen_ip_ is stored even when binding
  // fails.
  if (listener_ == nullptr) listener_ = &net_.add(std::make_unique<ListenSocket>(net_, *this));
  const bool ok = listener_->relisten(ip, port);
  listen_ip_ = ip;
  listen_error_ = ok ? 0 : listener_->listen_error();
  return ok;
}

uint16_t PeerEngine::listen_port() const { return listener_ ? listener_->bound_port() : 0; }
int PeerEngine::listen_error() const { return listen_error_; }

bool PeerEngine::is_own_endpoint(const PeerAddress& address, int32_t port) const {
  if (!address.is_v4() || port <= 0 || port != listen_port()) return false;
  const uint32_t ip = address.v4();
  // Listening on every address, every loopback address reaches us.
  return listen_ip_ != 0 ? ip == listen_ip_ : (ip >> 24) == 127;
}

void PeerEngine::log(std::u16string_view line) {
  if (log_sink) log_sink(line);
}

std::unique_ptr<NetSocket> PeerEngine::make_incoming(uint32_t ip, uint16_t port) {
  if (shutting_down_) return nullptr;
  return std::make_unique<PeerConnection>(*this, ip, port);
}

void PeerEngine::dial(PeerSwarm& swarm, int32_t record) {
  const PeerRecord* r = swarm.torrent().peer_records.get(record);
  // The socket layer speaks IPv4; other records wait for it.
  if (r == nullptr || !r->address().is_v4() || r->connection() != nullptr) return;
  net_.add(std::make_unique<PeerConnection>(*this, swarm, record));
}

// Returns true whenever a record exists, even if limits or never_connect stop the dial. It returns
// false only for no swarm, port 0, an undialable address or a rejected record.
bool PeerEngine::add_peer(Torrent& t, const PeerAddress& address, uint16_t port) {
  auto* swarm = dynamic_cast<PeerSwarm*>(&t.swarm());
  if (swarm == nullptr || port == 0 || !address.is_dialable_unicast()) return false;
  PeerMention mention;
  mention.address = address;
  mention.port = port;
  const int32_t index = t.peer_records.find_or_add(mention, now());
  PeerRecord* r = t.peer_records.get(index);
  if (r == nullptr) return false;
  if (r->connection() != nullptr || r->never_connect || !swarm->accepting()) return true;
  if (half_open >= config_.max_half_open || connections >= config_.conns_globally) return true;
  // Asked for by the user: dialled now, whatever its back-off.
  ++r->failures;
  r->last_attempt = now();
  r->jitter = static_cast<uint8_t>(random_u32() % kDialJitterRange);
  dial(*swarm, index);
  return true;
}

void PeerEngine::top_up_soon(Torrent& t) {
  auto* swarm = dynamic_cast<PeerSwarm*>(&t.swarm());
  // Each swarm is queued at most once per pass.
  if (swarm == nullptr || std::find(early_top_ups_.begin(), early_top_ups_.end(), swarm) != early_top_ups_.end()) {
    return;
  }
  early_top_ups_.push_back(swarm);
}

size_t PeerEngine::add_dht_peers(Torrent& t, std::span<const PeerEndpoint> peers) {
  const int64_t at = now();
  size_t added = 0;
  for (const PeerEndpoint& p : peers) {
    PeerMention m;
    m.address = PeerAddress::from_v4(p.ip);
    m.port = p.port;
    if (is_own_endpoint(m.address, m.port)) continue;
    // Checked before find_or_add so that only addresses new to the torrent are counted. A rejected
    // record (null) is not counted.
    const bool known = t.peer_records.find(m.address) != kNoPeerRecord;
    if (PeerRecord* r = t.peer_records.get(t.peer_records.find_or_add(m, at))) {
      r->from_dht = true;
      if (!known) ++added;
    }
  }
  t.dht_peer_count += static_cast<uint32_t>(added);
  // Any non-empty list asks for a top-up, even with nothing new. Peer exchange asks only when
  // something was added.
  if (!peers.empty()) top_up_soon(t);
  return added;
}

size_t PeerEngine::add_pex_peers(Torrent& t, std::span<const PexPeer> peers) {
  const int64_t at = now();
  size_t added = 0;
  for (const PexPeer& p : peers) {
    PeerMention m;
    m.address = p.address;
    m.port = p.port;
    // Connections are IPv4 for now: an IPv6 record could only take a slot.
    if (!p.address.is_v4() || !p.address.is_dialable_unicast() || address_blocked(p.address) ||
        is_own_endpoint(m.address, m.port)) {
      continue;
    }
    const bool known = t.peer_records.find(m.address) != kNoPeerRecord;
    if (t.peer_records.get(t.peer_records.find_or_add(m, at)) != nullptr && !known) ++added;
  }
  if (added != 0) top_up_soon(t);
  return added;
}

void PeerEngine::run_early_top_ups() {
  if (early_top_ups_.empty()) return;
  std::vector<PeerSwarm*> wanted;
  // The list is emptied before dialling, so a top_up_soon() reached during this loop waits for the
  // next pass. During shutdown, pending requests are dropped.
  wanted.swap(early_top_ups_);
  if (shutting_down_) return;
  const ConnectionLimits limits{config_.max_half_open, config_.conns_globally, config_.conns_per_torrent};
  const auto blocked = [this](const PeerAddress& a) { return address_blocked(a); };
  for (PeerSwarm* s : wanted) {
    if (!s->accepting()) continue;
    // Room is recomputed for each swarm from the current counters, since dialling can change them.
    const int room = global_room(limits, ConnectionCounts{half_open, connections});
    if (room <= 0) return;  // the once-a-second top-up takes over
    Torrent& t = s->torrent();
    const std::optional<TopUpVisit> visit =
        top_up_torrent(t.peer_records, t.complete(), static_cast<int>(s->connections().size()), room,
                       limits.conns_per_torrent, blocked, now(), random_u32);
    if (!visit) continue;
    for (int32_t record : visit->dial) dial(*s, record);
  }
}

void PeerEngine::pass() {
  run_early_top_ups();
  backlog_ = disk_.write_backlog();
  // Connections are released only when the backlog has cleared and disk_backlog() held someone
  // back since the last release.
  if (backlog_ || !held_by_backlog_) return;
  held_by_backlog_ = false;
  // Requesting opens no connection and closes none, but the set is copied
  // all the same: request_more may reach code that does.
  const std::vector<PeerConnection*> all(all_.begin(), all_.end());
  for (PeerConnection* c : all) {
    // Skips connections that left all_ during an earlier call in this loop.
    if (all_.count(c) != 0) c->request_more_if_allowed();
  }
}

bool PeerEngine::disk_backlog() {
  // Remembers that a caller was refused, so the first clear pass wakes the connections.
  if (backlog_) held_by_backlog_ = true;
  return backlog_;
}

void PeerEngine::second() {
  // The disk thread sizes its write queue by the download rate.
  disk_.set_download_rate(net_.bandwidth().download_rate());
  // TopUpTorrent entries are pushed in swarms_ order; v.torrent indexes the same order in the copy
  // below.
  std::vector<TopUpTorrent> torrents;
  torrents.reserve(swarms_.size());
  for (PeerSwarm* s : swarms_) {
    TopUpTorrent t;
    t.records = &s->torrent().peer_records;
    t.running = s->accepting();
    t.complete = s->torrent().complete();
    t.connections = static_cast<int>(s->connections().size());
    torrents.push_back(t);
  }
  const ConnectionLimits limits{config_.max_half_open, config_.conns_globally, config_.conns_per_torrent};
  const auto blocked = [this](const PeerAddress& a) { return address_blocked(a); };
  const std::vector<TopUpVisit> visits =
      top_up_.second(torrents, ConnectionCounts{half_open, connections}, limits, blocked, now());
  // The swarm list does not change while dialling: connections never remove
  // a swarm.
  const std::vector<PeerSwarm*> swarms = swarms_;
  for (const TopUpVisit& v : visits) {
    for (int32_t record : v.dial) dial(*swarms[v.torrent], record);
    // Room left over: the tracker may be asked for more peers soon.
    swarms[v.torrent]->torrent().tracker_set().more_peers_wanted(v.room_left);
  }
  // The minute step runs on every 60th call.
  if (++minute_counter_ >= 60) {
    minute_counter_ = 0;
    for (PeerSwarm* s : swarms) s->minute_step(now());
  }
}

ChokerGlobals PeerEngine::choker_globals() const {
  ChokerGlobals g;
  g.regular_slots = global_regular_slots(config_.ul_slots_per_torrent, config_.max_ul_rate_kib);
  // A negative limit becomes 0. For example, 50 KiB gives 51200 bytes.
  g.upload_limit = static_cast<uint32_t>(std::max(config_.max_ul_rate_kib, 0)) * 1024u;
  g.upload_capacity = net_.bandwidth().upload_peak();
  g.upload_rate = net_.bandwidth().upload_rate();
  uint32_t weight = 0;
  for (const PeerSwarm* s : swarms_) {
    const Torrent& t = s->torrent();
    weight += choker_share_weight(t.has(state::kRunning), t.has(state::kPaused), t.complete(),
                                  s->choker_state.candidates);
  }
  // Never zero, even when no swarm has weight.
  g.share_weight = std::max<uint32_t>(weight, 1);
  g.extra_slots = config_.extra_ul_slots;
  // Clamped to fit uint8_t; for example, 300 becomes 255 and -4 becomes 0.
  g.extra_chance = static_cast<uint8_t>(std::clamp(config_.extra_ul_rand, 0, 255));
  g.extra_max = static_cast<uint8_t>(std::clamp(config_.extra_ul_max, 0, 255));
  return g;
}

}  // namespace cx
