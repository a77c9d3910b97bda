// The connection's life: construction, the handshake in both directions,
// framing, time-outs, disconnection and the peer-traffic log.
#include "peer/peer_connection.h"

#include <atomic>
#include <cstring>

#include "config/error_texts.h"
#include "engine/client_names.h"
#include "engine/torrent.h"
#include "foundation/byte_order.h"
#include "foundation/format.h"
#include "foundation/text_encoding.h"
#include "net/ipv4.h"
#include "net/network_loop.h"
#include "peer/encryption_wanted.h"
#include "peer/peer_engine.h"
#include "peer/peer_swarm.h"
#include "peer/ut_metadata.h"
#include "peer/wire.h"
#include "platform/net_errors.h"

namespace cx {
namespace {

// ASCII prefix test that ignores the case of bytes: each lowercase letter of bytes is raised
// before comparing, so word must be given in capitals, and "get " and "GET " both start with
// "GET". Input shorter than word never matches, so "POST" needs all four sniffed bytes.
bool starts_with_word(std::string_view bytes, std::string_view word) {
  if (bytes.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = bytes[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return true;
}

// Process-wide counter behind metadata_key: fetch_add gives every constructed connection its own
// value, starting at 1, and no value is handed out twice.
std::atomic<uint64_t> next_serial{1};

}  // namespace

// An outgoing connection counts as half-open in both the engine and its swarm until
// clear_half_open undoes both. attach_torrent must come before attach_record, since the record is
// reached through torrent(), which reads swarm_.
PeerConnection::PeerConnection(PeerEngine& engine, PeerSwarm& swarm, int32_t record) : NetSocket(engine.net()), engine_(engine), serial_(next_serial.fetch_add(1)) {
  ++engine_.connections;
  engine_.register_connection(*this);
  set_protocol_state(peer_state::kOutgoingStart);
  set_error_protocol_state(peer_state::kError);
  attach_torrent(swarm);
  attach_record(record);
  half_open_ = true;
  ++engine_.half_open;
  ++swarm.half_open;
}

// An incoming connection starts with no swarm, no record and no half-open count. The swarm is
// attached once the handshake names a running torrent, and the record once the peer id arrives.
PeerConnection::PeerConnection(PeerEngine& engine, uint32_t ip, uint16_t port) : NetSocket(engine.net()), engine_(engine), serial_(next_serial.fetch_add(1)) {
  ++engine_.connections;
  engine_.register_connection(*this);
  remote_ip_ = ip;
  remote_port_ = port;
  set_protocol_state(peer_state::kIncomingAccepted);
  set_error_protocol_state(peer_state::kError);
}

// Only what is still attached is undone. After disconnect() swarm_ is null, record_ is -1 and
// half_open_ is false, so only the connection count and the engine registration are dropped here,
// matching the constructors.
PeerConnection::~PeerConnection() {
  // Removed without a disconnect (the loop or the engine going away): the
  // torrent and the record must not keep pointing here.
  if (swarm_ != nullptr || record_ >= 0 || half_open_) {
    // This runs first because it reads swarm_ to lower the swarm's half-open count.
    clear_half_open();
    drop_uploads();
    if (swarm_ != nullptr) {
      Torrent& t = torrent();
      if (MetadataAssembler* a = swarm_->existing_metadata()) a->peer_gone(metadata_key());
      if (record_ >= 0) t.peer_records.detach(record_, now());
      return_requests(false);
      t.picker().remove_availability(peer_have_);
      swarm_->remove_connection(*this);
    }
  }
  --engine_.connections;
  engine_.unregister_connection(*this);
}

Torrent& PeerConnection::torrent() const { return swarm_->torrent(); }
int64_t PeerConnection::now() const { return engine_.now(); }

void PeerConnection::attach_torrent(PeerSwarm& swarm) {
  swarm_ = &swarm;
  last_sent_ = released_at_ = now();
  last_activity_ = now();
  piece_count_ = torrent().piece_count();
  peer_have_ = Bitfield(piece_count_);
  swarm.add_connection(*this);
}

void PeerConnection::attach_record(int32_t record) {
  record_ = record;
  torrent().peer_records.attach(record, this);
}

void PeerConnection::clear_half_open() {
  if (!half_open_) return;
  half_open_ = false;
  --engine_.half_open;
  if (swarm_ != nullptr) --swarm_->half_open;
}

// Any expiry other than on a closing socket becomes a timeout error, which step_error reports as
// "Timed out" only when the error state is kError.
void PeerConnection::on_timer() {
  // A closing connection whose peer stopped reading: drop what is left.
  if (state() == SocketState::kClosing) {
    shutdown();
    return;
  }
  on_error(kNetTimedOut);
}

// Returns true when the state moved on and another step should follow at once; false waits for
// more input.
bool PeerConnection::step() {
  using namespace peer_state;
  switch (protocol_state()) {
    case kOutgoingStart: return step_outgoing_start();
    case kOutgoingConnected: return step_outgoing_connected();
    case kOutgoingHandshake: return step_outgoing_handshake();
    case kMessageLength: return step_message_length();
    case kMessageBody: return step_message_body();
    // A connect that was refused or timed out counts twice against the record, which may already
    // be gone. The state then falls through to the ordinary error report.
    case kErrorBeforeConnect:
      clear_half_open();
      if (last_error() == kNetConnectionRefused || last_error() == kNetTimedOut) {
        if (PeerRecord* r = torrent().peer_records.get(record_)) r->failures += 2;
      }
      set_protocol_state(kError);
      return true;
    case kError: return step_error();
    // The timer set here covers the first bytes, the rest of the handshake and the peer id, since
    // none of those steps re-arms it; the message loop then sets its own.
    case kIncomingAccepted:
      set_timer(kIncomingHandshakeTimeout);
      set_protocol_state(kIncomingFirstBytes);
      return true;
    case kIncomingFirstBytes: return step_incoming_first_bytes();
    case kIncomingHandshake: return step_incoming_handshake();
    case kIncomingPeerId: return step_incoming_peer_id();
    default:
      // A state without meaning, or a connection already torn down.
      return false;
  }
}

// From here until TCP is up, errors go to kErrorBeforeConnect, so that failures count against the
// record. A missing record leaves the address and port at 0.
bool PeerConnection::step_outgoing_start() {
  set_error_protocol_state(peer_state::kErrorBeforeConnect);
  set_timer(kConnectTimeout);
  set_protocol_state(peer_state::kOutgoingConnected);
  const PeerRecord* r = torrent().peer_records.get(record_);
  remote_ip_ = r ? r->address().v4() : 0;
  remote_port_ = r ? r->port : 0;
  log(peer_log::kConnecting, u"Connecting: port %d", remote_port_);
  connect_ip(remote_ip_, remote_port_);
  // Once more: a connect that failed at once has switched to the error
  // state, and one already up can send the handshake now.
  return true;
}

// Waits until the socket is open. Then the handshake timer replaces the connect timer, and the
// send time of our plain handshake is kept for closed_after_plain_handshake.
bool PeerConnection::step_outgoing_connected() {
  if (state() != SocketState::kOpen) return false;
  clear_half_open();
  set_timer(kOutgoingHandshakeTimeout);
  send_queue().append(build_handshake(torrent().info_hash(), engine_.own_id().raw()));
  plain_handshake_sent_at_ = now();
  refresh_weights();
  set_error_protocol_state(peer_state::kError);
  set_protocol_state(peer_state::kOutgoingHandshake);
  return true;
}

// The first 48 bytes are the head, which gives the info hash and extension flag; the 20 after it
// are the peer id. A reply was read, so plain_handshake_sent_at_ goes back to -1 and a later close
// no longer looks like an encryption refusal. Reaching our own id marks the record never_connect;
// a good handshake clears the record's failures.
bool PeerConnection::step_outgoing_handshake() {
  if (receive_queue().size() < kHandshakeLength) return false;
  char hs[kHandshakeLength];
  receive_queue().read_to(hs, sizeof hs);
  plain_handshake_sent_at_ = -1;
  const auto head = parse_handshake_head(std::string_view(hs, 48));
  if (!head || head->info_hash != torrent().info_hash()) {
    fail(u"Disconnect: Invalid header");
    return false;
  }
  supports_extensions_ = head->supports_extensions;
  std::memcpy(peer_id_.bytes.data(), hs + 48, 20);
  PeerRecord* r = torrent().peer_records.get(record_);
  if (peer_id_ == engine_.own_id()) {
    if (r) r->never_connect = true;
    disconnect();
    return false;
  }
  ++engine_.completed_outgoing_handshakes;
  handshake_done_ = true;
  if (r) {
    r->peer_id = peer_id_.bytes;
    r->peer_id_known = true;
    r->failures = 0;
  }
  handshake_completed();
  return true;
}

// The four bytes leave the queue but stay in first_bytes_, because the handshake head is parsed
// from them plus the next 44. HTTP goes to the tracker only when the tracker is enabled, a
// takeover hook is set and the hook takes the connection. The global count includes this
// connection: with a limit of 200 and 199 others, the count is already 200 and it is shut.
bool PeerConnection::step_incoming_first_bytes() {
  if (receive_queue().size() < 4) return false;
  receive_queue().read_to(first_bytes_, 4);
  const std::string_view first(first_bytes_, 4);
  const bool http = starts_with_word(first, "GET") || starts_with_word(first, "POST");
  if (http && engine_.config().enable_tracker && engine_.http_takeover && engine_.http_takeover(*this, remote_ip_)) {
    shut();
    return false;
  }
  if (engine_.connections >= engine_.config().conns_globally) {
    shut();
    return false;
  }
  set_protocol_state(peer_state::kIncomingHandshake);
  return true;
}

// When the head does not parse, an opener that looks encrypted is logged when
// note_encryption_wanted returns true; no swarm is known yet. The per-torrent limit counts only
// attached connections, and this one is not attached yet. Our reply handshake carries the peer's
// info hash and is queued before attaching.
bool PeerConnection::step_incoming_handshake() {
  if (receive_queue().size() < 44) return false;
  char head_bytes[48];
  std::memcpy(head_bytes, first_bytes_, 4);
  receive_queue().read_to(head_bytes + 4, 44);
  const auto head = parse_handshake_head(std::string_view(head_bytes, 48));
  if (!head) {
    if (looks_like_encrypted_opener(std::string_view(head_bytes, 48)) &&
        engine_.note_encryption_wanted(remote_ip_, nullptr)) {
      write_log(u"Wants an encrypted connection, which is not offered yet");
    }
    write_log(u"Disconnect: Bad header");
    shut();
    return false;
  }
  supports_extensions_ = head->supports_extensions;
  PeerSwarm* swarm = engine_.find_running(head->info_hash);
  if (swarm == nullptr) {
    write_log(u"Disconnect: No such torrent");
    shut();
    return false;
  }
  if (static_cast<int>(swarm->connections().size()) >= engine_.config().conns_per_torrent) {
    shut();
    return false;
  }
  send_queue().append(build_handshake(head->info_hash, engine_.own_id().raw()));
  attach_torrent(*swarm);
  set_protocol_state(peer_state::kIncomingPeerId);
  return true;
}

// The record is found or made from the address and peer id. A record that already has a live
// connection, one marked never_connect, or our own id ends the connection, so a second connection
// to the same record is refused.
bool PeerConnection::step_incoming_peer_id() {
  if (receive_queue().size() < 20) return false;
  receive_queue().read_to(peer_id_.bytes.data(), 20);
  PeerMention mention;
  mention.address = PeerAddress::from_v4(remote_ip_);
  mention.peer_id = peer_id_.bytes;
  Torrent& t = torrent();
  const int32_t index = t.peer_records.find_or_add(mention, now());
  const PeerRecord* r = t.peer_records.get(index);
  if (r == nullptr || r->connection() != nullptr || r->never_connect || peer_id_ == engine_.own_id()) {
    disconnect();
    return false;
  }
  attach_record(index);
  incoming_ = true;
  handshake_done_ = true;
  refresh_weights();
  handshake_completed();
  return true;
}

// A plain handshake succeeded, so the address leaves the swarm's encryption-wanted set. The
// extension handshake goes before the bitfield, and only when the peer's head set the extension
// flag.
void PeerConnection::handshake_completed() {
  log(peer_log::kDisconnect, u"Handshake completed");
  // It talks plain after all (some peers retry so after a refusal).
  swarm_->encryption_wanted.erase(remote_ip_);
  if (supports_extensions_) send_extension_handshake();
  send_bitfield();
  set_protocol_state(peer_state::kMessageLength);
}

// The message timer is re-armed on every step. Queued uploads are served while waiting for input.
// A zero length is a keep-alive and stays in this state. The limit depends on the piece count and
// is checked before the state changes.
bool PeerConnection::step_message_length() {
  set_timer(kMessageTimeout);
  if (receive_queue().size() < 4) {
    if (!uploads_.empty()) serve_uploads();
    return false;
  }
  char len[4];
  receive_queue().read_to(len, 4);
  message_length_ = read_be32(len);
  if (message_length_ == 0) {
    log(peer_log::kKeepAlive, u"Got KeepAlive");
    return true;
  }
  // Refused before a byte of the body is buffered.
  if (message_length_ > max_message_length(piece_count_)) {
    fail(u"Disconnect: Bad packet");
    return false;
  }
  set_protocol_state(peer_state::kMessageBody);
  return true;
}

// The body is taken only once all of it is buffered. A handler that returns false means a
// malformed message. A handler that ended the connection has changed the protocol state, and the
// loop stops instead of waiting for another length.
bool PeerConnection::step_message_body() {
  set_timer(kMessageTimeout);
  if (receive_queue().size() < message_length_) {
    if (!uploads_.empty()) serve_uploads();
    return false;
  }
  const char* body = receive_queue().peek_consume(message_length_);
  if (!handle_message(body, message_length_)) {
    fail(u"Disconnect: Bad packet");
    return false;
  }
  // The message may have ended the connection (a seed while we are complete).
  if (protocol_state() != peer_state::kMessageBody) return false;
  set_protocol_state(peer_state::kMessageLength);
  return true;
}

// The encryption check runs before fail(), because disconnect() clears swarm_ and handshake_done_,
// which the check reads. A timed-out connect keeps kErrorBeforeConnect as its error state, so it
// gets the general error text rather than "Timed out".
bool PeerConnection::step_error() {
  if (closed_after_plain_handshake() && engine_.note_encryption_wanted(remote_ip_, swarm_)) {
    write_log(u"Closed the connection on our plain handshake: it may want an encrypted one, which is not offered yet");
  }
  if (last_error() == kNetTimedOut && error_protocol_state() == peer_state::kError) {
    fail(u"Disconnect: Timed out");
  } else if (last_error() == kNetConnectionAborted) {
    fail(u"Disconnect: Peer EOF.");
  } else {
    fail(wformat(u"Disconnect: Peer error: %s", shown_error_text(last_error())));
  }
  return false;
}

// Only an outgoing connection sets plain_handshake_sent_at_, and reading the peer's handshake
// resets it. For example, with our handshake sent at 100 and the stream ending at 104 with nothing
// buffered, 4 ≤ 5 and it counts; an end at 106 does not.
bool PeerConnection::closed_after_plain_handshake() const {
  // A peer that requires encryption reads our plain handshake, sends
  // nothing and closes.
  return swarm_ != nullptr && plain_handshake_sent_at_ >= 0 && !handshake_done_ &&
         last_error() == kNetConnectionAborted && receive_queue().empty() &&
         now() - plain_handshake_sent_at_ <= kEncryptionRefusalSeconds;
}

// The text goes in under the disconnect category, so it shows only when that category is in the
// log mask.
void PeerConnection::fail(std::u16string_view text) {
  log(peer_log::kDisconnect, u"%s", text);
  disconnect();
}

// Unlike disconnect, which closes gracefully so queued bytes still leave, this drops the socket
// through shutdown().
void PeerConnection::shut() {
  // Never attached: no bookkeeping, just the socket.
  set_protocol_state(peer_state::kError + 1);
  shutdown();
}

// Clears everything the destructor checks, so a later destruction does no second detach. last_seen
// is stamped only for a peer that completed the handshake. Lowered interest is passed to the
// swarm. The peer's pieces leave the picker's availability before its bitfield is reset.
void PeerConnection::disconnect() {
  clear_half_open();
  if (swarm_ != nullptr && record_ >= 0) {
    PeerRecordStore& records = torrent().peer_records;
    if (PeerRecord* r = records.get(record_); r && handshake_done_) r->last_seen = now();
    records.detach(record_, now());
  }
  record_ = -1;
  handshake_done_ = false;
  if (swarm_ != nullptr) {
    PeerSwarm& swarm = *swarm_;
    Torrent& t = torrent();
    if (MetadataAssembler* a = swarm.existing_metadata()) a->peer_gone(metadata_key());
    swarm.remove_connection(*this);
    if (choke.peer_interested) {
      choke.peer_interested = false;
      swarm.interest_changed(*this);
    }
    return_requests(false);
    drop_uploads();
    t.picker().remove_availability(peer_have_);
    peer_have_ = Bitfield();
    peer_have_count_ = 0;
    swarm_ = nullptr;
  }
  // No state of the machine: nothing runs again before removal. What is
  // queued still goes out (our handshake tells a peer that dialled itself
  // who it reached).
  set_protocol_state(peer_state::kError + 1);
  // kSockHoldSend is cleared so that held-back small messages leave with the graceful close.
  clear_flags(kSockHoldSend);
  close_graceful();
}

// ---- Log ----

bool PeerConnection::log_wanted(uint32_t category) const {
  // Needs both a bit of the category in log_mask and, when log_only_ip is non-zero, a matching
  // remote address.
  return (engine_.log_mask & category) != 0 && (engine_.log_only_ip == 0 || engine_.log_only_ip == remote_ip_);
}

// Skips the category mask, so direct calls such as the bad-header text show whenever a sink is set
// and the address filter passes. The line starts with the address padded to 16 characters and,
// after the handshake, the client name in brackets.
void PeerConnection::write_log(std::u16string_view message) {
  if (!engine_.log_sink) return;
  if (engine_.log_only_ip != 0 && engine_.log_only_ip != remote_ip_) return;
  std::u16string line;
  if (remote_ip_ != 0) line += wformat(u"%-16s: ", decode_utf8(format_ipv4(remote_ip_)));
  if (handshake_done_) line += wformat(u"[%-15s]: ", client_name(peer_id_));
  line += message;
  engine_.log_sink(line);
}

}  // namespace cx
