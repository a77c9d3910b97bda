// What a setting accepts when a person types a value (corvexia-cli remote
// set, swarm --set, the automation channel): a number of the setting's type
// within its range, "true"/"false" or 0/1 for a switch, any text for a text.
// The lenient reading of Settings::set_from_text stays for what it serves
// (the Advanced list's own edits); typed values are checked here first, so
// that "abc", "12abc", "-5" or a port of 99999 are refused instead of stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"

namespace cx {

struct SettingRange {
  int64_t min;
  int64_t max;
};

// The values an integer setting (kInt8, kInt32, kInt64, kBool) may take.
SettingRange setting_range(SettingId id);
// True for the integer settings that are on/off switches (kBool, and the
// kInt8 rows used as flags).
bool setting_is_switch(SettingId id);
// A word for the setting's type as a person reads it: "text", "switch",
// "integer MIN..MAX", "text list", "binary".
std::string setting_type_text(SettingId id);

// Why `text` is not a value the setting takes, or nothing when it is.
std::optional<std::string> check_setting_text(SettingId id, std::u16string_view text);

// Every setting, one line each in table order: the name, its type text and
// its value as `get` shows it (controls in texts written as \r, \n, \t;
// "-" for the settings that have no text form).
std::string settings_listing(const Settings& settings);

// Sets the setting named `key` from typed text after the check above; the
// reason ("unknown setting 'x'", "x takes ...") when it was refused.
std::optional<std::string> set_setting_checked(Settings& settings, std::string_view key, std::u16string_view text);

}  // namespace cx
