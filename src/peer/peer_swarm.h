// The live connections of one torrent: the torrent's Swarm (what the torrent
// manager asks of its peers), the picker's mediator (who has which block
// outstanding, which records hold data) and the choker's sender. It also
// carries received blocks to the disk thread and back to the picker.
//
// Ownership: the Torrent owns its swarm; the swarm lists the connections
// attached to the torrent (the socket table owns them) and detaches them all
// when it goes.
//
// Threads: the network thread, under the engine lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "peer/encryption_wanted.h"
#include "engine/choker.h"
#include "engine/engine_hooks.h"
#include "engine/piece_picker.h"
#include "net/bandwidth.h"

namespace cx {

class Resolver;

class MetadataAssembler;
class PeerConnection;
class PeerEngine;
class Torrent;
class TorrentManager;

class PeerSwarm final : public Swarm, public PickerMediator, public ChokeSender {
 public:
  PeerSwarm(PeerEngine& engine, TorrentManager& manager, Torrent& torrent);
  ~PeerSwarm() override;
  PeerSwarm(const PeerSwarm&) = delete;
  PeerSwarm& operator=(const PeerSwarm&) = delete;

  Torrent& torrent() const { return torrent_; }
  PeerEngine* engine() const { return engine_; }
  const std::vector<PeerConnection*>& connections() const { return connections_; }
  size_t connection_count() const override { return connections_.size(); }
  int half_open = 0;
  RateGroup rate_group;
  ChokerState choker_state;

  // Running, not paused, not shutting down: connections may be attached.
  bool accepting() const;

  // ---- Swarm ----
  void disconnect_all() override;
  void choke_all() override;
  void choke_pass() override;
  void optimistic_rotation() override;
  void reevaluate_interest() override;
  void send_have(uint32_t piece) override;
  void disconnect_seeds() override;
  void disconnect_peer(uint32_t peer_record) override;
  void second_upkeep() override;
  // Set by the engine when it attaches the torrent; see PeerEngine.
  void set_lookup_resolver(Resolver* r) { lookup_resolver_ = r; }
  void refresh_weights() override;
  uint32_t download_rate() const override { return download_rate_; }
  uint32_t upload_rate() const override { return upload_rate_; }
  bool all_wanted_blocks_requested() const override;
  uint32_t connected_non_seeds() const override;
  uint32_t peers_needing_encryption() const override {
    return static_cast<uint32_t>(encryption_wanted.size());
  }
  // The addresses behind peers_needing_encryption(); an address leaves it
  // when a plain handshake with it completes (a peer that falls back).
  AddressSet encryption_wanted;

  // ---- PickerMediator ----
  uint32_t requesters(uint32_t piece, uint32_t block) const override;
  void add_reference(int32_t record) override;
  void release_reference(int32_t record) override;

  // ---- ChokeSender (positions in the last choker call's list) ----
  void send_choke(size_t peer) override;
  void send_unchoke(size_t peer) override;

  // ---- For connections ----
  void add_connection(PeerConnection& c);
  void remove_connection(PeerConnection& c);
  // The choker re-evaluates one peer after its interest or snub changed.
  void interest_changed(PeerConnection& c);
  void snub_changed(PeerConnection& c);
  // A block the picker accepted: off to the disk thread; cancelled on the
  // other connections when it was requested in end-game.
  void write_block(PeerConnection& from, uint32_t piece, const ReceivedBlock& r, std::string data);
  // Pieces offered to the other connections while super-seeding.
  std::vector<uint32_t> super_seed_offers(const PeerConnection& except) const;
  // While the torrent has no metadata: the assembler that collects the
  // info dictionary from the connections (made on first use); else none.
  MetadataAssembler* metadata();
  MetadataAssembler* existing_metadata() const { return metadata_.get(); }
  // The assembler holds the checked info dictionary: the torrent takes it
  // as its metainfo, and the connections count the peers' pieces.
  void metadata_complete();
  // The sources of an info dictionary that did not match the info-hash are
  // disconnected (all but `except`, which its caller drops).
  void drop_metadata_suspects(const std::vector<uint64_t>& suspects, const PeerConnection* except);
  // Once a minute: forget old records, drop idle peers, peer rate estimates.
  void minute_step(int64_t now);

 private:
  template <typename F>
  void with_choker(F&& f);
  void block_written(uint32_t piece, uint32_t block, int result);
  // Every wanted byte has arrived (not all of it verified yet).
  bool all_blocks_received() const;

  PeerEngine* engine_;
  Resolver* lookup_resolver_ = nullptr;
  // Once a second: the name and country lookups of the connected peers.
  void lookup_peers();
  TorrentManager& manager_;
  Torrent& torrent_;
  std::vector<PeerConnection*> connections_;
  std::vector<PeerConnection*> choker_list_;  // the connections of the last choker call
  uint32_t download_rate_ = 0, upload_rate_ = 0;
  bool flushed_for_completion_ = false;
  std::unique_ptr<MetadataAssembler> metadata_;

  friend class PeerEngine;
};

}  // namespace cx
