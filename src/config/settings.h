// The settings store: every user preference and the few persistent counters,
// described by one table of rows (setting_rows.inc) that drives defaults,
// settings.dat, the Advanced list and the automation channel alike.
//
// Settings is a plain value. The application owns one; the engine works on
// the copy that apply_settings hands it, so no thread ever reads a value that
// another thread is changing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cx {

// The type codes are the low four bits of a row's type byte; the numbers are
// kept because they describe what settings.dat holds.
enum class SettingType : uint8_t {
  kText = 0,       // UTF-16 text; UTF-8 in the file
  kInt32 = 1,      // signed 32 bits; saved only when not the default
  kInt8 = 2,       // unsigned 8 bits; saved only when not the default
  kBool = 3,       // 0 or 1; saved only when not the default
  kFixedBlob = 4,  // exactly `extra` bytes
  kBlob = 5,       // any number of bytes
  kInt64 = 6,      // signed 64 bits; always saved
  kBytes = 7,      // narrow text, ends at its first NUL
  kTextList = 8,   // list of UTF-16 texts
};

// Row flags (the high bits of the type byte).
inline constexpr uint8_t kAdvanced = 0x80;
inline constexpr uint8_t kAdvancedShift = 0x40;
// Extra bit of the integer types: a stored 0 loads as the default.
inline constexpr uint8_t kZeroIsDefault = 0x01;

enum class SettingId : uint16_t {
#define CX_SETTING(table, id, ...) id,
#include "config/setting_rows.inc"
#undef CX_SETTING
};

inline constexpr size_t kSettingCount = 0
#define CX_SETTING(...) +1
#include "config/setting_rows.inc"
#undef CX_SETTING
    ;

struct SettingRow {
  std::string_view key;
  SettingType type;
  uint8_t flags;
  uint8_t extra;
  uint8_t table;   // 0 general, 1 engine, 2 disk
  uint16_t index;  // position within its table
  int64_t default_int;
  std::string_view default_text;  // ANSI
};

// Bounds on what the store holds, so that a hostile settings.dat (or a long
// text through the automation channel) cannot make it grow without limit.
// Texts are measured in their UTF-8 form, which is what the file holds.
inline constexpr size_t kMaxSettingValueBytes = 64 * 1024;
inline constexpr size_t kMaxSettingListEntries = 64;

std::span<const SettingRow> setting_rows();
const SettingRow& setting_row(SettingId id);
inline std::string_view setting_key(SettingId id) { return setting_row(id).key; }

// The exact, case-sensitive key; nothing when no row has it.
std::optional<SettingId> settings_find(std::string_view key);

// The settings the Advanced page lists, in table order: those marked
// kAdvanced, and with `with_shift` also those marked kAdvancedShift.
std::vector<SettingId> settings_list_advanced(bool with_shift);

// The number that names a setting outside the program's code: table x 65536
// + position in the table.
uint32_t setting_code(SettingId id);
std::optional<SettingId> setting_from_code(uint32_t code);

class Settings {
 public:
  // Every setting at its default.
  Settings();

  // Typed reads. Reading a setting through an accessor of another type is a
  // programming error: it asserts, and yields 0 or empty in release builds.
  int32_t get_int(SettingId id) const;    // kInt32, kInt8, kBool
  int64_t get_int64(SettingId id) const;  // any integer type
  bool get_bool(SettingId id) const;      // any integer type: not 0
  const std::u16string& get_text(SettingId id) const;                   // kText
  std::string_view get_blob(SettingId id) const;                        // kFixedBlob, kBlob, kBytes
  const std::vector<std::u16string>& get_text_list(SettingId id) const;  // kTextList

  // Typed writes; false (and nothing changed) for a setting of another type
  // or a value over the bounds above. Integers are cut to the setting's width
  // (8, 32 or 64 bits) and booleans become 0 or 1; 0 in a row marked
  // kZeroIsDefault stores the default, as loading settings.dat does. Texts and narrow byte
  // strings end at their first NUL. A kFixedBlob takes exactly its size.
  bool set_int(SettingId id, int64_t value);
  bool set_bool(SettingId id, bool value) { return set_int(id, value ? 1 : 0); }
  bool set_text(SettingId id, std::u16string_view text);
  bool set_blob(SettingId id, std::string_view bytes);
  bool set_text_list(SettingId id, std::vector<std::u16string> list);

  // The value as the Advanced list and the automation channel show it, for
  // kText, kInt32, kInt8 and kBool; nothing for the other types. Unless
  // `plain`, a leading '*' marks an integer or boolean that is not at its
  // default.
  std::optional<std::u16string> get_as_text(SettingId id, bool plain) const;
  // Text typed by the user: copied into a kText setting; read as a decimal
  // number (leading blanks and a sign allowed, stops at the first non-digit,
  // no digits is 0, out-of-range saturates) for the integer types. False for
  // the types that cannot be set from text.
  bool set_from_text(SettingId id, std::u16string_view text);
  // Back to the default: texts and integers only; false for the others.
  bool reset(SettingId id);
  // A kBool's value (0 or 1), or -1 when the setting is not a kBool.
  int bool_value(SettingId id) const;
  bool is_default(SettingId id) const;

  friend bool operator==(const Settings&, const Settings&) = default;

 private:
  using Value = std::variant<int64_t, std::u16string, std::string, std::vector<std::u16string>>;
  std::array<Value, kSettingCount> values_;
};

// The same, addressed by key (the automation channel). Nothing / false for an
// unknown key.
std::optional<std::u16string> settings_get_text(const Settings& settings, std::string_view key, bool plain);
bool settings_set_text(Settings& settings, std::string_view key, std::u16string_view text);

}  // namespace cx
