// One TCP connection to another BitTorrent peer: the handshake in both
// directions, the framed message loop, our requests to the peer (the
// download pipeline) and the peer's requests to us (serving from disk).
//
// The protocol runs in step() as a small state machine:
//   outgoing  0 -> 1 (TCP up) -> 2 (peer's handshake) -> 3 <-> 4
//   incoming  100 -> 104 (first bytes) -> 101 (48 bytes) -> 102 (peer id) -> 3 <-> 4
//   3 waits for a message length, 4 for its body; 98 and 99 report errors.
//
// Ownership: the network loop's socket table owns the object. The torrent's
// PeerSwarm lists it while it is attached; the peer record points at it
// while it is live. Disk reads in flight hold their UploadRequest, whose
// owner pointer is cleared when the request is dropped, so a read that
// completes after a choke or a disconnect finds nobody to send to.
//
// Threads: the network thread, under the engine lock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bitfield.h"
#include "engine/choker.h"
#include "engine/peer_id.h"
#include "foundation/format.h"
#include "net/net_socket.h"
#include "peer/ut_pex.h"

namespace cx {

class BValue;
class PeerEngine;
class PeerSwarm;
class Torrent;
struct DiskJob;
struct MetadataMessage;

// Protocol states.
namespace peer_state {
inline constexpr uint16_t kOutgoingStart = 0;
inline constexpr uint16_t kOutgoingConnected = 1;
inline constexpr uint16_t kOutgoingHandshake = 2;
inline constexpr uint16_t kMessageLength = 3;
inline constexpr uint16_t kMessageBody = 4;
inline constexpr uint16_t kErrorBeforeConnect = 98;
inline constexpr uint16_t kError = 99;
inline constexpr uint16_t kIncomingAccepted = 100;
inline constexpr uint16_t kIncomingHandshake = 101;
inline constexpr uint16_t kIncomingPeerId = 102;
inline constexpr uint16_t kIncomingFirstBytes = 104;
}  // namespace peer_state

// Peer-traffic log categories.
namespace peer_log {
inline constexpr uint32_t kKeepAlive = 0x1;
inline constexpr uint32_t kRequesting = 0x2;
inline constexpr uint32_t kCancelling = 0x4;
inline constexpr uint32_t kSendHave = 0x8;
inline constexpr uint32_t kSendChoke = 0x10;
inline constexpr uint32_t kSendInterest = 0x20;
inline constexpr uint32_t kSendPiece = 0x40;
inline constexpr uint32_t kBadRequest = 0x80;
inline constexpr uint32_t kGotRequest = 0x100;
inline constexpr uint32_t kGotCancel = 0x200;
inline constexpr uint32_t kGotCancelUnrequested = 0x400;
inline constexpr uint32_t kGotPiece = 0x800;
inline constexpr uint32_t kGotPieceUnrequested = 0x1000;
inline constexpr uint32_t kGotChoke = 0x2000;
inline constexpr uint32_t kGotInterest = 0x4000;
inline constexpr uint32_t kGotHave = 0x8000;
inline constexpr uint32_t kGotBadHave = 0x10000;
inline constexpr uint32_t kDisconnect = 0x20000;
inline constexpr uint32_t kAggregated = 0x40000;
inline constexpr uint32_t kConnecting = 0x100000;
inline constexpr uint32_t kIncoming = 0x200000;
}  // namespace peer_log

// Seconds a message may be held back so that small ones leave together.
inline constexpr uint8_t kHoldKeepAlive = 5;
uint8_t send_hold_seconds(uint8_t message_id);

inline constexpr uint16_t kInitialRequestTarget = 2;
// A peer that serves in batches (a bandwidth pulse, reads gathered per
// pass) answers a whole batch late: throughput is then what is in flight
// over that delay, so a fast peer is kept busy only with a deep queue. The
// peer's own "reqq" bounds it further.
inline constexpr uint16_t kMaxRequestTarget = 500;
// Requests of one peer waiting to be served; more is abuse. Common clients
// keep up to 500 outstanding on a fast link, so the bound sits well above.
inline constexpr size_t kMaxUploadQueue = 2048;
inline constexpr uint32_t kPieceHeaderBytes = 13;
inline constexpr std::string_view kClientVersionText = "Corvexia 1.1.2.0";

inline constexpr uint16_t kConnectTimeout = 8;
inline constexpr uint16_t kOutgoingHandshakeTimeout = 20;
inline constexpr uint16_t kIncomingHandshakeTimeout = 30;
inline constexpr uint16_t kMessageTimeout = 200;
// Some clients drop a peer they heard nothing from for 20 s; a keep-alive
// leaves well before that.
inline constexpr int64_t kKeepAliveAfter = 15;
inline constexpr int64_t kSnubAfter = 60;
// A peer that sent us nothing for this long while our requests wait keeps
// only what its fading rate still sizes; the rest go back to the picker for
// other peers, and again each second it stays quiet.
inline constexpr int64_t kRequestStallAfter = 5;
// In end-game the last blocks wait for whoever holds them: a peer silent
// this long is snubbed and keeps a single request.
inline constexpr int64_t kEndGameSnubAfter = 10;
inline constexpr int64_t kFirstRequestGrace = 60;

// One of our requests to the peer.
struct BlockRequest {
  uint32_t piece = 0;
  uint32_t block = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  int64_t deadline = 0;  // Unix seconds
};

// One of the peer's requests to us.
struct UploadRequest {
  uint32_t piece = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  bool read_submitted = false;
  // Cleared when the request is dropped; the read's completion checks it.
  class PeerConnection* owner = nullptr;
};

// The first piece-count deadlines of a batch of new requests, in seconds
// from now, for a peer sending `rate` bytes per second.
std::vector<int64_t> request_deadlines(uint32_t rate, size_t count);
// Requests to keep outstanding at `rate` bytes per second: `queue_factor`
// seconds of data, never more than the peer's own limit (its "reqq").
uint16_t request_target(uint32_t rate, int queue_factor, uint32_t block_size, bool snubbed,
                       uint32_t peer_limit = kMaxRequestTarget);
// The rate a request target is sized by: the meter's smoothed rate, its
// last interval, and the running interval's bytes taken as a whole second's
// worth. Bytes that arrived in a burst are never spread over less than a
// second: 40 KB within 50 ms is not a peer sending 800 KB/s.
uint32_t request_sizing_rate(uint32_t smoothed, uint32_t last_interval, uint64_t received_this_interval,
                             uint64_t interval_ms);
// Bytes of reads that serving may have in flight.
int64_t upload_read_budget(int ul_queue_factor, uint32_t upload_rate, size_t send_queued);

class PeerConnection final : public NetSocket {
 public:
  // Outgoing, to a record of the torrent (protocol state 0, half-open).
  PeerConnection(PeerEngine& engine, PeerSwarm& swarm, int32_t record);
  // Incoming, for an accepted connection (protocol state 100).
  PeerConnection(PeerEngine& engine, uint32_t ip, uint16_t port);
  ~PeerConnection() override;

