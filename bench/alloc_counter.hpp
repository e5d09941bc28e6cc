// Counts the heap allocations of a benchmark program: alloc_counter.cpp replaces the global
// allocation functions, so every allocation through operator new is seen.
#pragma once

#include <cstdint>

namespace tovrin_bench {

// Allocations made by the program so far, on every thread.
std::uint64_t allocation_count();

}  // namespace tovrin_bench
