// The upload side of a connection: the peer's requests read from disk within
// a budget and sent without copying, our bitfield (plain or lazy), and
// super-seeding. The extension protocol is in peer_extensions.cpp.
#include <algorithm>

#include "engine/torrent.h"
#include "engine/torrent_manager.h"
#include "foundation/bvalue.h"
#include "foundation/byte_order.h"
#include "foundation/format.h"
#include "foundation/random.h"
#include "foundation/text_encoding.h"
#include "net/network_loop.h"
#include "peer/peer_connection.h"
#include "peer/peer_engine.h"
#include "peer/peer_swarm.h"
#include "peer/wire.h"
#include "storage/disk_io.h"

namespace cx {
namespace {

constexpr int64_t kMinReadBudget = 16384;
constexpr int64_t kMaxReadBudget = 3'276'800;
constexpr int kLazyHiddenMax = 24;

}  // namespace

// Gives the bytes of reads to keep in flight: queue_factor times the upload rate, at least 1024,
// less what already waits in the send queue. For example, factor 5 at 20000 gives 100000, and with
// 30000 queued, 70000 remains. A full queue gives 0. Any positive remainder is raised to at least
// 16384, so a peer with no measured rate still gets a block read.
int64_t upload_read_budget(int ul_queue_factor, uint32_t upload_rate, size_t send_queued) {
  const int64_t wanted = std::max<int64_t>(int64_t{ul_queue_factor} * upload_rate, 1024);
  const int64_t budget = wanted - static_cast<int64_t>(send_queued);
  if (budget <= 0) return 0;
  return std::clamp(budget, kMinReadBudget, kMaxReadBudget);
}

bool PeerConnection::handle_request(uint32_t piece, uint32_t offset, uint32_t length) {
  Torrent& t = torrent();
  // Malformed or out-of-range requests return false.
  if (piece >= piece_count_ || length == 0 || length > kBlockPayloadMax) return false;
  const uint32_t size = t.picker().piece_size(piece);
  if (offset >= size || uint64_t{offset} + length > size) return false;
  if (!t.has_piece(piece)) {
    log(peer_log::kBadRequest, u"Got PieceRequest i don't have: %d:%d->%d", piece, offset, length);
    return false;
  }
  if ((t.run_flags & run::kSuperSeeding) && super_seed_offer_ != static_cast<int64_t>(piece)) {
    log(peer_log::kBadRequest, u"Got Bad Request in SS mode: %d:%d->%d", piece, offset, length);
    return false;
  }
  // A request while we choke is ignored without failing the connection.
  if (choke.am_choking) {
    log(peer_log::kBadRequest, u"Got Request while choked: %d:%d->%d", piece, offset, length);
    return true;
  }
  const bool repeated = std::any_of(uploads_.begin(), uploads_.end(), [&](const auto& u) {
    return u->piece == piece && u->offset == offset && u->length == length;
  });
  if (repeated) return true;  // asked twice: served once
  // A full upload queue returns false.
  if (uploads_.size() >= kMaxUploadQueue) return false;
  log(peer_log::kGotRequest, u"Got Request: %d:%d->%d", piece, offset, length);
  auto request = std::make_shared<UploadRequest>();
  request->piece = piece;
  request->offset = offset;
  request->length = length;
  // owner links the request back so the disk completion can find this connection; clearing owner
  // orphans the read.
  request->owner = this;
  uploads_.push_back(std::move(request));
  serve_uploads();
  return true;
}

void PeerConnection::handle_cancel(uint32_t piece, uint32_t offset, uint32_t length) {
  auto it = std::find_if(uploads_.begin(), uploads_.end(), [&](const auto& u) {
    return u->piece == piece && u->offset == offset && u->length == length;
  });
  if (it == uploads_.end()) {
    log(peer_log::kGotCancelUnrequested, u"Got Cancel Unrequested: %d:%d->%d", piece, offset, length);
    return;
  }
  log(peer_log::kGotCancel, u"Got Cancel: %d:%d->%d", piece, offset, length);
  (*it)->owner = nullptr;
  uploads_.erase(it);
  serve_uploads();
}

void PeerConnection::serve_uploads() {
  if (swarm_ == nullptr) return;
  int64_t budget = upload_read_budget(engine_.config().ul_queue_factor, meter().upload_rate, send_queue().size());
  if (budget <= 0) return;
  Torrent& t = torrent();
  // Every queued request counts against the budget, submitted or not, so reads in flight are paid
  // for. The loop stops once the budget is spent.
  for (const auto& request : uploads_) {
    if (!request->read_submitted) {
      request->read_submitted = true;
      // The job holds the shared request, so it lives until the read completes even after the
      // connection lets it go.
      auto job = engine_.disk().create_job(DiskJobType::kRead, t.layout(), [request](DiskJob& j) {
        if (request->owner != nullptr) request->owner->read_done(request, j);
      });
      job->offset = t.layout().piece_offset(request->piece) + request->offset;
      job->length = request->length;
      // Leaves room at the front of the buffer for the piece header that read_done writes there,
      // so the data is sent without a copy.
      job->header_room = kPieceHeaderBytes;
      engine_.disk().queue_job(std::move(job));
    }
    budget -= request->length;
    if (budget <= 0) break;
  }
}

void PeerConnection::drop_uploads() {
  for (const auto& request : uploads_) request->owner = nullptr;
  uploads_.clear();
}

void PeerConnection::read_done(const std::shared_ptr<UploadRequest>& request, DiskJob& job) {
  auto it = std::find(uploads_.begin(), uploads_.end(), request);
  // A request cancelled or dropped meanwhile is not found, and the read is discarded.
  if (it == uploads_.end() || swarm_ == nullptr) return;
  uploads_.erase(it);
  request->owner = nullptr;
  Torrent& t = torrent();
  if (job.result != 0) {
    // On a read error nothing is sent, and the torrent gets the disk error.
    engine_.manager().set_disk_error(t, job.result);
    return;
  }
  if (PeerRecord* r = t.peer_records.get(record_)) r->uploaded += request->length;
  t.uploaded += request->length;
  last_activity_ = last_sent_ = now();
  char* head = job.buffer.data();
  // The header fills the first 13 bytes: length (data plus 9 for id, piece and offset), the id at
  // byte 4, the piece at 5 and the offset at 9.
  write_be32(head, request->length + 9);
  head[4] = static_cast<char>(MessageId::kPiece);
  write_be32(head + 5, request->piece);
  write_be32(head + 9, request->offset);
  // Piece data is released at once rather than held.
  hold(0);
  log(peer_log::kSendPiece, u"Sending Piece %d:%d->%d", request->piece, request->offset, request->length);
  send_queue().append_block(std::move(job.buffer));
  // Completions run outside the socket's own pass: send now rather than at
  // the loop's next send round, and only then measure the next reads
  // against what is still queued.
  send_now();
  serve_uploads();
}

// ---- First messages ----

void PeerConnection::send_bitfield() {
  Torrent& t = torrent();
  // Nothing is sent while super-seeding or when we have no piece.
  if ((t.run_flags & run::kSuperSeeding) || t.have_count() == 0) return;
  Bitfield copy = t.have();
  const PeerConfig& c = engine_.config();
  if (!c.lazy_bitfield) {
    const auto& bytes = copy.bytes();
    send(static_cast<uint8_t>(MessageId::kBitfield), {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    return;
  }
  // Lazy mode clears up to n pieces from the copy, and announces some of them with haves
  // afterwards.
  const int n = std::min(c.lazy_bitfield_factor, kLazyHiddenMax);
  std::vector<uint32_t> hidden;
  for (int a = 0; a < 2 * n && static_cast<int>(hidden.size()) < n; ++a) {
    uint64_t candidate;
    if (c.lazy_bitfield_mode != 0) {
      // A nonzero mode takes pieces from both ends in turn: attempt 0 gives piece 0, attempt 1 the
      // last, attempt 2 piece 1, attempt 3 the next to last. Mode 0 scales a random 32-bit value
      // into 0..piece_count_-1.
      candidate = (a % 2 == 0) ? uint64_t(a / 2) : uint64_t{piece_count_} - 1 - uint64_t(a / 2);
    } else {
      candidate = uint64_t{random_u32()} * piece_count_ >> 32;
    }
    // With few pieces the end-taking formula goes past the range; such candidates are skipped.
    if (candidate >= piece_count_) continue;
    const uint32_t p = static_cast<uint32_t>(candidate);
    if (copy.get(p)) {
      copy.clear(p);
      hidden.push_back(p);
    }
  }
  const auto& bytes = copy.bytes();
  send(static_cast<uint8_t>(MessageId::kBitfield), {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  const int64_t keep = std::min<int64_t>(c.lazy_bitfield_nohave, piece_count_ / 2);
  const int64_t k = static_cast<int64_t>(hidden.size()) - keep;
  // The first k hidden pieces get haves, the last hidden first; the final keep pieces stay
  // unannounced. With 10 hidden and keep 3, haves go out for hidden[6] down to hidden[0], and
  // hidden[7] to hidden[9] get none.
  for (int64_t i = k - 1; i >= 0; --i) send_have(hidden[static_cast<size_t>(i)]);
}

// ---- Super-seeding ----

void PeerConnection::super_seed_step() {
  Torrent& t = torrent();
  if (!(t.run_flags & run::kSuperSeeding)) return;
  PiecePicker& picker = t.picker();
  // With no offer yet, a tick goes on only a quarter of the time, when a random byte is below 64.
  if (super_seed_offer_ < 0) {
    if ((random_u32() & 0xFF) >= 64) return;
  } else {
    const uint32_t offered = static_cast<uint32_t>(super_seed_offer_);
    // An offer is replaced only once the peer has it and the piece's availability exceeds one.
    if (!peer_have_.get(offered) || picker.availability(offered) <= 1) return;
  }
  const std::vector<uint32_t> others = swarm_->super_seed_offers(*this);
  // Pieces offered to other connections are passed so the picker can avoid them.
  const auto choice = picker.super_seed_choice(peer_have_, others);
  if (!choice) return;
  super_seed_offer_ = *choice;
  // Offered pieces are announced one by one, whatever we announced before.
  log(peer_log::kSendHave, u"Send Have %d", *choice);
  send(static_cast<uint8_t>(MessageId::kHave), have_payload(*choice));
  // Narrows the 30 s hold that send set for the have to one second.
  hold(1);
}

}  // namespace cx