  // ---- NetSocket ----
  bool step() override;
  void on_timer() override;

  // ---- Identity and state ----
  uint32_t remote_ip() const { return remote_ip_; }
  uint16_t remote_port() const { return remote_port_; }
  // The first four bytes of an incoming connection, once they were sniffed.
  std::string_view first_bytes() const { return std::string_view(first_bytes_, sizeof first_bytes_); }
  bool incoming() const { return incoming_; }
  bool handshake_done() const { return handshake_done_; }
  bool half_open() const { return half_open_; }
  bool supports_extensions() const { return supports_extensions_; }
  int32_t record() const { return record_; }
  PeerSwarm* swarm() const { return swarm_; }
  const PeerId& peer_id() const { return peer_id_; }
  const std::optional<std::u16string>& client_version() const { return client_version_; }
  const Bitfield& peer_have() const { return peer_have_; }
  uint32_t peer_have_count() const { return peer_have_count_; }
  bool is_seed() const { return piece_count_ > 0 && peer_have_count_ == piece_count_; }
  bool am_choking() const { return choke.am_choking; }
  bool am_interested() const { return am_interested_; }
  bool peer_choking() const { return peer_choking_; }
  bool peer_interested() const { return choke.peer_interested; }
  uint8_t snub_level() const { return snub_level_; }
  uint16_t request_target_now() const { return request_target_; }
  const std::vector<BlockRequest>& outstanding() const { return outstanding_; }
  size_t upload_queue_size() const { return uploads_.size(); }
  int64_t last_activity() const { return last_activity_; }
  int64_t super_seed_offer() const { return super_seed_offer_; }
  uint32_t peer_rate_estimate() const { return peer_rate_; }
  // When the oldest of our unanswered requests went out (Unix seconds); 0 none.
  int64_t request_clock() const { return request_clock_; }
  // What the peer's extension handshake offered: its ids for the metadata
  // exchange and peer exchange (0: not offered) and its metadata size (-1:
  // none given).
  uint8_t peer_ut_metadata_id() const { return peer_ut_metadata_; }
  uint8_t peer_ut_pex_id() const { return peer_ut_pex_; }
  int64_t peer_metadata_size() const { return peer_metadata_size_; }

