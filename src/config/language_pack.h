// The compressed language pack: a header, a table of languages and, per
// language, the first 539 strings (or more) as UTF-8 in raw DEFLATE, checked by SHA-1.
// Little-endian throughout.
//
//   0   24  signature "Corvexia Language File\n\0"
//   24  4   version kPackVersion
//   28  4   number of languages (low byte only)
//   32  68n entries: key[4] name[32] offset size packed_size... (PackEntry)
//
// The pack comes from outside the program, so every size and offset is
// checked against the bytes actually there before anything is read or
// allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/string_table.h"
#include "foundation/sha1.h"

namespace cx {

inline constexpr std::string_view kPackSignature{"Corvexia Language File\n\0", 24};
inline constexpr uint32_t kPackVersion = 0x02620182;
inline constexpr size_t kPackHeaderSize = 32;
inline constexpr size_t kPackEntrySize = 68;
inline constexpr size_t kPackNameSize = 32;
// Compressed and uncompressed sizes must stay below this.
inline constexpr uint32_t kPackSizeLimit = 65536;
// The most a pack can usefully hold: 255 languages of at most 64 KiB each
// behind the header and the entries. Larger files are not read.
inline constexpr size_t kMaxPackBytes = kPackHeaderSize + 255 * kPackEntrySize + 255 * size_t{kPackSizeLimit};

struct PackEntry {
  uint32_t key = 0;  // the ISO 639 code's bytes, zero-padded, little-endian
  std::u16string name;
  uint32_t offset = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  Sha1Digest digest{};
};

// A language key from up to four bytes of a code ("de" -> 'd' | 'e' << 8).
uint32_t language_key_from_code(std::string_view code);

// The entries of a pack; nothing when the signature or version differ or the
// file is too short to hold the entries it announces.
std::optional<std::vector<PackEntry>> parse_pack_index(std::string_view pack);

// One language's strings: refused (nothing) when a size is at or over the
// limit, the compressed bytes run past the file or do not match the digest,
// the stream is not valid raw DEFLATE, does not end, or inflates to another
// size than announced, or the text holds fewer than kPackStringCount strings.
// A pack made before the table grew is completed with the English entries,
// so the table always holds kStringCount strings.
std::optional<StringTable> read_pack_strings(std::string_view pack, const PackEntry& entry);

// Raw DEFLATE (no zlib or gzip framing) into exactly `size` bytes; nothing
// unless the stream ends having produced exactly that many.
std::optional<std::string> inflate_raw_exact(std::string_view compressed, size_t size);

}  // namespace cx
