// The metadata exchange extension ("ut_metadata"): peers hand each other
// the info dictionary of a torrent in 16 KiB pieces, so that a torrent known
// only by its info-hash (a magnet link) can become a full torrent.
//
// The codec reads and writes the messages (request, data, reject: a
// bencoded dictionary, followed by the raw piece for data). The assembler
// collects the pieces of one info dictionary from any number of peers and
// hands it on only once its SHA-1 equals the info-hash; serving is a slice
// of the metainfo's own bytes.
//
// Threads: none of its own; the assembler belongs to whoever drives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/info_hash.h"

namespace cx {

struct Metainfo;

inline constexpr std::string_view kUtMetadataName = "ut_metadata";
inline constexpr uint32_t kMetadataPieceSize = 16 * 1024;
// The largest info dictionary taken from peers (256 pieces). Our largest
// torrent has 65,535 piece hashes (1.25 MiB); the rest leaves room for a
// long file list. A peer announcing more is not used as a source.
inline constexpr uint32_t kMaxMetadataSize = 4 * 1024 * 1024;
// A piece asked for and not answered within this long may be asked of
// another peer, and the peer that let it lapse is not asked for as long
// again; a peer that rejected us is left alone this long.
inline constexpr int64_t kMetadataRequestTimeout = 30;
inline constexpr int64_t kMetadataRejectBackoff = 60;
// Pieces asked of one peer at a time.
inline constexpr uint32_t kMetadataRequestsPerPeer = 4;

enum class MetadataMessageType : uint8_t { kRequest = 0, kData = 1, kReject = 2 };

struct MetadataMessage {
  MetadataMessageType type = MetadataMessageType::kRequest;
  uint32_t piece = 0;
  int64_t total_size = -1;  // data only
  std::string_view data;    // data only: the piece's bytes, after the dictionary
};

enum class MetadataParseError {
  kOk = 0,
  kUnknownType,  // a later message kind: ignored, as the extension asks
  kNotDictionary,
  kBadType,
  kBadPiece,
  kBadTotalSize,
  kTrailingBytes,
  kPieceTooLong,
};

const char* metadata_parse_error_text(MetadataParseError e);

// `payload` is the extended message after its id byte.
MetadataParseError parse_metadata_message(std::string_view payload, MetadataMessage& out);

std::string metadata_request_payload(uint32_t piece);
std::string metadata_reject_payload(uint32_t piece);
std::string metadata_data_payload(uint32_t piece, uint32_t total_size, std::string_view data);

uint32_t metadata_piece_count(uint32_t total_size);
// The bytes of piece `piece` of an info dictionary of `total_size` bytes.
uint32_t metadata_piece_length(uint32_t total_size, uint32_t piece);

// The answer to a peer's request for piece `piece` of our metadata: a data
// payload, or a reject when we hold no metadata or the piece does not exist.
std::string metadata_answer(const Metainfo& meta, uint32_t piece);

// Collects one info dictionary from peers. Peers are named by whatever key
// the caller uses for them (a connection's peer record, say).
class MetadataAssembler {
 public:
  using Peer = uint64_t;

  explicit MetadataAssembler(const InfoHash& info_hash) : info_hash_(info_hash) {}

  enum class SizeVerdict { kAccepted, kInvalid, kTooLarge, kDiffers };
  // The "metadata_size" of a peer's extension handshake. Every acceptable
  // size stays a candidate; pieces are collected for one size at a time.
  // The first candidate is tried first; a peer announcing another size
  // waits (kDiffers) until no source of the size being tried is left that
  // answers. A peer announcing no size or an unusable one is never asked.
  SizeVerdict peer_size(Peer peer, int64_t metadata_size);

  // The next piece to ask this peer for, marked as asked; none when the
  // peer is not a source, has enough outstanding, or nothing is missing.
  // Requests that lapsed are freed here; when every source of the size
  // being tried has gone quiet or left, the size most other sources
  // announce is tried instead.
  std::optional<uint32_t> next_request(Peer peer, int64_t now);

  enum class DataOutcome {
    kStored,        // one more piece
    kComplete,      // every piece, and the SHA-1 matched: take_metadata();
                    // suspects: the peers that announced another size
    kUnrequested,   // not asked of this peer (or already held): ignored
    kBadPiece,      // wrong index, total size or length: drop the peer
    kHashMismatch,  // every piece, but not the info dictionary: see suspects
  };
  struct DataResult {
    DataOutcome outcome = DataOutcome::kStored;
    // With kHashMismatch: every peer that contributed a piece. Their pieces
    // are discarded and they are not asked again; the caller drops them.
    // With kComplete: the peers whose announced size was false.
    std::vector<Peer> suspects;
  };
  DataResult on_data(Peer peer, uint32_t piece, int64_t total_size, std::string_view data);
  void on_reject(Peer peer, uint32_t piece, int64_t now);
  // The peer went away: what it was asked for may go to others.
  void peer_gone(Peer peer);

  bool complete() const { return complete_; }
  uint32_t size() const { return size_; }
  uint32_t pieces_received() const { return received_; }
  // The verified info dictionary; empty before completion.
  std::string take_metadata();

 private:
  struct PieceState {
    bool have = false;
    bool asked = false;
    Peer from = 0;  // who it was asked of, then who sent it
    int64_t asked_at = 0;
  };
  struct PeerState {
    Peer peer = 0;
    int64_t size = -1;  // as announced
    bool banned = false;
    int64_t rejected_until = 0;
    int64_t quiet_until = 0;  // let a request lapse: not asked before then
  };
  PeerState& state_of(Peer peer);
  const PeerState* find(Peer peer) const;
  uint32_t outstanding(Peer peer, int64_t now) const;
  // A source that may be asked now (its size aside).
  static bool may_ask(const PeerState& p, int64_t now);
  void expire_requests(int64_t now);
  // Another size when no source of the current one may be asked.
  void choose_size(int64_t now);
  void adopt_size(uint32_t size);
  DataResult finish();

  InfoHash info_hash_;
  uint32_t size_ = 0;  // 0: not fixed yet
  std::vector<PieceState> pieces_;
  std::string buffer_;
  uint32_t received_ = 0;
  bool complete_ = false;
  std::vector<PeerState> peers_;
};

}  // namespace cx
