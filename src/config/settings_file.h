// settings.dat: one bencoded dictionary keyed by the setting keys, in the
// settings folder, written through the safe-save rotation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "config/retrying_loader.h"
#include "config/settings.h"
#include "foundation/bvalue.h"

namespace cx {

inline constexpr std::u16string_view kSettingsFileName = u"settings.dat";
// Far above what the table can legitimately fill; a larger file is treated
// as damaged and a backup is tried instead.
inline constexpr size_t kMaxSettingsFileBytes = 4 * 1024 * 1024;

std::u16string settings_file_path(std::u16string_view settings_dir);

// The file's contents are outside input: a value of the wrong kind or over
// the store's bounds counts as missing, integers are cut to their width, and
// anything that is not a dictionary gives every default.
Settings settings_from_bencode(const BValue& root);

// Texts, blobs, lists and 64-bit counters always; the narrower integers only
// when they are not at their default, so a changed default reaches users who
// never touched the setting.
BValue settings_to_bencode(const Settings& settings);

struct SettingsLoad {
  Settings settings;
  LoadOutcome outcome = LoadOutcome::kNothing;
};

// Reads settings.dat (or its ".new" or ".old" backup) with the retrying
// loader. Unless the outcome is kAborted, `settings` is ready to use.
SettingsLoad load_settings_file(std::u16string_view settings_dir, LoadRetryHost& host,
                                const LoadRetryTexts& texts = {});

// False when the file could not be written; the previous one stays in place.
bool save_settings_file(std::u16string_view settings_dir, const Settings& settings);

}  // namespace cx
