/*
 * Holds the setting table built from setting_rows.inc and the current value for each row.
 * build_rows fills the rows at compile time and numbers them within their table, and
 * rows_are_well_formed checks them in a static_assert. Lookups go from SettingId, key, or a
 * (table, index) code to a row. Settings stores one variant per row, indexed by SettingId; each
 * setter checks the row's type and limits before replacing the value, and a refused set leaves the
 * old value.
 */
#include "config/settings.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "foundation/format.h"
#include "foundation/text_encoding.h"

namespace cx {
namespace {

// One line per engine: the name shown, a vertical bar, and the prefix that
// the search words are appended to.
constexpr std::string_view kDefaultSearchList =
    "DuckDuckGo|https://duckduckgo.com/?q=\r\n"
    "Google|https://www.google.com/search?q=\r\n"
    "Bing|https://www.bing.com/search?q=\r\n"
    "Wikipedia|https://en.wikipedia.org/w/index.php?search=";

using enum SettingType;

constexpr std::array<SettingRow, kSettingCount> build_rows() {
  std::array<SettingRow, kSettingCount> rows = {{
#define CX_SETTING(table, id, key, type, flags, extra, def_int, def_text) \
  SettingRow{key, type, flags, extra, table, 0, def_int, def_text},
#include "config/setting_rows.inc"
#undef CX_SETTING
  }};
  // The index restarts at 0 whenever the table changes, so the rows of one table get 0, 1, 2 and
  // so on in file order. This relies on rows being grouped by table, which rows_are_well_formed
  // enforces.
  uint16_t index = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0 && rows[i].table != rows[i - 1].table) index = 0;
    rows[i].index = index++;
  }
  return rows;
}

constexpr auto kRows = build_rows();

constexpr bool is_integer_type(SettingType t) { return t == kInt32 || t == kInt8 || t == kBool || t == kInt64; }

constexpr int64_t fit_to_width(SettingType t, int64_t v) {
  switch (t) {
    // Keeps the low 32 bits as a signed value: 2^32 + 5 becomes 5 and 4294967295 becomes -1.
    case kInt32: return static_cast<int32_t>(static_cast<uint32_t>(v));
    // Only the low byte is kept, so 300 becomes 44.
    case kInt8: return static_cast<uint8_t>(v);
    // Tested on the low byte, so 256 becomes 0 and 257 becomes 1.
    case kBool: return static_cast<uint8_t>(v) != 0 ? 1 : 0;
    default: return v;
  }
}

constexpr bool rows_are_well_formed() {
  for (size_t i = 0; i < kRows.size(); ++i) {
    const SettingRow& r = kRows[i];
    // Only tables 0 to 2 are allowed; setting_code packs the table into the upper 16 bits.
    if (r.key.empty() || r.table > 2) return false;
    // Tables must not decrease, so each table's rows are contiguous for the numbering in
    // build_rows.
    if (i > 0 && r.table < kRows[i - 1].table) return false;
    for (char c : r.key) {
      // Keys may hold only printable ASCII, with no spaces.
      if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (kRows[j].key == r.key) return false;
    }
    // A default that fit_to_width would change, such as 300 for a kInt8 row, fails the build.
    if (is_integer_type(r.type) && fit_to_width(r.type, r.default_int) != r.default_int) return false;
    // A fixed blob needs its size in extra, because Settings() creates that many zero bytes.
    if (r.type == kFixedBlob && r.extra == 0) return false;
    if (!r.default_text.empty() && r.type != kText && r.type != kBytes) return false;
  }
  return true;
}
static_assert(rows_are_well_formed(), "setting keys must be unique ASCII and defaults must fit their type");

size_t index_of(SettingId id) { return static_cast<size_t>(id); }

// The UTF-8 length encode_utf8 would produce, without building it.
size_t utf8_length(std::u16string_view text) {
  size_t n = 0;
  for (char16_t u : text) n += u < 0x80 ? 1 : (u < 0x800 ? 2 : 3);
  return n;
}

template <typename S>
S cut_at_nul(S s) {
  size_t nul = s.find(typename S::value_type{0});
  return nul == S::npos ? s : s.substr(0, nul);
}

