// Any bytes as a message of the local channel: the hand-over of a file from
// a second instance (UTF-16 or ANSI) and the automation record, with the
// settings commands taken as the running client takes them (get: the key in
// the first string; set: the key and the value text in the second).
//
// The first byte picks the message; the rest is its payload. The record is
// also taken at its fixed size (cut or padded), so that its fields are
// reached at all. A hand-over either fails or names a file without NULs that
// encodes back to the same hand-over; a record's strings stay within their
// fields and encode back to the same record; a value set reads back, and the
// settings it leaves come to a fixed point after one save and load.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/channel_messages.h"
#include "config/settings.h"
#include "config/settings_file.h"

namespace {

using namespace cx;

void hand_over(uint32_t tag, std::span<const uint8_t> payload) {
  const std::optional<HandOver> h = decode_hand_over(tag, payload);
  if (!h) return;
  if (payload.empty() || payload.size() > kMaxHandOverBytes) std::abort();
  if (h->file.empty() || h->file.find(u'\0') != std::u16string::npos ||
      h->directory.find(u'\0') != std::u16string::npos)
    std::abort();
  // The UTF-16 form is what a second instance sends; it must survive the trip.
  const std::vector<uint8_t> again = encode_hand_over(*h);
  if (again.size() <= kMaxHandOverBytes) {
    const std::optional<HandOver> back = decode_hand_over(kHandOverTag, again);
    if (!back || back->file != h->file || back->directory != h->directory) std::abort();
  }
}

void settings_command(const AutomationRecord& r) {
  Settings s;
  if (r.command == 5) {
    settings_get_text(s, r.first, true);
    return;
  }
  if (!settings_set_text(s, r.first, record_text(r.second))) return;
  // What was set reads back as text that sets the same value again (a
  // boolean reads back as a word, which the decimal reading does not take).
  const std::optional<SettingId> id = settings_find(r.first);
  const std::optional<std::u16string> text = settings_get_text(s, r.first, true);
  if (!id) std::abort();
  if (text && setting_row(*id).type != SettingType::kBool) {
    Settings again;
    if (!settings_set_text(again, r.first, *text) || !(again == s)) std::abort();
  }
  // A 0 stored for a setting whose 0 means "the default" loads as the
  // default, so the first save may change the settings; after that it may not.
  const Settings loaded = settings_from_bencode(settings_to_bencode(s));
  if (!(settings_from_bencode(settings_to_bencode(loaded)) == loaded)) std::abort();
}

void automation(std::span<const uint8_t> bytes) {
  const std::optional<AutomationRecord> r = decode_automation_record(bytes);
  if (!r) {
    if (bytes.size() == kAutomationRecordBytes) std::abort();
    return;
  }
  // A string without its NUL fills its field and no more.
  if (r->output_file.size() > 32 || r->first.size() > 260 || r->second.size() > 260) std::abort();
  const auto encoded = encode_automation_record(*r);
  const std::optional<AutomationRecord> back = decode_automation_record(encoded);
  if (!back || back->command != r->command || back->argument != r->argument || back->handle != r->handle)
    std::abort();
  // The encoder keeps room for the NUL, so only strings that had one come back whole.
  auto same = [](const std::string& a, const std::string& b, size_t field) {
    return a.size() < field ? a == b : b == a.substr(0, field - 1);
  };
  if (!same(r->output_file, back->output_file, 32) || !same(r->first, back->first, 260) ||
      !same(r->second, back->second, 260))
    std::abort();
  record_text(r->output_file);
  record_text(r->first);
  if (r->command == 5 || r->command == 6) settings_command(*r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> payload(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      hand_over(kHandOverTag, payload);
      break;
    case 1:
      hand_over(kHandOverTag | 1, payload);
      break;
    case 2:
      automation(payload);
      break;
    default: {
      std::vector<uint8_t> record(payload.begin(), payload.end());
      record.resize(kAutomationRecordBytes);
      automation(record);
      break;
    }
  }
  return 0;
}
