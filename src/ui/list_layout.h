// A list's column table and its persisted layout: which columns show, in
// what order and width, and the two sort criteria. The layout is kept as a
// byte string in the list's setting:
//   [0] primary sort criterion, [1] secondary (bits 0..6 column, bit 7
//   descending), then per column in table order one byte display position
//   (bit 7 hidden) and the width in pixels, 16 bits little-endian.
// A stored value that does not fit this list is replaced by the defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cx {

struct ColumnDef {
  size_t caption;     // string-table number (a list entry holds short and long name)
  uint16_t width;     // default width in pixels
  bool hidden;        // off until the user turns it on
};

struct SortCriterion {
  uint8_t column = 0;
  bool descending = false;
  friend bool operator==(const SortCriterion&, const SortCriterion&) = default;
};

struct ColumnState {
  uint8_t position = 0;  // display position, 0 = leftmost
  bool hidden = false;
  uint16_t width = 0;
  friend bool operator==(const ColumnState&, const ColumnState&) = default;
};

struct ListLayout {
  SortCriterion primary, secondary;
  std::vector<ColumnState> columns;  // in table order
  friend bool operator==(const ListLayout&, const ListLayout&) = default;
};

// Wider than any screen; a stored width above it is damage, not a choice.
inline constexpr uint16_t kMaxColumnWidth = 8192;
// Bits 0..6 of a sort byte name the column.
inline constexpr size_t kMaxLayoutColumns = 128;

ListLayout default_layout(std::span<const ColumnDef> table, SortCriterion primary = {}, SortCriterion secondary = {});
std::string encode_layout(const ListLayout& layout);
// nullopt when the bytes do not describe a layout of `column_count` columns:
// wrong length, positions that are not a permutation, a sort criterion past
// the last column, a width past kMaxColumnWidth or every column hidden.
std::optional<ListLayout> decode_layout(std::string_view bytes, size_t column_count);
// The stored layout when it is valid for the table, else the defaults.
ListLayout layout_or_default(std::string_view bytes, std::span<const ColumnDef> table);

}  // namespace cx
