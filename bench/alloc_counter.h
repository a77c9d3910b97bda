// Counts heap allocations of the whole program (alloc_counter.cpp replaces the
// global operator new), so a benchmark can report allocations per megabyte.
#pragma once

#include <cstdint>

namespace cx::bench {

uint64_t heap_allocations();

}  // namespace cx::bench
