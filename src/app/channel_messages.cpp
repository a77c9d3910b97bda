/*
 * Encodes and decodes the two payloads of the local channel and formats the automation status
 * lines. An automation record has a fixed size: three little-endian 32-bit words, then three
 * NUL-padded byte fields at fixed offsets. A hand-over is a list of NUL-terminated strings, in
 * UTF-16LE or in ANSI according to the tag's lowest bit. Status lines are separated by "|", and
 * the detail line keeps the dump line's fields through the state word and then adds UTF-8 texts.
 * The decimal parsers check limit and priority text before any value is used.
 */
#include "app/channel_messages.h"

#include <algorithm>
#include <cstring>

#include "foundation/format.h"
#include "foundation/text_encoding.h"

namespace cx {
namespace {

// The record layout: output at 12..43, first at 44..303, second at 304..563. 304 + 260 = 564, the
// record size.
constexpr size_t kOutputOffset = 12, kOutputBytes = 32;
constexpr size_t kFirstOffset = 44, kStringBytes = 260;
constexpr size_t kSecondOffset = 304;

// Little-endian: bytes 01 00 00 00 read as 1.
uint32_t get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string field(std::span<const uint8_t> bytes, size_t offset, size_t size) {
  const auto* p = reinterpret_cast<const char*>(bytes.data() + offset);
  // Text runs up to the first NUL, or across the whole field when it has none.
  return std::string(p, strnlen(p, size));
}

void put_field(uint8_t* record, size_t offset, size_t size, const std::string& text) {
  // Copies at most size − 1 bytes into the zeroed record, so a NUL always remains. For example, a
  // 40-byte name in the 32-byte output field keeps 31 bytes.
  std::memcpy(record + offset, text.data(), std::min(text.size(), size - 1));
}

// Splits UTF-16 or ANSI payload units at NULs.
std::vector<std::u16string> nul_strings(const std::u16string& units) {
  // Text after the last NUL is dropped. decode_hand_over accepts only units that end in a NUL.
  std::vector<std::u16string> out;
  size_t start = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i] != 0) continue;
    out.push_back(units.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

}  // namespace

std::vector<uint8_t> encode_hand_over(const HandOver& h) {
  std::vector<uint8_t> out;
  // No file gives an empty payload, which the receiver answers as a bring-forward only.
  if (h.file.empty()) return out;
  auto put = [&](const std::u16string& s) {
    for (char16_t c : s) {
      out.push_back(static_cast<uint8_t>(c & 0xFF));
      out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
  };
  put(h.file);
  if (!h.directory.empty()) put(h.directory);
  return out;
}

std::optional<HandOver> decode_hand_over(uint32_t tag, std::span<const uint8_t> payload) {
  if ((tag & ~1u) != kHandOverTag) return std::nullopt;
  if (payload.empty() || payload.size() > kMaxHandOverBytes) return std::nullopt;
  std::u16string units;
  if ((tag & 1) == 0) {
    // Pairs are read low byte first. An odd trailing byte is ignored.
    for (size_t i = 0; i + 1 < payload.size(); i += 2) units.push_back(static_cast<char16_t>(payload[i] | payload[i + 1] << 8));
  } else {
    // The ANSI tag: the bytes are converted from the code page.
    units = ansi_to_wide(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  }
  // The first string is the file only when the payload ends in a NUL.
  if (units.empty() || units.back() != 0) return std::nullopt;
  const std::vector<std::u16string> parts = nul_strings(units);
  HandOver h;
  // parts is never empty here, because the units end in a NUL. Any string after the second is
  // ignored.
  h.file = parts[0];
  if (parts.size() > 1) h.directory = parts[1];
  // A payload that starts with a NUL names no file and is refused.
  if (h.file.empty()) return std::nullopt;
  return h;
}

std::optional<AutomationRecord> decode_automation_record(std::span<const uint8_t> bytes) {
  if (bytes.size() != kAutomationRecordBytes) return std::nullopt;
  AutomationRecord r;
  r.command = get_u32(bytes.data());
  // The second word is read as a signed value.
  r.argument = static_cast<int32_t>(get_u32(bytes.data() + 4));
  r.handle = get_u32(bytes.data() + 8);
  r.output_file = field(bytes, kOutputOffset, kOutputBytes);
  r.first = field(bytes, kFirstOffset, kStringBytes);
  r.second = field(bytes, kSecondOffset, kStringBytes);
  return r;
}

std::array<uint8_t, kAutomationRecordBytes> encode_automation_record(const AutomationRecord& r) {
  std::array<uint8_t, kAutomationRecordBytes> out{};
  put_u32(out.data(), r.command);
  put_u32(out.data() + 4, static_cast<uint32_t>(r.argument));
  put_u32(out.data() + 8, r.handle);
  put_field(out.data(), kOutputOffset, kOutputBytes, r.output_file);
  put_field(out.data(), kFirstOffset, kStringBytes, r.first);
  put_field(out.data(), kSecondOffset, kStringBytes, r.second);
  return out;
}

std::u16string record_text(const std::string& bytes) {
  bool invalid = false;
  std::u16string text = decode_utf8(bytes, &invalid);
  // Invalid UTF-8 falls back to the ANSI code page.
  return invalid ? ansi_to_wide(bytes) : text;
}

const char* status_dump_state(const TorrentRow& t) {
  // Each state not listed reads as "stopped".
  switch (t.state) {
    case TorrentState::kChecking:
    case TorrentState::kQueuedCheck:
      return "checking";
    case TorrentState::kPaused:
      return "paused";
    case TorrentState::kDownloading:
    case TorrentState::kSeeding:
      return "started";
    case TorrentState::kQueued:
      return "queued";
    default:
      return "stopped";
  }
}

std::string status_dump_line(const TorrentRow& t) {
  uint32_t words[5];
  for (int i = 0; i < 5; ++i) {
    // The first 20 bytes of the hash become five big-endian words, so %.8X prints them in byte
    // order: bytes 01 02 03 04 print as "01020304".
    const uint8_t* b = t.info_hash.data() + 4 * i;
    words[i] = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
               static_cast<uint32_t>(b[2]) << 8 | b[3];
  }
  std::string name;
  for (char16_t c : t.name) {
    // Controls and "|" are dropped, and only the low byte of each unit is kept.
    if (c < 32 || c == u'|') continue;
    name.push_back(static_cast<char>(c & 0xFF));
  }
  return format("%d|%.8X%.8X%.8X%.8X%.8X|%Ld|%d|%d|%d|%d|%s|", static_cast<int>(id_value(t.id)), words[0], words[1],
                words[2], words[3], words[4], static_cast<int64_t>(t.total_size),
                static_cast<int>(t.progress_permille), static_cast<int>(t.download_rate),
                static_cast<int>(t.upload_rate), static_cast<int>(t.eta_seconds), status_dump_state(t)) +
         name + "\n";
}

namespace {

// Text for one field of a status line: UTF-8 without "|" and controls.
std::string dump_field(std::u16string_view text) {
  std::u16string clean;
  for (char16_t c : text) {
    // DEL is dropped as well, and the rest is kept whole as UTF-8.
    if (c < 32 || c == u'|' || c == 127) continue;
    clean.push_back(c);
  }
  return wide_to_utf8(clean);
}

bool parse_decimal(std::string_view text, uint64_t bound, uint64_t& out) {
  // At most 10 digits, so the value stays far below the range of uint64_t.
  if (text.empty() || text.size() > 10) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint64_t>(c - '0');
  }
  // The bound is exclusive: with bound 16, "15" passes and "16" fails.
  return out < bound;
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> parse_limit_pair(std::string_view text) {
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  uint64_t up = 0, down = 0;
  constexpr uint64_t kBound = 4194304;  // KiB/s: the bytes per second still fit 32 bits
  if (!parse_decimal(text.substr(0, comma), kBound, up) || !parse_decimal(text.substr(comma + 1), kBound, down)) {
    return std::nullopt;
  }
  return std::make_pair(static_cast<uint32_t>(up), static_cast<uint32_t>(down));
}

std::optional<std::vector<uint8_t>> parse_priority_list(std::string_view text) {
  std::vector<uint8_t> out;
  while (true) {
    const size_t comma = text.find(',');
    uint64_t v = 0;
    // An empty item ("1,,2", or a trailing comma) fails, and so does a 65537th number.
    if (!parse_decimal(text.substr(0, comma), 16, v) || out.size() >= 65536) return std::nullopt;
    out.push_back(static_cast<uint8_t>(v));
    if (comma == std::string_view::npos) break;
    // After the last comma, substr(0, npos) takes the rest of the text.
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::string status_detail_line(const TorrentRow& t) {
  std::string line = status_dump_line(t);
  // The dump's fields up to the state word, then ours.
  size_t cut = 0;
  // Eight bars close handle, hash, size, progress, down, up, eta and state. The cut keeps them and
  // drops the dump's name.
  for (int bars = 0; bars < 8; ++bars) cut = line.find('|', cut) + 1;
  line.resize(cut);
  line += dump_field(t.error);
  line += '|';
  line += dump_field(t.tracker_summary);
  line += '|';
  line += dump_field(t.name);
  line += '\n';
  return line;
}

}  // namespace cx