  // The choker's view; it lives here so the choker can change am_choking.
  ChokerPeer choke;

  // ---- Operations of the torrent and its swarm ----
  void disconnect();
  void set_choke(bool on);
  // The choker already changed am_choking: tell the peer.
  void choke_changed();
  void set_interested(bool on);
  void update_interest();
  void send_have(uint32_t piece);
  void request_more();
  // request_more when the handshake is done and may_request holds.
  void request_more_if_allowed();
  // End-game: the block arrived from somebody else.
  void cancel_block(uint32_t piece, uint32_t block);
  bool has_requested(uint32_t piece, uint32_t block) const;
  void second_tick();
  // Once a minute: the long-term estimate of the peer's own download rate.
  void minute_tick();
  uint32_t interesting_count() const;
  void refresh_weights();
  // The torrent's metadata arrived while connected: the pieces the peer
  // announced before are counted now, and interest follows.
  void metadata_arrived();
  // How the metadata assembler names this connection: a number never given
  // to another connection (an address may be, once this one is freed, and
  // the assembler remembers the sources it banned).
  uint64_t metadata_key() const { return serial_; }

 private:
  friend class PeerSwarm;

  // Handshake and framing.
  bool step_outgoing_start();
  bool step_outgoing_connected();
  bool step_outgoing_handshake();
  bool step_message_length();
  bool step_message_body();
  bool step_error();
  // The dialled peer closed on our plain handshake without a word.
  bool closed_after_plain_handshake() const;
  bool step_incoming_first_bytes();
  bool step_incoming_handshake();
  bool step_incoming_peer_id();
  void handshake_completed();
  void attach_torrent(PeerSwarm& swarm);
  void attach_record(int32_t record);
  void clear_half_open();
  void fail(std::u16string_view text);  // logs the disconnect text, then disconnects
  void shut();                          // an incoming connection never attached

  // Messages.
  void send(uint8_t id, std::string_view payload);
  void send_keepalive();
  void hold(uint8_t seconds);
  bool handle_message(const char* body, uint32_t length);
  void got_choke();
  void got_unchoke();
  void got_interest(bool interested);
  bool got_have(uint32_t piece);
  void got_bitfield(std::string_view bits);
  void got_piece(uint32_t piece, uint32_t offset, std::string_view data);
  void set_have_count(uint32_t count);
  bool may_request() const;
  void update_request_target();
  // The peer went quiet with more outstanding than its target: the newest
  // requests go back to the picker.
  void trim_requests(int64_t now);
  void keep_alive_step(int64_t now);
  void return_requests(bool late);
  void time_out_requests(int64_t now);
  void set_snub(uint8_t level);