bool is_c_space(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Decimal reading in the manner of atoi, but saturating where atoi would be
// undefined.
int64_t parse_decimal(std::u16string_view s, int64_t lo, int64_t hi) {
  size_t i = 0;
  while (i < s.size() && is_c_space(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  constexpr uint64_t kCap = uint64_t{1} << 63;  // |INT64_MIN|
  uint64_t magnitude = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    // Once the magnitude passes (2^63 - 9) / 10, the next digit could exceed 2^63, so it sticks at
    // kCap for every further digit.
    magnitude = magnitude > (kCap - 9) / 10 ? kCap : magnitude * 10 + (s[i] - u'0');
  }
  int64_t v;
  if (negative) {
    // kCap negated is exactly INT64_MIN; any smaller magnitude negates without overflow.
    v = magnitude == kCap ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  } else {
    v = magnitude >= kCap ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
  }
  // Examples: "  42abc" reads 42, "abc" reads 0, and "99999999999" with the int32 bounds clamps to
  // 2147483647.
  return std::clamp(v, lo, hi);
}

const std::u16string kEmptyText;
const std::vector<std::u16string> kEmptyList;

}  // namespace

std::span<const SettingRow> setting_rows() { return kRows; }

const SettingRow& setting_row(SettingId id) { return kRows[index_of(id)]; }

std::optional<SettingId> settings_find(std::string_view key) {
  for (size_t i = 0; i < kRows.size(); ++i) {
    if (kRows[i].key == key) return static_cast<SettingId>(i);
  }
  return std::nullopt;
}

std::vector<SettingId> settings_list_advanced(bool with_shift) {
  const uint8_t mask = with_shift ? (kAdvanced | kAdvancedShift) : kAdvanced;
  std::vector<SettingId> out;
  for (size_t i = 0; i < kRows.size(); ++i) {
    if (kRows[i].flags & mask) out.push_back(static_cast<SettingId>(i));
  }
  return out;
}

uint32_t setting_code(SettingId id) {
  const SettingRow& r = setting_row(id);
  // Example: table 1, index 3 gives 65539, and setting_from_code splits it back into the upper and
  // lower 16 bits.
  return uint32_t{r.table} * 65536 + r.index;
}

std::optional<SettingId> setting_from_code(uint32_t code) {
  const uint32_t table = code >> 16;
  const uint32_t index = code & 0xFFFF;
  // This is a linear search; a code whose table and index match no row yields nothing.
  for (size_t i = 0; i < kRows.size(); ++i) {
    if (kRows[i].table == table && kRows[i].index == index) return static_cast<SettingId>(i);
  }
  return std::nullopt;
}

Settings::Settings() {
  for (size_t i = 0; i < kRows.size(); ++i) {
    const SettingRow& r = kRows[i];
    switch (r.type) {
      // Text defaults are kept as ANSI in the row and widened here. reset and is_default convert
      // them the same way.
      case kText: values_[i] = ansi_to_wide(r.default_text); break;
      case kInt32:
      case kInt8:
      case kBool:
      case kInt64: values_[i] = r.default_int; break;
      case kFixedBlob: values_[i] = std::string(r.extra, '\0'); break;
      case kBlob: values_[i] = std::string(); break;
      case kBytes: values_[i] = std::string(r.default_text); break;
      case kTextList: values_[i] = std::vector<std::u16string>(); break;
    }
  }
}

int32_t Settings::get_int(SettingId id) const {
  const SettingType t = setting_row(id).type;
  // kInt64 is excluded because its value may not fit int32_t. Release builds return 0 for a wrong
  // type.
  assert(t == kInt32 || t == kInt8 || t == kBool);
  if (t != kInt32 && t != kInt8 && t != kBool) return 0;
  return static_cast<int32_t>(std::get<int64_t>(values_[index_of(id)]));
}

int64_t Settings::get_int64(SettingId id) const {
  const auto* v = std::get_if<int64_t>(&values_[index_of(id)]);
  assert(v);
  return v ? *v : 0;
}

// Reads through get_int64, so it accepts every integer type, including kInt8 flags, and treats any
// nonzero value as true.
bool Settings::get_bool(SettingId id) const { return get_int64(id) != 0; }

const std::u16string& Settings::get_text(SettingId id) const {
  const auto* v = std::get_if<std::u16string>(&values_[index_of(id)]);
  assert(v);
  return v ? *v : kEmptyText;
}

std::string_view Settings::get_blob(SettingId id) const {
  const auto* v = std::get_if<std::string>(&values_[index_of(id)]);
  assert(v);
  return v ? std::string_view(*v) : std::string_view();
}

const std::vector<std::u16string>& Settings::get_text_list(SettingId id) const {
  const auto* v = std::get_if<std::vector<std::u16string>>(&values_[index_of(id)]);
  assert(v);
  return v ? *v : kEmptyList;
}

bool Settings::set_int(SettingId id, int64_t value) {
  const SettingRow& row = setting_row(id);
  const SettingType t = row.type;
  if (!is_integer_type(t)) return false;
  // The value is narrowed first, so the zero test sees the stored value. For example, 256 for a
  // kInt8 row becomes 0, and then the default if the row has kZeroIsDefault.
  value = fit_to_width(t, value);
  // The rule settings.dat is loaded by, on every path: a row whose 0 stands
  // for the default holds the default, so that a running client never works
  // with a 0 (no connections at all) that a restart would read as the default.
  if ((row.extra & kZeroIsDefault) && value == 0) value = row.default_int;
  values_[index_of(id)] = value;
  return true;
}

bool Settings::set_text(SettingId id, std::u16string_view text) {
  if (setting_row(id).type != kText) return false;
  // Text after the first NUL is dropped before the length check, which counts UTF-8 bytes rather
  // than UTF-16 units.
  text = cut_at_nul(text);
  if (utf8_length(text) > kMaxSettingValueBytes) return false;
  values_[index_of(id)] = std::u16string(text);
  return true;
}

bool Settings::set_blob(SettingId id, std::string_view bytes) {
  const SettingRow& r = setting_row(id);
  switch (r.type) {
    case kFixedBlob:
      if (bytes.size() != r.extra) return false;
      break;
    case kBytes:
      // kBytes is cut at NUL and then limited like kBlob; a kBlob keeps embedded NULs.
      bytes = cut_at_nul(bytes);
      [[fallthrough]];
    case kBlob:
      if (bytes.size() > kMaxSettingValueBytes) return false;
      break;
    default: return false;
  }
  values_[index_of(id)] = std::string(bytes);
  return true;
}

bool Settings::set_text_list(SettingId id, std::vector<std::u16string> list) {
  if (setting_row(id).type != kTextList || list.size() > kMaxSettingListEntries) return false;
  for (std::u16string& text : list) {
    // An entry over the limit refuses the whole list. The stored list stays as it was, because
    // only the parameter was edited.
    text = cut_at_nul(std::move(text));
    if (utf8_length(text) > kMaxSettingValueBytes) return false;
  }
  values_[index_of(id)] = std::move(list);
  return true;
}

std::optional<std::u16string> Settings::get_as_text(SettingId id, bool plain) const {
  const SettingRow& r = setting_row(id);
  // Non-default values get a leading "*" unless plain is set; text values are returned without it.
  const std::u16string_view mark = plain || is_default(id) ? u"" : u"*";
  switch (r.type) {
    case kText: return get_text(id);
    case kInt32:
    case kInt8: return wformat(u"%s%d", mark, get_int(id));
    case kBool: return wformat(u"%s%s", mark, get_int(id) ? u"true" : u"false");
    // kInt64, blobs and lists have no text form here.
    default: return std::nullopt;
  }
}

bool Settings::set_from_text(SettingId id, std::u16string_view text) {
  const SettingType t = setting_row(id).type;
  switch (t) {
    case kText: return set_text(id, text);
    case kInt32:
    case kInt8:
    case kBool:
      // kInt8 and kBool are read with the int32 range and then narrowed by set_int, so "300"
      // stores 44 in a kInt8 row and "2" stores 1 in a kBool row.
      return set_int(id, parse_decimal(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    case kInt64:
      return set_int(id, parse_decimal(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
    default: return false;
  }
}

// Only text and integer rows can be reset; blobs and lists return false and keep their value.
bool Settings::reset(SettingId id) {
  const SettingRow& r = setting_row(id);
  if (r.type == kText) {
    values_[index_of(id)] = ansi_to_wide(r.default_text);
    return true;
  }
  if (!is_integer_type(r.type)) return false;
  // The default is stored without set_int's narrowing, which rows_are_well_formed makes
  // unnecessary.
  values_[index_of(id)] = r.default_int;
  return true;
}

int Settings::bool_value(SettingId id) const {
  // -1 marks a row that is not kBool; otherwise the result is 0 or 1.
  if (setting_row(id).type != kBool) return -1;
  return get_int(id);
}

bool Settings::is_default(SettingId id) const {
  const SettingRow& r = setting_row(id);
  switch (r.type) {
    case kText: return get_text(id) == ansi_to_wide(r.default_text);
    case kInt32:
    case kInt8:
    case kBool:
    case kInt64: return get_int64(id) == r.default_int;
    // Blobs and lists count as default when they equal what the constructor stored.
    case kFixedBlob: return get_blob(id) == std::string(r.extra, '\0');
    case kBytes: return get_blob(id) == r.default_text;
    case kBlob: return get_blob(id).empty();
    case kTextList: return get_text_list(id).empty();
  }
  return false;
}

std::optional<std::u16string> settings_get_text(const Settings& settings, std::string_view key, bool plain) {
  auto id = settings_find(key);
  // An unknown key yields nothing here, and false from settings_set_text.
  if (!id) return std::nullopt;
  return settings.get_as_text(*id, plain);
}

bool settings_set_text(Settings& settings, std::string_view key, std::u16string_view text) {
  auto id = settings_find(key);
  return id && settings.set_from_text(*id, text);
}

}  // namespace cx
