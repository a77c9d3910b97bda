// Any bytes as what a remote peer sends over one incoming connection, fed to
// a real PeerConnection in the arrivals a socket would deliver, with a whole
// engine behind it: a disk thread, a torrent manager, the network loop on a
// fake clock and two running torrents (a seed with its data on disk, and a
// torrent that has nothing and asks the peer for blocks).
//
// Input: byte 0 holds flags (which torrent, the extension bit, raw mode, in
// which the input supplies its own handshake, super-seeding, lazy
// bitfield), byte 1 the number of arrivals, byte 2 the idle seconds after
// the last one, bytes 3..22 the peer id; the rest is the stream after the
// handshake.
//
// The connection never crashes, never buffers more than one message of the
// peer's, keeps its queues within their bounds, and goes away once the
// stream ends; when it is gone the torrents hold nothing of it (no
// availability, no connection, no half-open count).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/torrent.h"
#include "engine/torrent_manager.h"
#include "foundation/random.h"
#include "foundation/sha1.h"
#include "foundation/text_encoding.h"
#include "net/network_loop.h"
#include "peer/peer_connection.h"
#include "peer/peer_engine.h"
#include "peer/peer_swarm.h"
#include "peer/wire.h"
#include "platform/clock.h"
#include "storage/disk_io.h"

namespace {

using namespace cx;

constexpr uint32_t kPiece = 16384;
constexpr uint64_t kPassMs = 1000;  // every pass is a second pass: timers and ticks run
constexpr size_t kMaxSendQueue = 8u << 20;

std::string g_dir;

struct Ticker final : EngineTicker {
  TorrentManager* manager = nullptr;
  PeerEngine* peers = nullptr;
  void tick(uint32_t elapsed_ms, bool second) override {
    manager->tick(elapsed_ms, second);
    peers->pass();
    if (second) peers->second();
  }
};

Metainfo make_data(const std::string& name, uint64_t size, bool write) {
  Mt19937 rng;
  rng.init_genrand(static_cast<uint32_t>(size));
  std::string all(size, '\0');
  for (char& c : all) c = static_cast<char>(rng.next());
  Metainfo m;
  m.name = decode_utf8(name);
  m.piece_length = kPiece;
  m.single_file = false;
  m.files.push_back({u"data.bin", size});
  m.total_size = size;
  m.piece_count = static_cast<uint32_t>((size + kPiece - 1) / kPiece);
  for (uint32_t p = 0; p < m.piece_count; ++p) {
    const Sha1Digest d = sha1(std::string_view(all).substr(size_t{p} * kPiece, kPiece));
    m.piece_hashes.append(reinterpret_cast<const char*>(d.data()), d.size());
  }
  m.info_hash.bytes = sha1(m.piece_hashes);
  if (write) {
    const std::filesystem::path p = std::filesystem::path(g_dir) / name / "data.bin";
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(all.data(), static_cast<std::streamsize>(all.size()));
  }
  return m;
}

// No half-open connections allowed: the engine never dials the peers it
// hears of (an extension handshake names a port), so the input's connection
// is the only one and nothing leaves the machine.
PeerConfig config(bool lazy_bitfield) {
  PeerConfig c;
  c.max_half_open = 0;
  c.lazy_bitfield = lazy_bitfield;
  return c;
}

struct World {
  FakeClock clock;
  EngineLock lock;
  EngineHooks hooks;
  DiskIo disk{DiskSettings{.write_queue_kib = -1, .coalesce_writes = false, .sleep_ms = 0, .hash_threads = 1}};
  TorrentManager manager{lock, disk, clock, hooks, TorrentDefaults{}};
  NetworkLoop net{lock, clock};
  PeerEngine peers{net, manager, disk, PeerId{}, config(false)};
  Ticker ticker;
  Torrent* torrents[2] = {};
  uint32_t next_ip = 0x0A000001;

  World() {
    disk.start();
    lock.lock();  // held for good, as the network thread would hold it
    if (net.startup() != 0) std::abort();
    NetConfig c;
    c.low_cpu = false;
    net.set_net_config(c);
    ticker.manager = &manager;
    ticker.peers = &peers;
    net.set_engine_ticker(&ticker);
    peers.log_mask = 0xFFFFFFFF;  // the log lines format what the peer sent
    peers.log_sink = [](std::u16string_view) {};
    torrents[0] = &start("seed", 40000, true);
    torrents[1] = &start("leech", 8 * kPiece + 100, false);
  }

  Torrent& start(const std::string& name, uint64_t size, bool seed) {
    auto t = std::make_unique<Torrent>(make_data(name, size, seed), decode_utf8(g_dir), TorrentDefaults{},
                                       clock.unix_seconds());
    Torrent& added = manager.add(std::move(t), seed);
    peers.attach(added);
    manager.force_start(added);
    for (int i = 0; i < 2000 && !added.has(state::kRunning); ++i) pass(1);
    if (!added.has(state::kRunning)) std::abort();
    return added;
  }

