#include <pthread.h>

#include <string>

#include "utf16.hpp"
#include "win32/threads.hpp"

namespace {
// The kernel keeps 15 bytes of a thread's name and refuses longer ones.
constexpr std::size_t kNameBytes = 15;
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
}  // namespace

HANDLE GetCurrentThread() {
  return kCurrentThread;
}

HRESULT SetThreadDescription(HANDLE hThread, PCWSTR lpThreadDescription) {
  if (hThread != kCurrentThread || lpThreadDescription == nullptr) return E_INVALIDARG;
  std::string name = win32::detail::to_utf8(lpThreadDescription);
  if (name.size() > kNameBytes) name.resize(kNameBytes);
  pthread_setname_np(pthread_self(), name.c_str());
  return S_OK;
}
