// The two messages of the local channel: the hand-over of a file argument
// from a second instance, and the 564-byte automation record, with the
// status dump that automation command 4 writes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cx {

class Torrent;

inline constexpr uint32_t kHandOverTag = 0xDEADF00E;  // lowest bit set: ANSI payload
inline constexpr uint32_t kAutomationTag = 0x564422AA;
inline constexpr uint32_t kMaxHandOverBytes = 1024;
inline constexpr uint32_t kAutomationRecordBytes = 564;
// How long a second instance waits for the running one.
inline constexpr int kHandOverTimeoutMs = 5000;

// Result codes of the automation record.
inline constexpr int32_t kAutomationOk = 0;
inline constexpr int32_t kAutomationUnknownHandle = -1;
inline constexpr int32_t kAutomationOutputFailed = -8;
inline constexpr int32_t kAutomationUnknown = -9;

// Commands of our own after the documented 1..9, for corvexia-cli; other
// senders never use them.
// 10: the status dump with the names in UTF-8 and two more fields, the error
// and the trackers' status texts, before the name (status_detail_line).
inline constexpr uint32_t kCommandStatusDetail = 10;
// 11: every setting, one line each: name, type, value (settings_listing).
inline constexpr uint32_t kCommandListSettings = 11;

struct HandOver {
  std::u16string file;       // empty: only bring the running instance forward
  std::u16string directory;  // empty: none
};

// UTF-16 (little-endian): the file, a NUL, and with a directory the
// directory and a NUL; empty without a file.
std::vector<uint8_t> encode_hand_over(const HandOver& h);
// Nothing for a payload that is not a hand-over: empty, over the cap, or
// without the closing NUL.
std::optional<HandOver> decode_hand_over(uint32_t tag, std::span<const uint8_t> payload);

struct AutomationRecord {
  uint32_t command = 0;
  int32_t argument = 0;
  uint32_t handle = 0;
  std::string output_file;  // bytes up to the first NUL
  std::string first;
  std::string second;
};

// Nothing unless `bytes` is exactly one record.
std::optional<AutomationRecord> decode_automation_record(std::span<const uint8_t> bytes);
// Strings longer than their fields are cut to leave room for the NUL.
std::array<uint8_t, kAutomationRecordBytes> encode_automation_record(const AutomationRecord& r);
// The record's strings as wide text: UTF-8 when they are valid UTF-8 (what
// programs on this platform write), else the ANSI code page.
std::u16string record_text(const std::string& bytes);

// One torrent's line of the status dump.
std::string status_dump_line(const Torrent& t);
// One torrent's line of the detailed status (command 10):
// handle|HASH|size|progress|down|up|eta|state|error|tracker|name, in UTF-8,
// with "|" and control characters left out of the texts.
std::string status_detail_line(const Torrent& t);
// What the trackers last said: the distinct texts of the tiers joined by
// "; ", "no answer yet" while a running torrent has trackers that have not
// answered, empty without trackers.
std::u16string tracker_summary(const Torrent& t);
// The state word of the dump.
const char* status_dump_state(const Torrent& t);

}  // namespace cx
