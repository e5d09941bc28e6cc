#include "failure_injection.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "win32/errors.hpp"

namespace win32::detail {
namespace {

// Every function of the layer that has a failure value.
constexpr auto kFunctions = std::to_array<std::string_view>({
    "QueryPerformanceFrequency",
    "QueryPerformanceCounter",
    "GetModuleHandleW",
    "RegisterClassW",
    "UnregisterClassW",
    "CreateWindowExW",
    "DestroyWindow",
    "SetWindowLongPtrW",
    "GetWindowLongPtrW",
    "GetMessageW",
    "DispatchMessageW",
    "PostMessageW",
    "RegisterRawInputDevices",
    "GetRegisteredRawInputDevices",
    "GetRawInputDeviceList",
    "GetRawInputDeviceInfoW",
    "GetRawInputData",
    "CreateFileW",
    "HidD_GetProductString",
    "CloseHandle",
    "CreateWaitableTimerExW",
    "SetWaitableTimer",
    "WaitForSingleObject",
    "LoadLibraryExW",
    "GetProcAddress",
    "FreeLibrary",
    "SetThreadErrorMode",
    "FormatMessageW",
    "CryptProtectData",
    "CryptUnprotectData",
    "LocalFree",
});

struct Armed {
  std::uint32_t remaining = 0;
  DWORD error = 0;
};

struct Injections {
  std::mutex mutex;
  std::map<std::string, Armed, std::less<>> armed;
  std::atomic<std::uint32_t> armed_calls{0};
};

Injections& injections() {
  static Injections instance;
  return instance;
}

}  // namespace

bool injected_failure(std::string_view function) {
  Injections& all = injections();
  if (all.armed_calls.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard lock(all.mutex);
  auto it = all.armed.find(function);
  if (it == all.armed.end() || it->second.remaining == 0) return false;
  --it->second.remaining;
  all.armed_calls.fetch_sub(1, std::memory_order_release);
  SetLastError(it->second.error);
  return true;
}

bool failure_armed(std::string_view function) {
  Injections& all = injections();
  if (all.armed_calls.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard lock(all.mutex);
  auto it = all.armed.find(function);
  return it != all.armed.end() && it->second.remaining > 0;
}

void arm_failure(std::string_view function, std::uint32_t count, DWORD error) {
  if (std::find(kFunctions.begin(), kFunctions.end(), function) == kFunctions.end()) {
    throw std::invalid_argument("win32::testing::fail_next: the layer has no function " +
                                std::string(function) + " that can fail");
  }
  Injections& all = injections();
  std::lock_guard lock(all.mutex);
  Armed& armed = all.armed[std::string(function)];
  all.armed_calls.fetch_sub(armed.remaining);
  armed = Armed{count, error};
  all.armed_calls.fetch_add(count);
}

void clear_failures() {
  Injections& all = injections();
  std::lock_guard lock(all.mutex);
  all.armed.clear();
  all.armed_calls.store(0);
}

}  // namespace win32::detail
