/*
 * Checks text typed for a setting before it is stored, and describes settings for listings.
 * setting_range derives limits from the switch list, a few named settings and the storage type.
 * check_setting_text tests text against that range with strict_decimal, and set_setting_checked
 * looks up the key, checks the text, and only then hands it to Settings. setting_type_text and
 * settings_listing show each setting by the same range and switch rules.
 */
#include "config/setting_check.h"

#include <algorithm>
#include <limits>

#include "foundation/format.h"
#include "foundation/text_encoding.h"

namespace cx {
namespace {

// kInt8 rows that hold 0 or 1: their consumers read them as on/off.
constexpr SettingId kInt8Switches[] = {
    SettingId::kTorrentsStartStopped,    SettingId::kConfirmWhenDeleting,      SettingId::kConfirmExit,
    SettingId::kCloseToTray,             SettingId::kMinimizeToTray,           SettingId::kActivateOnFile,
    SettingId::kCheckAssocOnStart,       SettingId::kDirActiveDownloadFlag,    SettingId::kDirTorrentFilesFlag,
    SettingId::kDirCompletedDownloadFlag, SettingId::kDirCompletedTorrentsFlag, SettingId::kDirAddLabel,
    SettingId::kSeedPrioLimitulFlag,     SettingId::kSeedsPrioritized,         SettingId::kMoveIfDefdir,
    SettingId::kResolvePeerips,          SettingId::kCheckUpdate,              SettingId::kUpnp,
    SettingId::kSchedEnable,             SettingId::kSchedDisDht,              SettingId::kEnableScrape,
    SettingId::kShowToolbar,             SettingId::kShowDetails,              SettingId::kShowStatus,
    SettingId::kRandPortOnStart,         SettingId::kPreallocSpace,            SettingId::kAutostart,
    SettingId::kDht,                     SettingId::kDhtPerTorrent,            SettingId::kDirAutoloadFlag,
    SettingId::kDirAutoloadDelete,       SettingId::kAppendIncomplete,         SettingId::kShowAddDialog,
};

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// kBool counts as an integer here because it is stored and typed as a number.
bool is_integer(SettingType t) {
  return t == SettingType::kInt8 || t == SettingType::kInt32 || t == SettingType::kInt64 || t == SettingType::kBool;
}

// A whole decimal number and nothing else; nothing on overflow.
std::optional<int64_t> strict_decimal(std::u16string_view s) {
  size_t i = 0;
  const bool negative = !s.empty() && s[0] == u'-';
  if (negative) ++i;
  // An empty string or a lone "-" is refused. No sign other than a leading minus is accepted, so
  // "+5" and " 5" fail at the digit test.
  if (i >= s.size()) return std::nullopt;
  uint64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return std::nullopt;
    // Past (2^62)/5, one more digit could overflow uint64_t, so the number is refused rather than
    // wrapped. At or below that bound, magnitude * 10 + 9 fits.
    if (magnitude > (uint64_t{1} << 62) / 5) return std::nullopt;
    magnitude = magnitude * 10 + (s[i] - u'0');
  }
  // Anything above INT64_MAX is refused, which includes the magnitude of INT64_MIN, so
  // "-9223372036854775808" does not parse.
  if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

}  // namespace

bool setting_is_switch(SettingId id) {
  if (setting_row(id).type == SettingType::kBool) return true;
  return std::find(std::begin(kInt8Switches), std::end(kInt8Switches), id) != std::end(kInt8Switches);
}

SettingRange setting_range(SettingId id) {
  // Switches are tested first, so a kBool or listed kInt8 row gets 0..1 before the per-setting and
  // per-type cases.
  if (setting_is_switch(id)) return {0, 1};
  switch (id) {
    case SettingId::kBindPort:
    case SettingId::kDhtRouterPort:
      return {1, 65535};
    case SettingId::kUpdateGuiEvery:
      return {0, 5};
    case SettingId::kLanguage:
    case SettingId::kDiskioWriteQueueSize:
      return {-1, kInt32Max};  // -1: automatic
    default:
      break;
  }
  // The remaining kInt8 rows take a byte's range, kInt64 rows any non-negative value, and the rest
  // 0..INT32_MAX.
  switch (setting_row(id).type) {
    case SettingType::kInt8:
      return {0, 255};
    case SettingType::kInt64:
      return {0, std::numeric_limits<int64_t>::max()};
    default:
      return {0, kInt32Max};
  }
}

std::string setting_type_text(SettingId id) {
  const SettingType t = setting_row(id).type;
  if (t == SettingType::kText) return "text";
  if (t == SettingType::kTextList) return "text list";
  if (!is_integer(t)) return "binary";
  if (setting_is_switch(id)) return "switch";
  const SettingRange r = setting_range(id);
  // For example, a kInt8 row that is not a switch reads "integer 0..255", with ", 0 = default"
  // added when its row has kZeroIsDefault.
  std::string text = format("integer %Ld..%Ld", r.min, r.max);
  if (setting_row(id).extra & kZeroIsDefault) text += ", 0 = default";
  return text;
}

std::optional<std::string> check_setting_text(SettingId id, std::u16string_view text) {
  const SettingRow& row = setting_row(id);
  // Any text is accepted for a text setting; NUL and length handling are left to
  // Settings::set_text.
  if (row.type == SettingType::kText) return std::nullopt;
  if (!is_integer(row.type)) return std::string("cannot be set from text");
  // Switches accept the words as well as 0 and 1. Other integer settings do not accept true or
  // false.
  if (setting_is_switch(id) && (text == u"true" || text == u"false")) return std::nullopt;
  const std::optional<int64_t> value = strict_decimal(text);
  const SettingRange r = setting_range(id);
  if (!value) {
    return setting_is_switch(id) ? std::string("takes 0, 1, true or false")
                                 : format("takes a whole number from %Ld to %Ld", r.min, r.max);
  }
  // Example: for the bind port, "99999" parses but exceeds 65535 and "0" is below 1, so both are
  // refused with the range message.
  if (*value < r.min || *value > r.max) {
    return setting_is_switch(id) ? std::string("takes 0, 1, true or false")
                                 : format("takes a whole number from %Ld to %Ld", r.min, r.max);
  }
  return std::nullopt;
}

std::string settings_listing(const Settings& settings) {
  std::string out;
  for (size_t i = 0; i < kSettingCount; ++i) {
    const SettingId id_value = static_cast<SettingId>(i);
    const std::optional<SettingId> id = id_value;
    const SettingRow& row = setting_row(id_value);
    std::string value = "-";
    // Called with plain set, so non-default values carry no "*" mark. Types that get_as_text
    // returns nothing for keep the "-".
    if (const std::optional<std::u16string> text = settings.get_as_text(*id, true)) {
      value.clear();
      for (char c : wide_to_utf8(*text)) {
        if (c == '\r') value += "\\r";
        else if (c == '\n') value += "\\n";
        else if (c == '\t') value += "\\t";
        else if (static_cast<unsigned char>(c) < 32) continue;
        else value.push_back(c);
      }
    }
    // Widths of 34 and 36 align names and type texts up to those lengths; longer ones push the
    // rest of the line right.
    out += format("%-34s %-36s %s\n", std::string(row.key), setting_type_text(*id), value);
  }
  return out;
}

std::optional<std::string> set_setting_checked(Settings& settings, std::string_view key, std::u16string_view text) {
  const std::optional<SettingId> id = settings_find(key);
  if (!id) return "unknown setting '" + std::string(key) + "'";
  if (std::optional<std::string> why = check_setting_text(*id, text)) return std::string(key) + " " + *why;
  // The words go through set_int, because set_from_text's decimal reading would turn both "true"
  // and "false" into 0.
  const bool ok = text == u"true" || text == u"false" ? settings.set_int(*id, text == u"true" ? 1 : 0)
                                                      : settings.set_from_text(*id, text);
  if (!ok) return std::string(key) + " cannot be set from text";
  return std::nullopt;
}

}  // namespace cx
