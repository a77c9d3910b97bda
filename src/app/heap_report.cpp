#include "app/heap_report.h"

#include <algorithm>

#include "foundation/format.h"

namespace cx {

std::vector<std::u16string> heap_report_lines(const HeapStatistics& s) {
  std::vector<HeapBlockCount> blocks = s.blocks;
  // By count, then size, both descending; at equal size, used before free.
  std::sort(blocks.begin(), blocks.end(), [](const HeapBlockCount& a, const HeapBlockCount& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.size != b.size) return a.size > b.size;
    return a.used && !b.used;
  });
  std::vector<std::u16string> lines;
  lines.reserve(blocks.size() + 1);
  for (const HeapBlockCount& b : blocks) {
    lines.push_back(wformat(u"%5Ld: %s: %Ld", b.count, b.used ? u"USED" : u"FREE", b.size));
  }
  // Where the allocator does not count the blocks in use, "?" stands for
  // their number.
  const std::u16string used_blocks = s.used_blocks ? wformat(u"%Ld", *s.used_blocks) : std::u16string(u"?");
  lines.push_back(
      wformat(u"%s/%Ld blocks. %Ld/%Ld bytes.", used_blocks, s.free_blocks, s.used_bytes, s.free_bytes));
  return lines;
}

}  // namespace cx
