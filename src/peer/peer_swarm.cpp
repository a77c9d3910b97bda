/*
 * Keeps one torrent's connections and coordinates them. It forwards the engine's second and minute
 * ticks to each connection, builds a fresh Choker over the handshaken connections for every choke
 * decision, and serves the piece picker as its mediator, counting who has a block outstanding.
 * Received blocks become disk write jobs whose completions report to the picker and may start a
 * piece hash. For a torrent still without metadata it holds the assembler and, once the metadata
 * parses, hands it to the manager and tells each remaining connection. Construction registers with
 * the engine and the picker; destruction disconnects everyone before undoing both.
 */
#include "peer/peer_swarm.h"

#include "engine/country_lookup.h"

#include <algorithm>

#include "config/string_table.h"
#include "engine/magnet_link.h"
#include "engine/metainfo.h"
#include "engine/peer_records_upkeep.h"
#include "engine/torrent.h"
#include "engine/torrent_manager.h"
#include "peer/peer_connection.h"
#include "peer/peer_engine.h"
#include "peer/ut_metadata.h"
#include "foundation/format.h"
#include "foundation/text_encoding.h"
#include "storage/disk_io.h"

namespace cx {

PeerSwarm::PeerSwarm(PeerEngine& engine, TorrentManager& manager, Torrent& torrent)
    : engine_(&engine), manager_(manager), torrent_(torrent) {
  engine.register_swarm(*this);
  torrent_.picker().set_mediator(this);
  refresh_weights();
}

PeerSwarm::~PeerSwarm() {
  // Connections go first, while the picker still has its mediator.
  disconnect_all();
  // The records go with the torrent, right after this swarm.
  if (lookup_resolver_ != nullptr) cancel_peer_lookups(*lookup_resolver_, torrent_.peer_records);
  torrent_.picker().set_mediator(nullptr);
  if (engine_ != nullptr) engine_->unregister_swarm(*this);
}

// Accepts peers only while attached to an engine that is not shutting down, and while the torrent
// runs unpaused.
bool PeerSwarm::accepting() const {
  return engine_ != nullptr && !engine_->shutting_down() && torrent_.has(state::kRunning) &&
         !torrent_.has(state::kPaused);
}

// ---- Connections ----

void PeerSwarm::add_connection(PeerConnection& c) { connections_.push_back(&c); }

void PeerSwarm::remove_connection(PeerConnection& c) {
  std::erase(connections_, &c);
  // Also removed from choker_list_ so send_choke cannot reach a connection that is gone.
  std::erase(choker_list_, &c);
}

void PeerSwarm::disconnect_all() {
  // A copy is walked, so changes to connections_ during disconnect don't disturb the loop.
  const std::vector<PeerConnection*> all = connections_;
  for (PeerConnection* c : all) c->disconnect();
  // A stopped torrent starts afresh: by its next start those peers may
  // talk plain, or this client encrypt.
  encryption_wanted = AddressSet();
}

void PeerSwarm::disconnect_seeds() {
  const std::vector<PeerConnection*> all = connections_;
  for (PeerConnection* c : all) {
    if (c->handshake_done() && c->is_seed()) c->disconnect();
  }
}

void PeerSwarm::disconnect_peer(uint32_t peer_record) {
  const std::vector<PeerConnection*> all = connections_;
  for (PeerConnection* c : all) {
    // record() is signed, so peer_record is cast before comparing.
    if (c->record() == static_cast<int32_t>(peer_record)) c->disconnect();
  }
}

void PeerSwarm::reevaluate_interest() {
  const std::vector<PeerConnection*> all = connections_;
  for (PeerConnection* c : all) {
    if (!c->handshake_done()) continue;
    c->update_interest();
    // Only where the peer lets us ask: a request sent while choked is a
    // protocol error that some clients answer by ignoring every later one.
    c->request_more_if_allowed();
  }
}

void PeerSwarm::send_have(uint32_t piece) {
  // Only handshaken connections are told.
  for (PeerConnection* c : connections_) {
    if (c->handshake_done()) c->send_have(piece);
  }
}

void PeerSwarm::second_upkeep() {
  const std::vector<PeerConnection*> all = connections_;
  for (PeerConnection* c : all) c->second_tick();
  lookup_peers();
  uint64_t down = 0, up = 0;
  // Rates are summed in 64 bits and saturate at UINT32_MAX.
  for (const PeerConnection* c : connections_) {
    down += c->meter().download_rate;
    up += c->meter().upload_rate;
  }
  download_rate_ = static_cast<uint32_t>(std::min<uint64_t>(down, UINT32_MAX));
  upload_rate_ = static_cast<uint32_t>(std::min<uint64_t>(up, UINT32_MAX));
  // Cleared whenever blocks are missing again, so a later completion flushes once more.
  if (!all_blocks_received()) flushed_for_completion_ = false;
}

void PeerSwarm::lookup_peers() {
  if (lookup_resolver_ == nullptr || engine_ == nullptr) return;
  const PeerLookupSettings& settings = engine_->config().lookup;
  if (!settings.resolve_peer_names) return;
  for (const PeerConnection* c : connections_) {
    // Only handshaken connections with a peer record, record() >= 0, are looked up.
    if (c->handshake_done() && c->record() >= 0) {
      peer_lookup_step(torrent_.peer_records, c->record(), settings, *lookup_resolver_);
    }
  }
}

void PeerSwarm::refresh_weights() {
  rate_group.upload_limit = torrent_.upload_limit;
  rate_group.download_limit = torrent_.download_limit;
  for (PeerConnection* c : connections_) c->refresh_weights();
}

bool PeerSwarm::all_wanted_blocks_requested() const { return torrent_.picker().end_game_due(); }

uint32_t PeerSwarm::connected_non_seeds() const {
  uint32_t n = 0;
  for (const PeerConnection* c : connections_) n += c->handshake_done() && !c->is_seed() ? 1 : 0;
  return n;
}

void PeerSwarm::minute_step(int64_t now) {
  torrent_.peer_records.prune(now);
  if (engine_ != nullptr) {
    const PeerConfig& c = engine_->config();
    // Idle peers are pruned only when should_disconnect_inactive says so. It weighs live records,
    // per-torrent and global connection counts, and super-seeding.
    if (should_disconnect_inactive(c.disconnect_inactive, torrent_.peer_records.live_count(), c.conns_per_torrent,
                                   engine_->connections, c.conns_globally,
                                   (torrent_.run_flags & run::kSuperSeeding) != 0)) {
      const std::vector<PeerConnection*> all = connections_;
      for (PeerConnection* p : all) {
        if (p->handshake_done() && is_inactive_peer(p->last_activity(), now, c.disconnect_inactive_interval)) {
          p->disconnect();
        }
      }
    }
  }
  // Walks connections_ itself, after the disconnects above.
  for (PeerConnection* p : connections_) p->minute_tick();
}

std::vector<uint32_t> PeerSwarm::super_seed_offers(const PeerConnection& except) const {
  std::vector<uint32_t> out;
  for (const PeerConnection* c : connections_) {
    // Collects the offers of every other connection, so a super-seeding peer can avoid pieces
    // already offered elsewhere.
    if (c != &except && c->super_seed_offer() >= 0) out.push_back(static_cast<uint32_t>(c->super_seed_offer()));
  }
  return out;
}

// ---- Choker ----

template <typename F>
void PeerSwarm::with_choker(F&& f) {
  // choker_list_ and peers are built in the same order, so an index the Choker reports maps back
  // to its connection in send_choke and the change callbacks.
  choker_list_.clear();
  std::vector<ChokerPeer*> peers;
  for (PeerConnection* c : connections_) {
    if (!c->handshake_done()) continue;
    choker_list_.push_back(c);
    peers.push_back(&c->choke);
  }
  ChokerTorrent facts;
  facts.paused = torrent_.has(state::kPaused);
  facts.complete = torrent_.complete();
  // The torrent counts as downloading while the picker has partial pieces.
  facts.downloading = !torrent_.picker().partials().empty();
  facts.upload_slots = torrent_.upload_slots;
  facts.upload_limit = torrent_.upload_limit;
  Choker choker(choker_state, facts, peers, *this);
  f(choker);
}

void PeerSwarm::choke_all() {
  with_choker([](Choker& c) { c.choke_all(); });
}

void PeerSwarm::choke_pass() {
  if (engine_ == nullptr) return;
  const ChokerGlobals globals = engine_->choker_globals();
  with_choker([&](Choker& c) { c.choke_pass(globals); });
}

void PeerSwarm::optimistic_rotation() {
  with_choker([](Choker& c) { c.optimistic_rotation(); });
}

void PeerSwarm::interest_changed(PeerConnection& conn) {
  with_choker([&](Choker& c) {
    auto it = std::find(choker_list_.begin(), choker_list_.end(), &conn);
    // A connection not yet handshaken is not in the list, and the event is dropped.
    if (it != choker_list_.end()) c.interest_changed(static_cast<size_t>(it - choker_list_.begin()));
  });
}

void PeerSwarm::snub_changed(PeerConnection& conn) {
  with_choker([&](Choker& c) {
    auto it = std::find(choker_list_.begin(), choker_list_.end(), &conn);
    if (it != choker_list_.end()) c.snub_changed(static_cast<size_t>(it - choker_list_.begin()));
  });
}

void PeerSwarm::send_choke(size_t peer) {
  // Both this and send_unchoke just call choke_changed, which sends whichever message
  // choke.am_choking now holds. Indices out of range are ignored.
  if (peer < choker_list_.size()) choker_list_[peer]->choke_changed();
}

void PeerSwarm::send_unchoke(size_t peer) {
  if (peer < choker_list_.size()) choker_list_[peer]->choke_changed();
}

// ---- Picker mediator ----

uint32_t PeerSwarm::requesters(uint32_t piece, uint32_t block) const {
  uint32_t n = 0;
  // Counts the connections that have this block outstanding.
  for (const PeerConnection* c : connections_) n += c->has_requested(piece, block) ? 1 : 0;
  return n;
}

void PeerSwarm::add_reference(int32_t record) { torrent_.peer_records.add_ref(record); }
void PeerSwarm::release_reference(int32_t record) { torrent_.peer_records.release(record); }

// ---- Received data ----

void PeerSwarm::write_block(PeerConnection& from, uint32_t piece, const ReceivedBlock& r, std::string data) {
  // When the picker asks, every other connection cancels its own request for the block.
  if (r.cancel_elsewhere) {
    for (PeerConnection* c : connections_) {
      if (c != &from) c->cancel_block(piece, r.block);
    }
  }
  // What is on disk no longer matches the last check: a crash from now on
  // means a re-check at the next start.
  torrent_.run_flags &= static_cast<uint8_t>(~run::kNothingReceivedSinceValid);
  if (engine_ == nullptr) return;
  DiskIo& disk = engine_->disk();
  const uint32_t block = r.block;
  // The torrent (and so this swarm) outlives its disk jobs: removal waits
  // for them.
  auto job = disk.create_job(DiskJobType::kWrite, torrent_.layout(),
                             [this, piece, block](DiskJob& j) { block_written(piece, block, j.result); });
  job->offset = r.write_offset;
  job->length = r.length;
  job->buffer = std::move(data);
  disk.queue_job(std::move(job));
  // The last blocks would otherwise wait in the write queue for its idle
  // timer before their pieces can be hashed: a finished download is
  // written out at once.
  if (!flushed_for_completion_ && all_blocks_received()) {
    disk.request_close(torrent_.layout(), -1);
    flushed_for_completion_ = true;
  }
}

bool PeerSwarm::all_blocks_received() const {
  const PiecePicker& p = torrent_.picker();
  // All blocks count as received when held bytes plus skipped bytes cover the total, while the
  // picker is not yet complete.
  return !p.complete() && p.bytes_held() + p.skipped_bytes() >= p.total_size();
}

void PeerSwarm::block_written(uint32_t piece, uint32_t block, int result) {
  // The picker hears of each write, success or not, before the outcome is acted on.
  const WriteOutcome outcome = torrent_.picker().block_written(piece, block, result == 0);
  if (result != 0) {
    // A failed write that the picker ignores does not mark the torrent.
    if (outcome != WriteOutcome::kIgnored) manager_.set_disk_error(torrent_, result);
    return;
  }
  // A piece whose last block is on disk is sent to be hashed.
  if (outcome == WriteOutcome::kHashPiece) manager_.hash_piece(torrent_, piece);
}

}  // namespace cx

