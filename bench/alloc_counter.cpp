/*
 * Replaces the global allocation operators so that every form of operator new adds one to a
 * process-wide atomic counter and then gets memory from malloc or aligned_alloc, while every form
 * of delete returns it with free. heap_allocations reads the counter, and a benchmark takes the
 * difference of two reads around the region it measures. Frees are not counted, so the figure is
 * the number of allocations, not the memory in use.
 */
#include "alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<uint64_t> g_allocations{0};

void* counted(std::size_t n) {
  // Relaxed order is enough because the counter only has to be atomic; no other data is published
  // through it.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, so a zero-byte request asks for one byte and still returns a
  // distinct non-null pointer.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

void* counted_aligned(std::size_t n, std::align_val_t a) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  std::size_t align = static_cast<std::size_t>(a);
  // aligned_alloc wants a size that is a multiple of the alignment. For example, n = 10 and align
  // = 64 give (10 + 63) / 64 * 64 = 64, and n = 0 gives 0, which the next line turns into one
  // alignment unit.
  std::size_t size = (n + align - 1) / align * align;
  if (void* p = std::aligned_alloc(align, size == 0 ? align : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void* operator new(std::size_t n, std::align_val_t a) { return counted_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return counted_aligned(n, a); }
// Both malloc and aligned_alloc memory is released with free, so the sized and aligned forms can
// all ignore their extra arguments.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace cx::bench {
uint64_t heap_allocations() { return g_allocations.load(std::memory_order_relaxed); }
}  // namespace cx::bench
