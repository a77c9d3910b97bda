/*
 * Reads the binary language pack. parse_pack_index checks the header and reads the fixed-size
 * entry table. read_pack_strings takes one entry, checks its bytes against the file size and the
 * SHA-1 digest, inflates them with inflate_raw_exact, and splits the text into a string table.
 * Multi-byte fields go through read_le32, and lengths are compared with the bytes present before
 * they are used.
 */
#include "config/language_pack.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "foundation/text_encoding.h"

namespace cx {
namespace {

uint32_t read_le32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  // The value is assembled byte by byte, so the result depends neither on the host's byte order
  // nor on the alignment of p.
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

}  // namespace

uint32_t language_key_from_code(std::string_view code) {
  uint32_t key = 0;
  for (size_t i = 0; i < code.size() && i < 4; ++i) {
    // Byte i goes to bits 8i to 8i+7, so "de" gives 0x64 | 0x65 << 8 = 0x6564. Bytes past the
    // fourth are ignored, and a shorter code leaves the high bytes zero.
    key |= uint32_t{static_cast<unsigned char>(code[i])} << (8 * i);
  }
  return key;
}

std::optional<std::vector<PackEntry>> parse_pack_index(std::string_view pack) {
  if (pack.size() < kPackHeaderSize || pack.substr(0, kPackSignature.size()) != kPackSignature) {
    return std::nullopt;
  }
  if (read_le32(pack.data() + 24) != kPackVersion) return std::nullopt;
  // Only the low byte counts, so at most 255 entries are read and count * kPackEntrySize stays
  // small.
  const size_t count = read_le32(pack.data() + 28) & 0xFF;
  // The subtraction cannot wrap, because the size was checked against kPackHeaderSize above.
  if (pack.size() - kPackHeaderSize < count * kPackEntrySize) return std::nullopt;
  std::vector<PackEntry> entries(count);
  for (size_t i = 0; i < count; ++i) {
    const char* e = pack.data() + kPackHeaderSize + i * kPackEntrySize;
    PackEntry& out = entries[i];
    out.key = read_le32(e);
    // The name field is a fixed 32 bytes. The text stops at the first NUL, or takes all 32 bytes
    // when there is none.
    const std::string_view name(e + 4, kPackNameSize);
    out.name = decode_utf8(name.substr(0, std::min(name.find('\0'), name.size())));
    // The fields after the name are the offset at 36, the compressed size at 40, the uncompressed
    // size at 44, and the digest from 48.
    out.offset = read_le32(e + 36);
    out.compressed_size = read_le32(e + 40);
    out.uncompressed_size = read_le32(e + 44);
    std::memcpy(out.digest.data(), e + 48, out.digest.size());
  }
  return entries;
}

std::optional<std::string> inflate_raw_exact(std::string_view compressed, size_t size) {
  z_stream z{};
  // Negative window bits select raw DEFLATE with no zlib or gzip header.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  // One byte of room past the announced size shows a stream that would
  // produce more than it claims.
  std::string out(size + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // This is a single call with Z_FINISH and the whole output buffer, so a stream needing more room
  // than size + 1 cannot reach Z_STREAM_END.
  const int rc = inflate(&z, Z_FINISH);
  const size_t produced = z.total_out;
  // The stream state is freed before the result is judged, so every return after a successful init
  // releases it.
  inflateEnd(&z);
  if (rc != Z_STREAM_END || produced != size) return std::nullopt;
  out.resize(size);
  return out;
}

std::optional<StringTable> read_pack_strings(std::string_view pack, const PackEntry& entry) {
  // Both sizes must be below kPackSizeLimit, which also bounds the allocation in
  // inflate_raw_exact.
  if (entry.compressed_size >= kPackSizeLimit || entry.uncompressed_size >= kPackSizeLimit) return std::nullopt;
  // The check is written as a subtraction so that offset plus size cannot overflow. An offset
  // equal to the file size passes only with a compressed size of 0.
  if (entry.offset > pack.size() || pack.size() - entry.offset < entry.compressed_size) return std::nullopt;
  const std::string_view compressed = pack.substr(entry.offset, entry.compressed_size);
  // The digest covers the compressed bytes, so damaged data is refused before zlib sees it.
  if (sha1(compressed) != entry.digest) return std::nullopt;
  const auto plain = inflate_raw_exact(compressed, entry.uncompressed_size);
  if (!plain) return std::nullopt;
  auto table = split_string_table(decode_utf8(*plain));
  if (!table) return std::nullopt;
  // Texts newer than the pack stay English.
  const StringTable& english = english_strings();
  // Ids from the pack's count up to kStringCount are filled from the English table. A table
  // already at that length or longer is left as it is.
  for (size_t id = table->size(); id < kStringCount; ++id) table->push_back(english[id]);
  return table;
}

}  // namespace cx
