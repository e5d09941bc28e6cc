// Counts heap allocations in a benchmark program: linking alloc_counter.cpp replaces the global
// operator new with one that counts every call.
#pragma once

#include <cstdint>

namespace tovrin_bench {

std::uint64_t allocation_count();

}  // namespace tovrin_bench
