// The allocator's own account of the heap, for the Help menu's debug
// report: free blocks by size, and the totals. glibc's allocator keeps free
// chunks in size-class bins and can list those; blocks in use are not listed
// anywhere, so only their bytes are known.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace cx {

struct HeapBlockCount {
  uint64_t size = 0;  // bytes; for a bin, the largest size it holds
  bool used = false;
  uint64_t count = 0;
};

struct HeapStatistics {
  std::vector<HeapBlockCount> blocks;   // one entry per (size, used)
  std::optional<uint64_t> used_blocks;  // nothing where the allocator does not count them
  uint64_t free_blocks = 0;
  uint64_t used_bytes = 0;
  uint64_t free_bytes = 0;
};

HeapStatistics read_heap_statistics();

// The allocator's XML report (malloc_info) read into statistics: the bins
// of every arena merged by size, the free totals from the report's own
// totals. Entries it does not know are skipped.
HeapStatistics parse_malloc_report(std::string_view xml);

}  // namespace cx