namespace cx {
namespace {

constexpr size_t kStrMetadataUnusable = 549;

}  // namespace

// The assembler is created lazily with the info hash, and dropped once the torrent no longer needs
// metadata.
MetadataAssembler* PeerSwarm::metadata() {
  if (!torrent_.needs_metadata()) {
    metadata_.reset();
    return nullptr;
  }
  if (!metadata_) metadata_ = std::make_unique<MetadataAssembler>(torrent_.info_hash());
  return metadata_.get();
}

void PeerSwarm::metadata_complete() {
  // Nothing happens until the assembler holds complete metadata.
  if (!metadata_ || !metadata_->complete()) return;
  const std::string info = metadata_->take_metadata();
  metadata_.reset();
  // The info section is wrapped with the torrent's trackers into a full torrent file before
  // parsing.
  const std::string bytes = torrent_file_from_info(info, torrent_.trackers);
  Metainfo meta;
  if (const MetainfoError e = read_metainfo(bytes, meta); e != MetainfoError::kOk) {
    // It is what the hash names, but not a torrent this client can take.
    manager_.set_error(torrent_, wformat(text(kStrMetadataUnusable), metainfo_error_words(e)));
    return;
  }
  // If the manager turns the metadata down, connections are left as they are.
  if (!manager_.supply_metadata(torrent_, std::move(meta), bytes)) return;
  // A check of data already there stopped the torrent and its connections.
  const std::vector<PeerConnection*> connections = connections_;
  for (PeerConnection* c : connections) {
    // Only connections still in connections_ are told.
    if (std::find(connections_.begin(), connections_.end(), c) != connections_.end()) c->metadata_arrived();
  }
}

void PeerSwarm::drop_metadata_suspects(const std::vector<uint64_t>& suspects, const PeerConnection* except) {
  const std::vector<PeerConnection*> connections = connections_;
  for (PeerConnection* c : connections) {
    // Skips except and any connection whose metadata key is not a suspect; the rest are
    // disconnected if still present.
    if (c == except || std::find(suspects.begin(), suspects.end(), c->metadata_key()) == suspects.end()) continue;
    if (std::find(connections_.begin(), connections_.end(), c) != connections_.end()) c->disconnect();
  }
}

}  // namespace cx
