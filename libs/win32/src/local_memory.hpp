// The local memory the layer hands out (the results of data protection), tracked so that
// LocalFree can refuse a pointer it did not hand out and tests can see what is still held.
#pragma once

#include <cstddef>

#include "win32/testing.hpp"
#include "win32/types.hpp"

namespace win32::detail {

// A zero-filled buffer of `size` bytes (at least one byte is reserved, so the pointer is never
// null), or null when memory runs out.
BYTE* local_alloc(std::size_t size);

// What is held and what was released without being zeroed first.
win32::testing::LocalMemory local_memory_counts();

}  // namespace win32::detail
