/*
 * Unpacks a gzip member by hand. It checks the magic bytes and the DEFLATE method, then uses the
 * flag byte to skip the optional extra, name, comment and header-CRC fields. It takes the unpacked
 * size stated in the trailer and inflates the raw DEFLATE data with zlib into a buffer of exactly
 * that size.
 */
#include "http/gzip_body.h"

#include <zlib.h>

#include <cstdint>

namespace cx {

namespace {

// The trailer's last four bytes hold the unpacked size, little-endian.
constexpr size_t kGzipHeader = 10;
constexpr size_t kGzipTrailer = 8;
constexpr uint8_t kFlagHcrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;

// Moves `pos` past a NUL-terminated field; false when the NUL is missing.
bool skip_cstring(std::string_view b, size_t end, size_t& pos) {
  while (pos < end && b[pos] != '\0') ++pos;
  if (pos >= end) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<std::string> gunzip_body(std::string_view b, size_t limit) {
  // The shortest input accepted is 18 bytes: a bare header plus a trailer.
  if (b.size() < kGzipHeader + kGzipTrailer) return std::nullopt;
  auto u8 = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
  if (u8(0) != 0x1F || u8(1) != 0x8B || u8(2) != 0x08) return std::nullopt;
  const uint8_t flags = u8(3);
  const size_t data_end = b.size() - kGzipTrailer;
  size_t pos = kGzipHeader;
  if (flags & kFlagExtra) {
    if (pos + 2 > data_end) return std::nullopt;
    // XLEN is little-endian; the >= test leaves at least one data byte after the extra field.
    const size_t xlen = u8(pos) | (size_t{u8(pos + 1)} << 8);
    pos += 2;
    if (xlen >= data_end - pos) return std::nullopt;
    pos += xlen;
  }
  if ((flags & kFlagName) && !skip_cstring(b, data_end, pos)) return std::nullopt;
  if ((flags & kFlagComment) && !skip_cstring(b, data_end, pos)) return std::nullopt;
  // The header CRC is skipped unchecked; the test below catches the skip running past the data.
  if (flags & kFlagHcrc) pos += 2;
  if (pos >= data_end) return std::nullopt;  // at least one byte of DEFLATE data

  // For example, a trailer ending 00 10 00 00 states 4096.
  const size_t stated = u8(b.size() - 4) | (size_t{u8(b.size() - 3)} << 8) | (size_t{u8(b.size() - 2)} << 16) |
                        (size_t{u8(b.size() - 1)} << 24);
  if (stated > limit) return std::nullopt;

  std::string out(stated, '\0');
  z_stream z{};
  // Negative window bits make zlib read raw DEFLATE with no zlib wrapper.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(b.data() + pos));
  z.avail_in = static_cast<uInt>(data_end - pos);
  // One spare byte tells "fits exactly" from "wants more room than stated".
  char spare = 0;
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(stated);
  int rc = inflate(&z, Z_FINISH);
  // Z_BUF_ERROR with the output full means input remains, so one more call shows whether it would
  // overflow.
  if (rc == Z_BUF_ERROR && z.avail_out == 0) {
    z.next_out = reinterpret_cast<Bytef*>(&spare);
    z.avail_out = 1;
    rc = inflate(&z, Z_FINISH);
    if (z.avail_out == 0) rc = Z_BUF_ERROR;  // it produced a byte past the stated size
  }
  const size_t produced = z.total_out;
  inflateEnd(&z);
  // Output larger or smaller than the trailer states is refused.
  if (rc != Z_STREAM_END || produced != stated) return std::nullopt;
  return out;
}

}  // namespace cx
