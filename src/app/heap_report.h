// The Help menu's debug report of the heap, as log lines: one line per
// (size, in use) with its block count, most frequent first, then the totals.
#pragma once

#include <string>
#include <vector>

#include "platform/heap_statistics.h"

namespace cx {

std::vector<std::u16string> heap_report_lines(const HeapStatistics& s);

}  // namespace cx
