#pragma once
// Counts every heap allocation (operator new) of the benchmark program that includes
// this header, for benchmarks that promise no allocation per call: read
// bench::AllocationCount() before and after the measured calls. The replacement
// operators are program-wide, so exactly one source file of a program includes it.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench {
inline std::atomic<uint64_t> allocation_counter{0};
inline uint64_t AllocationCount() { return allocation_counter.load(std::memory_order_relaxed); }
}  // namespace bench

void* operator new(std::size_t size) {
  bench::allocation_counter.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
