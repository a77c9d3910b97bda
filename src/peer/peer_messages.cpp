// Messages after the handshake: sending with the hold rule, choke and
// interest both ways, the peer's have and bitfield, and our request
// pipeline with its deadlines, time-outs, cancels and snubbing.
#include <algorithm>

#include "engine/metainfo.h"
#include "engine/torrent.h"
#include "engine/torrent_stats.h"
#include "foundation/byte_order.h"
#include "foundation/format.h"
#include "net/network_loop.h"
#include "peer/peer_connection.h"
#include "peer/peer_engine.h"
#include "peer/peer_swarm.h"
#include "peer/wire.h"

namespace cx {
namespace {

// 16.16 fixed-point seconds.
constexpr uint64_t kSlowStep = 6u << 16;           // a block every 6 s
// The two branches of the step meet here: (1<<30)/2730 is 393,315, just above kSlowStep's 393,216.
// Below this rate the computed step would grow past six seconds, so the fixed six-second step is
// used instead.
constexpr uint32_t kSlowRate = 2730;                // below this the step is kSlowStep
constexpr uint64_t kMaxDeadlineOffset = 60u << 16;  // no request waits longer than a minute
// A snubbed peer that sends again within this long is forgiven a level.
constexpr int64_t kUnsnubWindow = 45;

}  // namespace

// Returns how many seconds a message of this id may wait in the send queue for others to join it.
// A result of 0, as for any id not listed (choke, request and others), means it goes out at once
// and releases whatever is held. Have messages may wait 30 s, the short control messages 1 s.
uint8_t send_hold_seconds(uint8_t id) {
  switch (static_cast<MessageId>(id)) {
    case MessageId::kUnchoke:
    case MessageId::kInterested:
    case MessageId::kNotInterested:
    case MessageId::kCancel:
      return 1;
    case MessageId::kHave: return 30;
    // The extension handshake is followed at once by the bitfield, which
    // releases it; held briefly it can share a segment with it.
    case MessageId::kExtended: return 1;
    default: return 0;
  }
}

// Gives each of count requests a deadline in whole seconds from now. step is 16384/rate seconds in
// 16.16 fixed point. The first deadline is 8 steps plus 8 s, and each later one is 3 steps
// further, capped at 60 s. At rate 16384 the step is 1 s, giving 16, 19, 22 and so on. Below
// kSlowRate the step is 6 s, giving 56 and then 60 for every later request.
std::vector<int64_t> request_deadlines(uint32_t rate, size_t count) {
  const uint64_t step = rate < kSlowRate ? kSlowStep : (uint64_t{1} << 30) / rate;
  std::vector<int64_t> out;
  out.reserve(count);
  uint64_t offset = 8 * step + (uint64_t{8} << 16);
  for (size_t i = 0; i < count; ++i) {
    offset = std::min(offset, kMaxDeadlineOffset);
    out.push_back(static_cast<int64_t>(offset >> 16));
    offset += 3 * step;
  }
  return out;
}

// Sizes the pipeline as rate times queue_factor, in blocks, rounded to nearest, plus one once rate
// reaches 2048. For example, rate 32768, factor 2 and block 16384 give (65536 + 8192) / 16384 = 4,
// then 5. The result lies between min(2, cap) and cap, where cap is the peer's own limit bounded
// to 1..kMaxRequestTarget. A snubbed peer gets one request only. A block size of 0 falls back to
// kDefaultBlockSize, and a negative factor counts as 0.
uint16_t request_target(uint32_t rate, int queue_factor, uint32_t block_size, bool snubbed, uint32_t peer_limit) {
  if (snubbed) return 1;
  const uint64_t b = block_size ? block_size : kDefaultBlockSize;
  uint64_t target = (uint64_t{rate} * static_cast<uint64_t>(std::max(queue_factor, 0)) + b / 2) / b;
  if (rate >= 2048) ++target;
  const uint64_t cap = std::clamp<uint64_t>(peer_limit, 1, kMaxRequestTarget);
  return static_cast<uint16_t>(std::clamp<uint64_t>(target, std::min<uint64_t>(2, cap), cap));
}

// Returns the largest of three figures: the smoothed rate, the last interval's rate, and the bytes
// received so far this interval scaled to a per-second figure.
uint32_t request_sizing_rate(uint32_t smoothed, uint32_t last_interval, uint64_t received_this_interval,
                             uint64_t interval_ms) {
  // The running interval lets a new fast connection open its pipeline
  // before the meter's first refresh; counted over at least a second, it
  // can only say "at least this much".
  const uint64_t running = received_this_interval * 1000 / std::max<uint64_t>(interval_ms, 1000);
  return static_cast<uint32_t>(std::max<uint64_t>({smoothed, last_interval, std::min<uint64_t>(running, UINT32_MAX)}));
}

// ---- Sending ----

void PeerConnection::hold(uint8_t seconds) {
  // A hold of zero releases: the held data may go, and released_at_ restarts the keep-alive timer
  // used by keep_alive_step.
  if (seconds == 0) {
    clear_flags(kSockHoldSend);
    hold_countdown_ = 0;
    released_at_ = now();
    return;
  }
  if (!has_flags(kSockHoldSend)) {
    // Queued data leaves soon anyway; the message goes with it.
    if (!send_queue().empty()) {
      released_at_ = now();
      return;
    }
    // Starts a hold. second_tick counts hold_countdown_ down once per tick and clears the flag
    // when it reaches zero.
    set_flags(kSockHoldSend);
    hold_countdown_ = seconds;
    return;
  }
  // When a hold is already running, a shorter hold wins and a longer one never extends it, so the
  // message due earliest sets the release.
  hold_countdown_ = std::min(hold_countdown_, seconds);
}

// Frames a message as a 4-byte big-endian length that counts the id byte, then the id, then the
// payload. hold runs before the append, so its empty-queue check sees only what was queued
// earlier.
void PeerConnection::send(uint8_t id, std::string_view payload) {
  last_sent_ = now();
  hold(send_hold_seconds(id));
  char head[5];
  write_be32(head, static_cast<uint32_t>(payload.size() + 1));
  head[4] = static_cast<char>(id);
  send_queue().append(head, 5);
  send_queue().append(payload);
}

void PeerConnection::send_keepalive() {
  last_sent_ = now();
  hold(kHoldKeepAlive);
  // A zero length with no id byte is the keep-alive message.
  send_queue().append("\0\0\0\0", 4);
  log(peer_log::kKeepAlive, u"Send Keepalive");
}

// ---- Choke and interest ----

void PeerConnection::set_choke(bool on) {
  // Repeated calls with the same state send nothing.
  if (choke.am_choking == on) return;
  choke.am_choking = on;
  choke_changed();
}

void PeerConnection::choke_changed() {
  // Before the handshake nothing goes on the wire; only the flag is kept.
  if (!handshake_done_) return;
  if (choke.am_choking) {
    // Choking discards the peer's pending requests. With their owner cleared, reads still in
    // flight are not answered after the choke.
    drop_uploads();
    log(peer_log::kSendChoke, u"Send Choke");
    send(static_cast<uint8_t>(MessageId::kChoke), {});
  } else {
    // is_new is cleared by the first unchoke.
    choke.is_new = false;
    log(peer_log::kSendChoke, u"Send Unchoke");
    send(static_cast<uint8_t>(MessageId::kUnchoke), {});
  }
}

void PeerConnection::set_interested(bool on) {
  if (am_interested_ != on) {
    am_interested_ = on;
    if (handshake_done_) {
      log(peer_log::kSendInterest, on ? u"Send Interested" : u"Send Not Interested");
      send(static_cast<uint8_t>(on ? MessageId::kInterested : MessageId::kNotInterested), {});
    }
  }
  // Runs whether or not interest changed, so the meter's weights follow the current priority and
  // rate on every call.
  refresh_weights();
}

void PeerConnection::update_interest() {
  if (swarm_ == nullptr) return;
  const Torrent& t = torrent();
  // Interested while not paused and either blocks are still outstanding from this peer or the
  // picker wants some piece the peer has.
  const bool on = !t.has(state::kPaused) && (!outstanding_.empty() || t.picker().wants_from(peer_have_));
  set_interested(on);
}

void PeerConnection::refresh_weights() {
  if (swarm_ == nullptr) return;
  // Weights come from the torrent's bandwidth priority, our interest and the current download
  // rate, applied within the swarm's shared rate group.
  apply_weights(meter(), rate_weights(torrent().bandwidth_priority, am_interested_, meter().download_rate),
                &swarm_->rate_group);
  engine_.net().bandwidth().limit_until_allocated(meter());
}

uint32_t PeerConnection::interesting_count() const {
  return swarm_ ? torrent().picker().interesting_count(peer_have_) : 0;
}

void PeerConnection::send_have(uint32_t piece) {
  // A peer that already has every piece gets no haves.
  if (peer_have_count_ == piece_count_) return;
  log(peer_log::kSendHave, u"Send Have %d", piece);
  send(static_cast<uint8_t>(MessageId::kHave), have_payload(piece));
}

// ---- Receiving ----

bool PeerConnection::handle_message(const char* body, uint32_t length) {
  // body[0] is the message id and length counts it, so the payload is length - 1 bytes.
  const uint8_t id = static_cast<uint8_t>(body[0]);
  const std::string_view payload(body + 1, length - 1);
  // Without metadata the piece count is unknown, so have and bitfield can't be checked yet. They
  // are kept for metadata_arrived.
  if (piece_count_ == 0 && torrent().needs_metadata() &&
      (id == static_cast<uint8_t>(MessageId::kHave) || id == static_cast<uint8_t>(MessageId::kBitfield))) {
    return stash_before_metadata(id, payload);
  }
  // Sizes are checked here, before any fixed-offset field is read below.
  if (!message_shape_ok(id, length, piece_count_, payload)) return false;
  switch (static_cast<MessageId>(id)) {
    case MessageId::kChoke: got_choke(); return true;
    case MessageId::kUnchoke: got_unchoke(); return true;
    case MessageId::kInterested: got_interest(true); return true;
    case MessageId::kNotInterested: got_interest(false); return true;
    case MessageId::kHave: return got_have(read_be32(payload.data()));
    case MessageId::kBitfield: got_bitfield(payload); return true;
    case MessageId::kRequest:
      return handle_request(read_be32(payload.data()), read_be32(payload.data() + 4), read_be32(payload.data() + 8));
    case MessageId::kPiece:
      got_piece(read_be32(payload.data()), read_be32(payload.data() + 4), payload.substr(8));
      return true;
    case MessageId::kCancel:
      handle_cancel(read_be32(payload.data()), read_be32(payload.data() + 4), read_be32(payload.data() + 8));
      return true;
    case MessageId::kExtended: return handle_extended(payload);
  }
  // An id outside the switch returns false.
  return false;
}

void PeerConnection::got_choke() {
  log(peer_log::kGotChoke, u"Got Choke");
  // A repeated choke is only logged.
  if (peer_choking_) return;
  peer_choking_ = true;
  // Everything outstanding goes back to the picker as late, and the snub clock stops while the
  // peer chokes us.
  return_requests(true);
  request_clock_ = 0;
}

void PeerConnection::got_unchoke() {
  log(peer_log::kGotChoke, u"Got Unchoke");
  if (!peer_choking_) return;
  peer_choking_ = false;
  // Refills the pipeline at once rather than waiting for the next second_tick.
  request_more();
}

void PeerConnection::got_interest(bool interested) {
  log(peer_log::kGotInterest, interested ? u"Got Interested" : u"Got Not Interested");
  // A seed wants nothing from us, whatever it says.
  const bool value = interested && peer_have_count_ != piece_count_;
  if (value == choke.peer_interested) return;
  choke.peer_interested = value;
  // The choker hears only of real changes.
  swarm_->interest_changed(*this);
}

bool PeerConnection::got_have(uint32_t piece) {
  // A duplicate have is logged and tolerated; availability is not counted twice.
  if (peer_have_.get(piece)) {
    log(peer_log::kGotBadHave, u"Got Bad Have %d", piece);
    return true;
  }
  PiecePicker& picker = torrent().picker();
  picker.add_availability(piece);
  peer_have_.set(piece);
  // A single new interesting piece is enough to become interested. Losing interest is left to
  // update_interest.
  if (!am_interested_ && picker.is_interesting(piece)) set_interested(true);
  // bytes_announced_ sums announced piece sizes; minute_tick turns the total into the peer's
  // long-term rate.
  bytes_announced_ += picker.piece_size(piece);
  log(peer_log::kGotHave, u"Got Have %d", piece);
  set_have_count(peer_have_count_ + 1);
  return true;
}

void PeerConnection::got_bitfield(std::string_view bits) {
  PiecePicker& picker = torrent().picker();
  // The previous bitfield's availability is taken out first, so a second bitfield, or one after
  // haves, is not counted twice.
  picker.remove_availability(peer_have_);
  // Spare bits past the piece count are cleared: nobody has those pieces.
  peer_have_ = Bitfield::from_bytes(piece_count_, {reinterpret_cast<const uint8_t*>(bits.data()), bits.size()});
  picker.add_availability(peer_have_);
  update_interest();
  set_have_count(peer_have_.count());
}

void PeerConnection::set_have_count(uint32_t count) {
  peer_have_count_ = count;
  const bool seed = count == piece_count_;
  if (PeerRecord* r = torrent().peer_records.get(record_)) r->is_seed = seed;
  // A seed talking to a finished torrent has nothing to exchange, so the connection is dropped.
  if (seed && torrent().complete()) disconnect();
}

// ---- Our requests ----

bool PeerConnection::may_request() const {
  // Refills wait until at least a quarter of the target is free. With a target of 8, requests go
  // out only while 6 or fewer are outstanding, so they leave in batches of two or more.
  return am_interested_ && !peer_choking_ && outstanding_.size() <= (size_t{request_target_} * 3) / 4;
}

void PeerConnection::update_request_target() {
  // The smoothed rate trails a connection that is speeding up by seconds;
  // the last interval's own figure, taken as soon as the meter refreshes,
  // lets the pipeline open as fast as the peer answers.
  const uint32_t rate = request_sizing_rate(meter().download_rate, meter().download_sample, meter().received,
                                            engine_.net().ms_since_rate_update());
  request_target_ = request_target(rate, engine_.config().dl_queue_factor, torrent().picker().block_size(),
                                   snub_level_ != 0, peer_reqq_);
}

void PeerConnection::trim_requests(int64_t t) {
  // A peer that is sending keeps what it was asked for, even when a slow
  // second lowers its target: only silence gives requests back.
  if (request_clock_ == 0 || t - request_clock_ < kRequestStallAfter || outstanding_.size() <= request_target_) return;
  PiecePicker& picker = torrent().picker();
  // The newest are the least likely to be on their way already; one that
  // is still comes back as a late block the picker can take.
  while (outstanding_.size() > request_target_) {
    const BlockRequest r = outstanding_.back();
    outstanding_.pop_back();
    log(peer_log::kCancelling, u"Cancelling %d:%d->%d", r.piece, r.offset, r.length);
    send(static_cast<uint8_t>(MessageId::kCancel), block_payload(r.piece, r.offset, r.length));
    picker.request_returned(r.piece, r.block, true);
  }
}

void PeerConnection::keep_alive_step(int64_t t) {
  if (released_at_ > t) {
    released_at_ = t;  // the clock went back
    return;
  }
  // Measured from the last release, not the last send: a message sitting in a held queue has not
  // reached the peer.
  if (t - released_at_ <= kKeepAliveAfter) return;
  // A held message keeps the line alive as well as a keep-alive would.
  if (!has_flags(kSockHoldSend)) send_keepalive();
  // hold(0) flushes the keep-alive or the held message at once and restarts the timer through
  // released_at_.
  hold(0);
}

void PeerConnection::request_more_if_allowed() {
  if (handshake_done_ && may_request()) request_more();
}

void PeerConnection::request_more() {
  if (swarm_ == nullptr) return;
  // The disk is behind: the blocks already asked for are enough for now.
  if (engine_.disk_backlog()) return;
  update_request_target();
  if (outstanding_.size() >= request_target_) return;
  PiecePicker& picker = torrent().picker();
  // In end game, a new batch waits until every block outstanding from this peer has arrived or
  // been returned.
  if (picker.end_game() && !outstanding_.empty()) return;
  // request_target_ never exceeds kMaxRequestTarget, so want always fits this array.
  PickedBlock picked[kMaxRequestTarget];
  const size_t want = request_target_ - outstanding_.size();
  const size_t n = picker.pick(PickerPeer{peer_have_, record_}, std::span(picked, want));
  if (n == 0) return;
  const int64_t t = now();
  // Deadlines follow the smoothed rate, not the larger sizing rate used for the target.
  const std::vector<int64_t> deadlines = request_deadlines(meter().download_rate, n);
  // The clock starts only with the first batch after an idle spell; later batches leave it, and
  // got_piece and got_choke move it.
  if (request_clock_ == 0) request_clock_ = t;
  last_activity_ = t;
  for (size_t i = 0; i < n; ++i) {
    const PickedBlock& b = picked[i];
    outstanding_.push_back(BlockRequest{b.piece, b.block, b.offset, b.length, t + deadlines[i]});
    log(peer_log::kRequesting, u"Requesting %d:%d->%d", b.piece, b.offset, b.length);
    send(static_cast<uint8_t>(MessageId::kRequest), block_payload(b.piece, b.offset, b.length));
  }
}

void PeerConnection::return_requests(bool late) {
  if (swarm_ == nullptr) return;
  // Forgotten first: the picker asks who else still has a block outstanding.
  std::vector<BlockRequest> returned;
  returned.swap(outstanding_);
  PiecePicker& picker = torrent().picker();
  for (const BlockRequest& r : returned) picker.request_returned(r.piece, r.block, late);
}

// Drops only the first matching request and leaves the picker alone. PeerSwarm::write_block calls
// it once another connection's copy of the block was accepted.
void PeerConnection::cancel_block(uint32_t piece, uint32_t block) {
  auto it = std::find_if(outstanding_.begin(), outstanding_.end(),
                         [&](const BlockRequest& r) { return r.piece == piece && r.block == block; });
  if (it == outstanding_.end()) return;
  log(peer_log::kCancelling, u"Cancelling %d:%d->%d", it->piece, it->offset, it->length);
  send(static_cast<uint8_t>(MessageId::kCancel), block_payload(it->piece, it->offset, it->length));
  outstanding_.erase(it);
}

bool PeerConnection::has_requested(uint32_t piece, uint32_t block) const {
  return std::any_of(outstanding_.begin(), outstanding_.end(),
                     [&](const BlockRequest& r) { return r.piece == piece && r.block == block; });
}

void PeerConnection::got_piece(uint32_t piece, uint32_t offset, std::string_view data) {
  Torrent& t = torrent();
  PiecePicker& picker = t.picker();
  const uint32_t n = static_cast<uint32_t>(data.size());
  const PickerPeer me{peer_have_, record_};
  // A piece is matched to a request by piece, offset and exact length; a short or long answer
  // falls through to the unrequested path.
  auto it = std::find_if(outstanding_.begin(), outstanding_.end(),
                         [&](const BlockRequest& r) { return r.piece == piece && r.offset == offset && r.length == n; });
  if (it != outstanding_.end()) {
    // Downloaded bytes count even when the picker turns the block down.
    if (PeerRecord* r = t.peer_records.get(record_)) r->downloaded += n;
    t.downloaded += n;
    log(peer_log::kGotPiece, u"Got Piece: %d:%d->%d", piece, offset, n);
    outstanding_.erase(it);
    const ReceivedBlock r = picker.block_received(me, piece, offset, n);
    if (r.accepted) {
      swarm_->write_block(*this, piece, r, std::string(data));
    } else {
      t.wasted_bytes += n;  // somebody else's copy arrived first
    }
    if (swarm_ == nullptr) return;  // the write failed and stopped the torrent
    // Measured from request_clock_, which holds the previous block's arrival or the first request
    // of the batch.
    if (snub_level_ != 0 && now() - request_clock_ < kUnsnubWindow) set_snub(static_cast<uint8_t>(snub_level_ - 1));
    update_interest();
    // The clock restarts from this block while more are awaited, and stops when none are.
    request_clock_ = outstanding_.empty() ? 0 : now();
    if (may_request()) request_more();
    return;
  }
  const uint32_t bs = picker.block_size();
  // Only a full, aligned block can be taken late. A shorter last block of a piece that was not
  // requested is always wasted.
  if (n == bs && offset % bs == 0) {
    const ReceivedBlock r = picker.accept_late_block(me, piece, offset, n);
    if (r.accepted) {
      log(peer_log::kGotPiece, u"Got OLD Piece: %d:%d->%d", piece, offset, n);
      swarm_->write_block(*this, piece, r, std::string(data));
      return;
    }
  }
  t.wasted_bytes += n;
  log(peer_log::kGotPieceUnrequested, u"Got Piece Unrequested: %d:%d->%d", piece, offset, n);
}

void PeerConnection::set_snub(uint8_t level) {
  const bool was = snub_level_ != 0;
  snub_level_ = level;
  choke.snubbed = level != 0;
  // The choker is told only when the snubbed state flips and the peer is interested.
  if (was != choke.snubbed && choke.peer_interested && swarm_ != nullptr) swarm_->snub_changed(*this);
}

void PeerConnection::time_out_requests(int64_t t) {
  PiecePicker& picker = torrent().picker();
  // Requests leave from the front in deadline order. The oldest gets kFirstRequestGrace extra;
  // once it has timed out the rest get none, so a silent peer loses its whole overdue queue in one
  // tick.
  int64_t grace = kFirstRequestGrace;
  while (!outstanding_.empty() && t > outstanding_.front().deadline + grace) {
    const BlockRequest r = outstanding_.front();
    outstanding_.erase(outstanding_.begin());
    log(peer_log::kCancelling, u"Cancelling %d:%d->%d", r.piece, r.offset, r.length);
    send(static_cast<uint8_t>(MessageId::kCancel), block_payload(r.piece, r.offset, r.length));
    picker.request_returned(r.piece, r.block, true);
    grace = 0;
  }
}

bool PeerConnection::stash_before_metadata(uint8_t id, std::string_view payload) {
  if (id == static_cast<uint8_t>(MessageId::kBitfield)) {
    // No torrent has more pieces than this; the exact length is checked
    // once the piece count is known.
    if (payload.size() > (kMaxPieceCount + 7) / 8) return false;
    pending_bitfield_.assign(payload);
    // A bitfield supersedes haves stashed before it. Haves that come after it are kept apart and
    // applied later.
    pending_haves_ = Bitfield();
    return true;
  }
  if (payload.size() != 4) return false;
  const uint32_t piece = read_be32(payload.data());
  if (piece >= kMaxPieceCount) return false;
  // The have set is sized to kMaxPieceCount on first use, as the real piece count is not known
  // yet.
  if (pending_haves_.size() == 0) pending_haves_ = Bitfield(kMaxPieceCount);
  pending_haves_.set(piece);
  return true;
}

void PeerConnection::metadata_arrived() {
  if (swarm_ == nullptr) return;
  Torrent& t = torrent();
  piece_count_ = t.piece_count();
  peer_have_ = Bitfield(piece_count_);
  peer_have_count_ = 0;
  std::string bits;
  bits.swap(pending_bitfield_);
  Bitfield haves;
  std::swap(haves, pending_haves_);
  if (!bits.empty()) {
    // The stashed bitfield must have exactly one byte per eight pieces, rounded up.
    if (bits.size() != (size_t{piece_count_} + 7) / 8) {
      fail(u"Disconnect: Bad packet");
      return;
    }
    got_bitfield(bits);
    // Checked again because got_bitfield can end in a disconnect.
    if (swarm_ == nullptr) return;
  }
  for (uint32_t p = 0; p < haves.size(); ++p) {
    if (!haves.get(p)) continue;
    // A stashed have past the now-known piece count ends the connection.
    if (p >= piece_count_) {
      fail(u"Disconnect: Bad packet");
      return;
    }
    // Pieces already set by the bitfield are skipped so they are not logged as bad haves.
    if (!peer_have_.get(p)) got_have(p);
    if (swarm_ == nullptr) return;
  }
  // The first handshake named no metadata size; now there is one to give.
  if (supports_extensions_ && handshake_done_) send_extension_handshake();
  update_interest();
  request_more_if_allowed();
}

void PeerConnection::second_tick() {
  // All per-second work runs only after the handshake and while attached to a swarm.
  if (swarm_ == nullptr || !handshake_done_) return;
  const int64_t t = now();
  request_metadata();
  if (may_request()) request_more();
  time_out_requests(t);
  refresh_weights();
  if (last_sent_ > t) last_sent_ = t;  // the clock went back
  keep_alive_step(t);
  // Snubbing starts when no block has come for snub_after seconds since request_clock_; end game
  // uses its own limit.
  if (snub_level_ == 0 && request_clock_ != 0) {
    const int64_t snub_after = torrent().picker().end_game() ? kEndGameSnubAfter : kSnubAfter;
    if (request_clock_ > t) {
      request_clock_ = t;
    } else if (t - request_clock_ > snub_after) {
      set_snub(1);
    }
  }
  if (!uploads_.empty()) serve_uploads();
  if (swarm_ == nullptr) return;
  update_request_target();
  // The target is recomputed first so trim_requests compares against the current rate.
  trim_requests(t);
  // Counts a hold down once per tick. At zero the queue is released and the keep-alive timer
  // restarts.
  if (hold_countdown_ > 0 && --hold_countdown_ == 0) {
    log(peer_log::kAggregated, u"Sending %d bytes of aggregated data", send_queue().size());
    clear_flags(kSockHoldSend);
    released_at_ = t;
  }
  // The choker reads the rates from these copies.
  choke.download_rate = meter().download_rate;
  choke.upload_rate = meter().upload_rate;
  super_seed_step();
  pex_step();
}

void PeerConnection::minute_tick() {
  if (!handshake_done_) return;
  // peer_rate_ folds in the bytes the peer announced over the last minute; rate_steps_ counts
  // minutes, stopping at 255.
  peer_rate_ = long_term_peer_rate(peer_rate_, bytes_announced_, rate_steps_);
  bytes_announced_ = 0;
  if (rate_steps_ < 255) ++rate_steps_;
}

}  // namespace cx