  void pass(int wait_ms = 0) {
    clock.advance_ms(kPassMs);
    net.run_pass(wait_ms);
  }

  // Until the disk thread has finished every job of both torrents.
  void settle() {
    for (int i = 0; i < 2000; ++i) {
      bool busy = false;
      for (Torrent* t : torrents) busy |= t->layout().outstanding_jobs.load() > 0;
      if (!busy) return;
      net.run_pass(1);
    }
    std::abort();
  }
};

World& world() {
  static World* w = [] {
    char tmpl[] = "/tmp/cx-fuzz-peer-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    g_dir = tmpl;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(g_dir, ignored);
    });
    return new World;  // lives as long as the process: its threads run to the end
  }();
  return *w;
}

// The input's connection; nothing once it has gone. Nothing in this world
// dials, so it is the only one.
PeerConnection* only_connection(World& w) {
  PeerConnection* found = nullptr;
  for (size_t i = 0; i < w.net.table().size(); ++i) {
    if (auto* c = dynamic_cast<PeerConnection*>(&w.net.table().at(i))) {
      if (found != nullptr) std::abort();
      found = c;
    }
  }
  if ((found != nullptr) != (w.peers.connections == 1)) std::abort();  // counted but not in the table
  return found;
}

void check_bounds(PeerConnection& c, uint32_t piece_count) {
  if (c.protocol_state() == peer_state::kMessageLength || c.protocol_state() == peer_state::kMessageBody) {
    if (c.receive_queue().size() > size_t{max_message_length(piece_count)} + 4) std::abort();
  }
  if (c.upload_queue_size() > kMaxUploadQueue || c.outstanding().size() > kMaxRequestTarget) std::abort();
  if (c.send_queue().size() > kMaxSendQueue) std::abort();
}

void check_released(World& w) {
  if (w.peers.connections != 0 || w.peers.half_open != 0) std::abort();
  for (Torrent* t : w.torrents) {
    const PeerSwarm& s = static_cast<PeerSwarm&>(t->swarm());
    if (!s.connections().empty() || s.half_open != 0) std::abort();
    const std::vector<uint8_t> seen = t->picker().availability_summary();
    for (uint32_t p = 0; p < t->piece_count(); ++p) {
      if (seen[p] != (t->has_piece(p) ? 1 : 0)) std::abort();
    }
    if (t->peer_records.size() > kMaxPeerRecords) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 23) return 0;
  World& w = world();
  const uint8_t flags = data[0];
  Torrent& t = *w.torrents[flags & 1];
  const bool extensions = flags & 2;
  const bool raw = flags & 4;
  const bool super_seed = flags & 8;
  w.peers.apply_config(config(flags & 16));
  if (super_seed) w.torrents[0]->run_flags |= run::kSuperSeeding;
  const size_t arrivals = 1 + data[1] % 16;
  const int idle_seconds = data[2];
  const std::string_view peer_id(reinterpret_cast<const char*>(data) + 3, 20);

  std::string stream;
  if (!raw) {
    stream = build_handshake(t.info_hash(), peer_id);
    if (!extensions) stream[kReservedExtensionByte] = 0;
  }
  stream.append(reinterpret_cast<const char*>(data) + 23, size - 23);

  // A new address each time: a peer that sent bad pieces is banned by
  // address, and the next input must still reach the torrent.
  const uint32_t ip = w.next_ip++;
  if (w.next_ip == 0x0AFFFFFF) w.next_ip = 0x0A000001;
  PeerConnection& added = w.net.add(std::make_unique<PeerConnection>(w.peers, ip, 50000));
  added.set_state(SocketState::kOpen);

  const size_t chunk = (stream.size() + arrivals - 1) / arrivals;
  for (size_t at = 0; at < stream.size(); at += chunk) {
    PeerConnection* c = only_connection(w);
    if (c == nullptr) break;
    c->receive_queue().append(std::string_view(stream).substr(at, chunk));
    c->set_flags(kSockNeedsProcess);
    w.pass();
    if ((c = only_connection(w)) == nullptr) break;
    check_bounds(*c, t.piece_count());
    c->send_queue().clear();  // the peer reads what we send
  }
  for (int i = 0; i < idle_seconds; ++i) {
    PeerConnection* c = only_connection(w);
    if (c == nullptr) break;
    w.pass();
    if ((c = only_connection(w)) == nullptr) break;
    check_bounds(*c, t.piece_count());
    c->send_queue().clear();
  }
  // The peer closes: the connection must go.
  for (int i = 0; i < 40; ++i) {
    PeerConnection* c = only_connection(w);
    if (c == nullptr) break;
    if (c->state() == SocketState::kOpen) c->set_state(SocketState::kAtEof);
    c->send_queue().clear();
    c->set_flags(kSockNeedsProcess);
    w.pass();
  }
  if (only_connection(w) != nullptr) std::abort();
  w.settle();
  check_released(w);
  w.torrents[0]->run_flags &= static_cast<uint8_t>(~run::kSuperSeeding);
  return 0;
}
