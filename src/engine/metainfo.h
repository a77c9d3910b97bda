// Reading .torrent files: parsing, validation, the info-hash and everything
// the metainfo fixes about a torrent (trackers, files, pieces).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/info_hash.h"

namespace cx {

// Piece length bounds and the largest torrent the engine handles.
inline constexpr uint32_t kMinPieceLength = 16 * 1024;
inline constexpr uint32_t kMaxPieceLength = 512 * 1024 * 1024;
inline constexpr uint32_t kMaxPieceCount = 65535;
inline constexpr uint64_t kMaxTorrentSize = uint64_t{1} << 40;
// A .torrent file larger than this is not read.
inline constexpr size_t kMaxTorrentFileBytes = 32 * 1024 * 1024;

using TrackerTiers = std::vector<std::vector<std::u16string>>;

struct MetainfoFile {
  // Relative to the torrent's folder (or the file name of a single-file
  // torrent), components joined with the path separator and sanitised.
  std::u16string path;
  uint64_t length = 0;
  // Padding ("attr" holds 'p'): zeros that align the next file to a piece.
  bool pad = false;
};

struct DhtContact {
  std::string host;
  uint16_t port = 0;
};

struct Metainfo {
  InfoHash info_hash;
  TrackerTiers trackers;
  std::vector<DhtContact> dht_nodes;
  uint32_t code_page = 0;
  uint32_t creation_date = 0;
  std::optional<std::u16string> comment;
  uint32_t piece_length = 0;
  bool is_private = false;
  // The folder of a multi-file torrent, or the file name of a single-file one.
  std::u16string name;
  bool single_file = false;
  std::vector<MetainfoFile> files;
  uint64_t total_size = 0;
  uint32_t piece_count = 0;
  std::string piece_hashes;  // piece_count * 20 bytes

  std::string_view piece_hash(uint32_t piece) const {
    return std::string_view(piece_hashes).substr(size_t{piece} * 20, 20);
  }

  // The info dictionary exactly as the file held it (its SHA-1 is the
  // info-hash), for peers that ask us for the metadata. It is kept as the
  // bytes before and after the piece hashes, which are held once, above;
  // when they cannot be told apart the head holds every byte. All empty
  // when the metainfo was not read from bytes.
  std::string info_head, info_tail;
  bool info_holds_pieces = false;  // the piece hashes sit between head and tail
  bool has_info_bytes() const { return !info_head.empty(); }
  size_t info_size() const;
  // Up to `length` bytes of the info dictionary from `offset`.
  std::string info_slice(size_t offset, size_t length) const;
};

// Why a file was refused. Users see one message for all of them; the reason
// is for logs and tests.
enum class MetainfoError {
  kOk = 0,
  kNotBencoded,
  kNotDictionary,
  kNoInfo,
  kDuplicateInfo,
  kInfoNotDictionary,
  kBadPieceLength,
  kNoName,
  kBadFileEntry,
  kBadPath,
  kBadFileLength,
  kTooLarge,
  kBadPieceCount,
  kBadPieces,
  kUnreadableFile,
  kV2Only,
};

const char* metainfo_error_text(MetainfoError e);
// The reason as users read it, in the current language where the string
// table has it.
std::u16string metainfo_error_words(MetainfoError e);

// Parses and validates. Bytes after the outermost value are ignored.
MetainfoError read_metainfo(std::string_view bytes, Metainfo& out);

// Reads a .torrent file and parses it.
MetainfoError load_torrent_file(std::u16string_view path, Metainfo& out);

// Maps an `encoding` name to a code page: "Windows-NNNN" and "CPNNNN" give
// NNNN, known names their code page, anything else 0.
uint32_t code_page_from_name(std::string_view name);

// Appends a URL to tier `tier`, or to a new tier when `tier` is nothing.
// Returns the tier it went into.
size_t append_tracker_url(TrackerTiers& tiers, std::u16string url, std::optional<size_t> tier);

// Adds every URL of `incoming` that `existing` does not hold anywhere (exact
// comparison); the first new URL of an incoming tier opens a new tier and the
// following ones of that tier join it.
void merge_trackers(TrackerTiers& existing, const TrackerTiers& incoming);

}  // namespace cx
