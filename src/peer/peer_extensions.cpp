// The extension protocol of a connection: our extension handshake and the
// peer's, the metadata exchange (we serve the info dictionary of a torrent
// we hold) and peer exchange both ways.
#include <algorithm>

#include "engine/torrent.h"
#include "foundation/bvalue.h"
#include "foundation/format.h"
#include "peer/peer_connection.h"
#include "peer/peer_engine.h"
#include "peer/peer_swarm.h"
#include "peer/ut_metadata.h"
#include "peer/ut_pex.h"
#include "peer/wire.h"

namespace cx {
namespace {

// Metadata answers wait while this much is queued for the peer: a peer
// asking faster than it reads would otherwise make the queue grow.
constexpr size_t kMetadataServeBacklog = 256 * 1024;

uint8_t extension_id(const BValue& m, std::string_view name) {
  const BValue* v = m.find(name);
  if (v == nullptr || !v->is_integer() || v->as_integer() < 1 || v->as_integer() > 255) return 0;
  return static_cast<uint8_t>(v->as_integer());
}

}  // namespace

bool PeerConnection::offers_metadata() const {
  const Metainfo& m = torrent().metainfo();
  return m.has_info_bytes() && m.info_size() <= kMaxMetadataSize;
}

bool PeerConnection::offers_pex() const { return !torrent().metainfo().is_private && !torrent().is_private(); }

void PeerConnection::send_extension_handshake() {
  BValue m = BValue::dict();
  // A torrent without metadata names the extension too: peers send the
  // pieces we ask for under our id.
  if (offers_metadata() || torrent().needs_metadata()) m.insert(kUtMetadataName).set_integer(kOurUtMetadataId);
  if (offers_pex()) m.insert(kUtPexName).set_integer(kOurUtPexId);
  BValue d = BValue::dict();
  d.insert("m") = std::move(m);
  if (offers_metadata()) d.insert("metadata_size").set_integer(static_cast<int64_t>(torrent().metainfo().info_size()));
  d.insert("p").set_integer(engine_.listen_port());
  // "reqq" tells peers that size their request pipeline by rate how deep it
  // may go: past our upload-queue bound a request is a protocol breach.
  d.insert("reqq").set_integer(static_cast<int64_t>(kMaxUploadQueue));
  d.insert("v").set_string(std::string(kClientVersionText));
  std::string payload(1, static_cast<char>(kExtendedHandshake));
  bencode_append(payload, d);
  send(static_cast<uint8_t>(MessageId::kExtended), payload);
}

bool PeerConnection::handle_extended(std::string_view payload) {
  if (payload.empty()) return false;
  const auto id = static_cast<uint8_t>(payload[0]);
  const std::string_view body = payload.substr(1);
  if (id == kExtendedHandshake) {
    // Exactly one value, and nesting bounded by the parser.
    const std::optional<BValue> value = bdecode_whole(body);
    if (!value) return false;
    if (value->is_dict()) read_extension_handshake(*value);
    return true;
  }
  // Only the ids we offered: anything else breaks the protocol.
  if (id == kOurUtMetadataId && (offers_metadata() || torrent().needs_metadata())) return handle_ut_metadata(body);
  if (id == kOurUtPexId && offers_pex()) return handle_ut_pex(body);
  return false;
}

void PeerConnection::read_extension_handshake(const BValue& dict) {
  if (const BValue* p = dict.find("p"); p && p->is_integer() && p->as_integer() != 0) {
    if (PeerRecord* r = torrent().peer_records.get(record_)) r->port = static_cast<uint16_t>(p->as_integer() & 0xFFFF);
  }
  if (auto v = dict.get_text("v", 0)) client_version_ = std::move(*v);
  // A later handshake may change what the peer offers; an id left out of
  // "m" keeps its earlier value, as the extension protocol has it.
  if (const BValue* m = dict.get_dict_value("m")) {
    if (m->find(kUtMetadataName)) peer_ut_metadata_ = extension_id(*m, kUtMetadataName);
    if (m->find(kUtPexName)) peer_ut_pex_ = extension_id(*m, kUtPexName);
  }
  if (const BValue* s = dict.find("metadata_size"); s && s->is_integer()) peer_metadata_size_ = s->as_integer();
  // The deepest request queue the peer keeps; requests past it are lost.
  if (const BValue* q = dict.find("reqq"); q && q->is_integer() && q->as_integer() > 0) {
    peer_reqq_ = static_cast<uint32_t>(std::min<int64_t>(q->as_integer(), kMaxRequestTarget));
  }
  if (peer_ut_metadata_ != 0 && torrent().needs_metadata()) {
    if (MetadataAssembler* a = swarm_->metadata()) {
      const MetadataAssembler::SizeVerdict v = a->peer_size(metadata_key(), peer_metadata_size_);
      if (v != MetadataAssembler::SizeVerdict::kAccepted) {
        log(peer_log::kBadRequest, u"Metadata size %d not used", static_cast<int>(std::min<int64_t>(
                                                                       peer_metadata_size_, INT32_MAX)));
      }
      request_metadata();
    }
  }
}

void PeerConnection::request_metadata() {
  if (swarm_ == nullptr || peer_ut_metadata_ == 0 || !torrent().needs_metadata()) return;
  MetadataAssembler* a = swarm_->metadata();
  if (a == nullptr) return;
  bool sent = false;
  while (const std::optional<uint32_t> piece = a->next_request(metadata_key(), now())) {
    std::string payload(1, static_cast<char>(peer_ut_metadata_));
    payload += metadata_request_payload(*piece);
    log(peer_log::kRequesting, u"Send Metadata Request: %d", static_cast<int>(*piece));
    send(static_cast<uint8_t>(MessageId::kExtended), payload);
    sent = true;
  }
  // Nothing else can happen before the answer: not held for company.
  if (sent) hold(0);
}

bool PeerConnection::handle_metadata_answer(const MetadataMessage& m) {
  // Answers that come after the metadata was complete are late, not wrong.
  if (!torrent().needs_metadata()) return true;
  MetadataAssembler* a = swarm_->metadata();
  if (a == nullptr) return true;
  if (m.type == MetadataMessageType::kReject) {
    log(peer_log::kGotChoke, u"Got Metadata Reject: %d", static_cast<int>(m.piece));
    a->on_reject(metadata_key(), m.piece, now());
    return true;
  }
  const MetadataAssembler::DataResult r = a->on_data(metadata_key(), m.piece, m.total_size, m.data);
  switch (r.outcome) {
    case MetadataAssembler::DataOutcome::kStored:
      log(peer_log::kGotPiece, u"Got Metadata Piece: %d", static_cast<int>(m.piece));
      request_metadata();
      return true;
    case MetadataAssembler::DataOutcome::kUnrequested:
      log(peer_log::kGotPieceUnrequested, u"Got Unrequested Metadata Piece: %d", static_cast<int>(m.piece));
      return true;
    case MetadataAssembler::DataOutcome::kBadPiece:
      log(peer_log::kBadRequest, u"Got bad metadata piece: %d", static_cast<int>(m.piece));
      return false;
    case MetadataAssembler::DataOutcome::kHashMismatch: {
      write_log(u"Metadata does not match the info-hash: its sources are dropped");
      const bool me = std::find(r.suspects.begin(), r.suspects.end(), metadata_key()) != r.suspects.end();
      swarm_->drop_metadata_suspects(r.suspects, this);
      // The others may still be asked.
      for (PeerConnection* c : std::vector<PeerConnection*>(swarm_->connections())) {
        if (c != this) c->request_metadata();
      }
      return !me;
    }
    case MetadataAssembler::DataOutcome::kComplete:
      log(peer_log::kGotPiece, u"Got Metadata Piece: %d (complete)", static_cast<int>(m.piece));
      if (!r.suspects.empty()) {
        write_log(wformat(u"%d peers announced a false metadata size: dropped", static_cast<int>(r.suspects.size())));
        swarm_->drop_metadata_suspects(r.suspects, this);
      }
      swarm_->metadata_complete();
      return true;
  }
  return true;
}

bool PeerConnection::handle_ut_metadata(std::string_view body) {
  MetadataMessage m;
  const MetadataParseError e = parse_metadata_message(body, m);
  if (e == MetadataParseError::kUnknownType) return true;
  if (e != MetadataParseError::kOk) {
    log(peer_log::kBadRequest, u"Got bad metadata message: %s", metadata_parse_error_text(e));
    return false;
  }
  if (m.type != MetadataMessageType::kRequest) return handle_metadata_answer(m);
  // A peer that offers no id for the extension cannot be answered.
  if (peer_ut_metadata_ == 0) return true;
  const Metainfo& meta = torrent().metainfo();
  std::string answer = send_queue().size() >= kMetadataServeBacklog ? metadata_reject_payload(m.piece)
                                                                    : metadata_answer(meta, m.piece);
  std::string payload(1, static_cast<char>(peer_ut_metadata_));
  payload += answer;
  log(peer_log::kGotRequest, u"Got Metadata Request: %d", m.piece);
  send(static_cast<uint8_t>(MessageId::kExtended), payload);
  hold(0);
  return true;
}

bool PeerConnection::handle_ut_pex(std::string_view body) {
  PexMessage m;
  if (const PexParseError e = parse_pex_message(body, m); e != PexParseError::kOk) {
    log(peer_log::kBadRequest, u"Got bad peer exchange message: %s", pex_parse_error_text(e));
    return false;
  }
  const int64_t t = now();
  // Sent more often than once a minute: not taken, so a peer cannot fill
  // our records faster than the exchange means to.
  if (last_pex_taken_ && t - *last_pex_taken_ < kPexMinReceiveGap && t >= *last_pex_taken_) return true;
  last_pex_taken_ = t;
  const size_t added = engine_.add_pex_peers(torrent(), m.added);
  log(peer_log::kGotHave, u"Got Peer Exchange: %d added (%d new), %d dropped", static_cast<int>(m.added.size()),
      static_cast<int>(added), static_cast<int>(m.dropped.size()));
  return true;
}

std::vector<PexPeer> PeerConnection::pex_candidates() const {
  std::vector<PexPeer> out;
  const Torrent& t = torrent();
  for (const PeerConnection* c : swarm_->connections()) {
    if (c == this || !c->handshake_done()) continue;
    const PeerRecord* r = t.peer_records.get(c->record());
    // Only peers that can be dialled: their listening port is known.
    if (r == nullptr || r->port == kPortUnknown || r->port == 0 || !r->address().is_dialable_unicast()) continue;
    PexPeer p;
    p.address = r->address();
    p.port = r->port;
    p.flags = static_cast<uint8_t>((c->is_seed() ? pex_flag::kSeed : 0) | (c->incoming() ? 0 : pex_flag::kReachable));
    out.push_back(p);
  }
  return out;
}

void PeerConnection::pex_step() {
  if (swarm_ == nullptr || peer_ut_pex_ == 0 || !offers_pex() || now() < next_pex_at_) return;
  const std::optional<PexMessage> m = pex_.next(pex_candidates());
  if (!m) return;  // nothing changed: looked at again next second
  next_pex_at_ = now() + kPexInterval;
  std::string payload(1, static_cast<char>(peer_ut_pex_));
  payload += pex_payload(*m);
  log(peer_log::kSendHave, u"Send Peer Exchange: %d added, %d dropped", static_cast<int>(m->added.size()),
      static_cast<int>(m->dropped.size()));
  send(static_cast<uint8_t>(MessageId::kExtended), payload);
}

}  // namespace cx
