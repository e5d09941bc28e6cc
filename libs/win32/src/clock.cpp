// The performance counter and the tick count, on the real or the virtual clock.
#include "win32/clock.hpp"
#include "failure_injection.hpp"
#include "virtual_clock.hpp"
#include "win32/errors.hpp"

namespace {

using win32::detail::clock_state;
using win32::detail::kNanosPerSecond;

// 100 ns ticks on the real clock.
constexpr std::int64_t kNanosPerRealTick = kNanosPerSecond / win32::detail::kRealCounterFrequency;

}  // namespace

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (win32::detail::injected_failure("QueryPerformanceFrequency")) return FALSE;
  if (lpFrequency == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto& clock = clock_state();
  lpFrequency->QuadPart = clock.manual.load(std::memory_order_acquire)
                              ? clock.frequency.load(std::memory_order_acquire)
                              : win32::detail::kRealCounterFrequency;
  return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (win32::detail::injected_failure("QueryPerformanceCounter")) return FALSE;
  if (lpPerformanceCount == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto& clock = clock_state();
  if (!clock.manual.load(std::memory_order_acquire)) {
    lpPerformanceCount->QuadPart = win32::detail::now_ns() / kNanosPerRealTick;
    return TRUE;
  }
  // time × frequency ÷ 1 s in 128 bits: a 45-minute time at any frequency stays exact.
  const __int128 ticks = static_cast<__int128>(clock.virtual_ns.load(std::memory_order_acquire)) *
                         clock.frequency.load(std::memory_order_acquire) / kNanosPerSecond;
  lpPerformanceCount->QuadPart = static_cast<LONGLONG>(ticks);
  return TRUE;
}

ULONGLONG GetTickCount64() {
  return win32::detail::tick_ms();
}
