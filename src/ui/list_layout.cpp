/*
 * Converts a list's column layout to and from the byte string described in the header. Defaults
 * come from the column table. A stored string is decoded and checked against the table's column
 * count, and layout_or_default falls back to the defaults whenever the check fails.
 */
#include "ui/list_layout.h"

namespace cx {
namespace {

constexpr uint8_t kHiddenBit = 0x80;
constexpr uint8_t kDescendingBit = 0x80;

uint8_t sort_byte(SortCriterion c) {
  // Column 3 descending gives 0x83; column numbers past 127 lose their high bit.
  return static_cast<uint8_t>((c.column & 0x7F) | (c.descending ? kDescendingBit : 0));
}

SortCriterion sort_criterion(uint8_t b) {
  return SortCriterion{static_cast<uint8_t>(b & 0x7F), (b & kDescendingBit) != 0};
}

}  // namespace

ListLayout default_layout(std::span<const ColumnDef> table, SortCriterion primary, SortCriterion secondary) {
  ListLayout layout;
  layout.primary = primary;
  layout.secondary = secondary;
  layout.columns.reserve(table.size());
  for (size_t i = 0; i < table.size(); ++i)
    layout.columns.push_back(ColumnState{static_cast<uint8_t>(i), table[i].hidden, table[i].width});
  return layout;
}

std::string encode_layout(const ListLayout& layout) {
  std::string out;
  // Two sort bytes plus three bytes per column, the exact length decode_layout demands.
  out.reserve(2 + 3 * layout.columns.size());
  out.push_back(static_cast<char>(sort_byte(layout.primary)));
  out.push_back(static_cast<char>(sort_byte(layout.secondary)));
  for (const ColumnState& c : layout.columns) {
    out.push_back(static_cast<char>((c.position & 0x7F) | (c.hidden ? kHiddenBit : 0)));
    // The width is written little-endian: 300 is stored as 0x2C then 0x01.
    out.push_back(static_cast<char>(c.width & 0xFF));
    out.push_back(static_cast<char>(c.width >> 8));
  }
  return out;
}

std::optional<ListLayout> decode_layout(std::string_view bytes, size_t column_count) {
  // A length check against column_count alone ties the stored string to this table, so a string
  // saved for a list with another number of columns is refused.
  if (column_count == 0 || column_count > kMaxLayoutColumns || bytes.size() != 2 + 3 * column_count)
    return std::nullopt;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  ListLayout layout;
  layout.primary = sort_criterion(byte(0));
  layout.secondary = sort_criterion(byte(1));
  if (layout.primary.column >= column_count || layout.secondary.column >= column_count) return std::nullopt;
  std::vector<bool> seen(column_count, false);
  bool any_shown = false;
  for (size_t i = 0; i < column_count; ++i) {
    const size_t at = 2 + 3 * i;
    ColumnState c;
    c.position = byte(at) & 0x7F;
    c.hidden = (byte(at) & kHiddenBit) != 0;
    c.width = static_cast<uint16_t>(byte(at + 1) | (byte(at + 2) << 8));
    // With column_count distinct positions each below column_count, the seen check makes the
    // positions a permutation: 0..n-1, each exactly once.
    if (c.position >= column_count || seen[c.position] || c.width > kMaxColumnWidth) return std::nullopt;
    seen[c.position] = true;
    any_shown = any_shown || !c.hidden;
    layout.columns.push_back(c);
  }
  if (!any_shown) return std::nullopt;
  return layout;
}

ListLayout layout_or_default(std::string_view bytes, std::span<const ColumnDef> table) {
  if (auto layout = decode_layout(bytes, table.size())) return *layout;
  // The defaults sort on column 0, ascending, for both criteria.
  return default_layout(table);
}

}  // namespace cx
