// The two messages of the local channel: the hand-over of a file argument
// from a second instance, and the 564-byte automation record, with the
// status dump that automation command 4 writes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/session_update.h"

namespace cx {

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
// A known command on a known torrent whose value does not fit that torrent
// (file priorities of another count of files).
inline constexpr int32_t kAutomationBadValue = -10;

// Commands of our own after the documented 1..9, for corvexia-cli; other
// senders never use them.
// 10: the status dump with the names in UTF-8 and two more fields, the error
// and the trackers' status texts, before the name (status_detail_line).
inline constexpr uint32_t kCommandStatusDetail = 10;
// 11: every setting, one line each: name, type, value (settings_listing).
inline constexpr uint32_t kCommandListSettings = 11;
// 12: the torrent `handle` gets the label in `first` (empty: none).
inline constexpr uint32_t kCommandSetLabel = 12;
// 13: its rate limits, "UP,DOWN" in KiB/s in `first` (0: none).
inline constexpr uint32_t kCommandSetLimits = 13;
// 14: its file priorities, one number per file in `first`, comma-separated
// (0 skip, 4 low, 8 normal, 12 high).
inline constexpr uint32_t kCommandFilePriorities = 14;
// 15: its data move to the folder in `first` (which receives the torrent's
// folder or file); answered once the move began, -9 when refused (a check
// or another move under way).
inline constexpr uint32_t kCommandSetLocation = 15;
// 16: the RSS downloader; the action in `argument` (rss_commands.h).
inline constexpr uint32_t kCommandRss = 16;

// Actions of command 3 after the documented 1 start, 2 stop, 3 pause and
// 4 remove.
inline constexpr int32_t kActionForceStart = 5;
inline constexpr int32_t kActionRecheck = 6;
inline constexpr int32_t kActionQueueUp = 7;
inline constexpr int32_t kActionQueueDown = 8;
inline constexpr int32_t kActionUpdateTracker = 9;
inline constexpr int32_t kActionRemoveWithData = 10;

// "UP,DOWN", two decimal numbers of KiB/s below 4194304; nothing otherwise.
std::optional<std::pair<uint32_t, uint32_t>> parse_limit_pair(std::string_view text);
// Comma-separated numbers 0..15, at most 65536 of them; nothing otherwise.
std::optional<std::vector<uint8_t>> parse_priority_list(std::string_view text);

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
std::string status_dump_line(const TorrentRow& t);
// One torrent's line of the detailed status (command 10):
// handle|HASH|size|progress|down|up|eta|state|error|tracker|name, in UTF-8,
// with "|" and control characters left out of the texts.
std::string status_detail_line(const TorrentRow& t);
// The state word of the dump.
const char* status_dump_state(const TorrentRow& t);

}  // namespace cx