  // Serving.
  bool handle_request(uint32_t piece, uint32_t offset, uint32_t length);
  void handle_cancel(uint32_t piece, uint32_t offset, uint32_t length);
  void serve_uploads();
  void drop_uploads();
  void read_done(const std::shared_ptr<UploadRequest>& request, DiskJob& job);
  void send_bitfield();
  void send_extension_handshake();
  bool handle_extended(std::string_view payload);
  void read_extension_handshake(const BValue& dict);
  // We offer the metadata exchange when we hold the info dictionary's bytes,
  // and peer exchange for torrents that are not private.
  bool offers_metadata() const;
  bool offers_pex() const;
  bool handle_ut_metadata(std::string_view body);
  bool handle_ut_pex(std::string_view body);
  // A torrent without metadata: the peer's answers, and our requests for
  // the pieces of the info dictionary it may be asked for.
  bool handle_metadata_answer(const MetadataMessage& m);
  void request_metadata();
  // Bitfield and have messages that came before the metadata, kept until
  // the piece count is known.
  bool stash_before_metadata(uint8_t id, std::string_view payload);
  // From the per-second upkeep: our peer-exchange message when one is due.
  void pex_step();
  std::vector<PexPeer> pex_candidates() const;
  void super_seed_step();

  template <typename... A>
  void log(uint32_t category, std::u16string_view fmt, const A&... a) {
    if (log_wanted(category)) write_log(wformat(fmt, a...));
  }
  bool log_wanted(uint32_t category) const;
  void write_log(std::u16string_view message);

  Torrent& torrent() const;
  int64_t now() const;

  PeerEngine& engine_;
  const uint64_t serial_;
  PeerSwarm* swarm_ = nullptr;
  int32_t record_ = -1;
  uint32_t message_length_ = 0;
  Bitfield peer_have_;
  uint32_t piece_count_ = 0;
  uint32_t peer_have_count_ = 0;
  bool handshake_done_ = false;
  bool half_open_ = false;
  bool am_interested_ = false;
  bool peer_choking_ = true;
  uint8_t snub_level_ = 0;
  bool incoming_ = false;
  bool supports_extensions_ = false;
  uint16_t request_target_ = kInitialRequestTarget;
  uint8_t hold_countdown_ = 0;
  uint8_t rate_steps_ = 0;
  int64_t last_sent_ = 0;
  // When our queued bytes were last free to leave (no hold on them).
  int64_t released_at_ = 0;
  uint32_t peer_reqq_ = kMaxRequestTarget;
  int64_t plain_handshake_sent_at_ = -1;  // outgoing: our handshake went out, no reply read yet
  int64_t request_clock_ = 0;
  int64_t last_activity_ = 0;
  uint64_t bytes_announced_ = 0;
  uint32_t peer_rate_ = 0;
  std::vector<BlockRequest> outstanding_;
  std::deque<std::shared_ptr<UploadRequest>> uploads_;
  std::optional<std::u16string> client_version_;
  PeerId peer_id_;
  uint32_t remote_ip_ = 0;
  uint16_t remote_port_ = 0;
  int64_t super_seed_offer_ = -1;
  uint8_t peer_ut_metadata_ = 0;
  uint8_t peer_ut_pex_ = 0;
  int64_t peer_metadata_size_ = -1;
  PexSender pex_;
  int64_t next_pex_at_ = 0;  // Unix seconds; our first message goes at the first upkeep
  std::optional<int64_t> last_pex_taken_;
  std::string pending_bitfield_;
  Bitfield pending_haves_;  // sized to the largest piece count once a have came
  char first_bytes_[4] = {};  // an incoming connection's first bytes, sniffed for HTTP
};

}  // namespace cx
