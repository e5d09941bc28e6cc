#include "local_memory.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "failure_injection.hpp"
#include "win32/data_protection.hpp"
#include "win32/errors.hpp"

namespace win32::detail {
namespace {

struct Blocks {
  std::mutex mutex;
  std::unordered_map<void*, std::size_t> sizes;
  std::size_t released_unzeroed = 0;
};

Blocks& blocks() {
  static Blocks instance;
  return instance;
}

}  // namespace

BYTE* local_alloc(std::size_t size) {
  void* block = std::calloc(std::max<std::size_t>(size, 1), 1);
  if (block == nullptr) return nullptr;
  Blocks& all = blocks();
  std::lock_guard lock(all.mutex);
  all.sizes.emplace(block, size);
  return static_cast<BYTE*>(block);
}

win32::testing::LocalMemory local_memory_counts() {
  Blocks& all = blocks();
  std::lock_guard lock(all.mutex);
  return {all.sizes.size(), all.released_unzeroed};
}

}  // namespace win32::detail

HLOCAL LocalFree(HLOCAL hMem) {
  if (win32::detail::injected_failure("LocalFree")) return hMem;
  if (hMem == nullptr) return nullptr;
  auto& all = win32::detail::blocks();
  {
    std::lock_guard lock(all.mutex);
    const auto found = all.sizes.find(hMem);
    if (found == all.sizes.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return hMem;
    }
    const auto* bytes = static_cast<const BYTE*>(hMem);
    if (std::any_of(bytes, bytes + found->second, [](BYTE b) { return b != 0; })) {
      ++all.released_unzeroed;
    }
    all.sizes.erase(found);
  }
  std::free(hMem);
  return nullptr;
}

PVOID SecureZeroMemory(PVOID ptr, SIZE_T cnt) {
  volatile BYTE* bytes = static_cast<volatile BYTE*>(ptr);
  for (SIZE_T i = 0; i < cnt; ++i) bytes[i] = 0;
  return ptr;
}
