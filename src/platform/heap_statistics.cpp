/*
 * Turns glibc's malloc_info XML into HeapStatistics with a flat scan of tags, not a full XML
 * parse. parse_malloc_report adds up free chunks by bin size across all arenas and takes the free
 * totals from the report-wide totals. read_heap_statistics gets the live report through an
 * in-memory stream and adds used bytes from mallinfo2.
 */
#include "platform/heap_statistics.h"

#include <malloc.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace cx {
namespace {

// The value of `name="..."` inside one element's text, as a number.
std::optional<uint64_t> attribute(std::string_view element, std::string_view name) {
  // The leading space keeps the key from matching the end of a longer attribute name. The value
  // must be digits ending at the closing quote: `to="12"` gives 12, while `to="12x"` or an empty
  // value gives nothing.
  const std::string key = std::string(" ") + std::string(name) + "=\"";
  const size_t at = element.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const char* first = element.data() + at + key.size();
  const char* last = element.data() + element.size();
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || end == last || *end != '"') return std::nullopt;
  return v;
}

bool has_type(std::string_view element, std::string_view type) {
  return element.find(std::string(" type=\"") + std::string(type) + "\"") != std::string_view::npos;
}

}  // namespace

HeapStatistics parse_malloc_report(std::string_view xml) {
  HeapStatistics s;
  std::map<uint64_t, uint64_t> free_by_size;
  // Totals inside a <heap> element belong to one arena; at depth 0 only the report-wide ones are
  // seen.
  int heap_depth = 0;
  size_t at = 0;
  while ((at = xml.find('<', at)) != std::string_view::npos) {
    const size_t close = xml.find('>', at);
    if (close == std::string_view::npos) break;
    const std::string_view element = xml.substr(at, close - at + 1);
    at = close + 1;
    if (element.starts_with("<heap ")) {
      ++heap_depth;
    } else if (element.starts_with("</heap")) {
      heap_depth = heap_depth > 0 ? heap_depth - 1 : 0;
    } else if (element.starts_with("<size ")) {
      const auto to = attribute(element, "to"), count = attribute(element, "count");
      // The map merges equal sizes from different arenas and keeps blocks in ascending size. Zero
      // counts add no entry.
      if (to && count && *count > 0) free_by_size[*to] += *count;
    } else if (element.starts_with("<total ") && heap_depth == 0) {
      // The report's own sums over every arena.
      const auto count = attribute(element, "count"), size = attribute(element, "size");
      if (!count || !size) continue;
      if (has_type(element, "fast") || has_type(element, "rest")) {
        s.free_blocks += *count;
        s.free_bytes += *size;
      }
    }
  }
  for (const auto& [size, count] : free_by_size) s.blocks.push_back(HeapBlockCount{size, false, count});
  return s;
}

HeapStatistics read_heap_statistics() {
  char* buffer = nullptr;
  size_t length = 0;
  HeapStatistics s;
  if (FILE* out = open_memstream(&buffer, &length)) {
    malloc_info(0, out);
    std::fclose(out);
    s = parse_malloc_report(std::string_view(buffer, length));
  }
  std::free(buffer);
  const struct mallinfo2 m = mallinfo2();
  // In-use bytes are the allocated arena space plus the mmap'd chunks; used_blocks stays empty.
  s.used_bytes = m.uordblks + m.hblkhd;
  return s;
}

}  // namespace cx
