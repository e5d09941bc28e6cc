// Waitable timers, WaitForSingleObject and Sleep, on the real clock (timerfd, poll,
// clock_nanosleep) or on the virtual clock (waits that advance_to fires).
#include <poll.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>

#include "failure_injection.hpp"
#include "kernel_objects.hpp"
#include "virtual_clock.hpp"
#include "win32/errors.hpp"
#include "win32/waiting.hpp"

namespace win32::detail {

constexpr std::int64_t kNanosPerDueUnit = 100;
constexpr DWORD kTimerFlags =
    CREATE_WAITABLE_TIMER_MANUAL_RESET | CREATE_WAITABLE_TIMER_HIGH_RESOLUTION;
constexpr unsigned long kHighResolutionSlackNs = 1;
constexpr const char* kSleepWait = "Sleep";
constexpr const char* kObjectWait = "WaitForSingleObject";

// One thread waiting on a virtual timer; lives on that thread's stack for the wait.
struct TimerWaiter {
  ThreadRecord* thread = nullptr;
  bool signalled = false;
  bool timed_out = false;
};

// Guarded by the layer mutex (the timerfd itself needs no lock).
struct TimerObject {
  bool manual_reset = false;
  bool virtual_clock = false;  // fixed at creation
  int fd = -1;                 // real clock: the timerfd
  // Virtual clock:
  bool signalled = false;
  std::optional<DueKey> due;
  std::deque<TimerWaiter*> waiters;

  TimerObject() = default;
  TimerObject(const TimerObject&) = delete;
  TimerObject& operator=(const TimerObject&) = delete;
  ~TimerObject() {
    if (fd >= 0) close(fd);
  }
};

namespace {

std::shared_ptr<TimerObject> find_timer(const Lock& lock, HANDLE handle) {
  KernelObject* object = find_object(lock, handle);
  auto* timer = object ? std::get_if<std::shared_ptr<TimerObject>>(object) : nullptr;
  return timer ? *timer : nullptr;
}

// The timer falls due on the virtual clock: a synchronization timer releases its first waiter
// and stays unsignalled; a manual-reset timer releases every waiter and stays signalled.
void signal_virtual(TimerObject& timer) {
  timer.due.reset();
  while (!timer.waiters.empty()) {
    TimerWaiter* waiter = timer.waiters.front();
    timer.waiters.pop_front();
    if (waiter->timed_out) continue;
    waiter->signalled = true;
    release(*waiter->thread);
    if (!timer.manual_reset) return;
  }
  timer.signalled = true;
}

DWORD wait_virtual(Lock& lock, ThreadRecord& thread, TimerObject& timer, DWORD milliseconds) {
  if (timer.signalled) {
    if (!timer.manual_reset) timer.signalled = false;
    return WAIT_OBJECT_0;
  }
  if (milliseconds == 0) return WAIT_TIMEOUT;
  TimerWaiter waiter{&thread};
  timer.waiters.push_back(&waiter);
  std::optional<DueKey> timeout;
  if (milliseconds != INFINITE) {
    timeout = add_due(lock, now_ns() + std::int64_t(milliseconds) * kNanosPerMilli, [&waiter] {
      waiter.timed_out = true;
      release(*waiter.thread);
    });
  }
  block(lock, thread, kObjectWait, [&] { return waiter.signalled || waiter.timed_out; });
  std::erase(timer.waiters, &waiter);
  if (timeout && !waiter.timed_out) cancel_due(lock, *timeout);
  return waiter.signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

DWORD wait_real(int fd, bool manual_reset, DWORD milliseconds) {
  const int timeout =
      milliseconds == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(milliseconds, INT32_MAX));
  pollfd watched{fd, POLLIN, 0};
  while (true) {
    const int ready = poll(&watched, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return WAIT_TIMEOUT;
    if (manual_reset) return WAIT_OBJECT_0;  // stays readable until the timer is set again
    std::uint64_t expirations = 0;
    if (read(fd, &expirations, sizeof expirations) == sizeof expirations) return WAIT_OBJECT_0;
    // Another waiter took this expiry first: keep waiting.
  }
}

void sleep_real(DWORD milliseconds) {
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * kNanosPerMilli};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR) {
  }
}

}  // namespace
}  // namespace win32::detail

using win32::detail::Lock;

HANDLE CreateWaitableTimerExW(LPSECURITY_ATTRIBUTES, LPCWSTR lpTimerName, DWORD dwFlags, DWORD) {
  if (win32::detail::injected_failure("CreateWaitableTimerExW")) return nullptr;
  if (lpTimerName != nullptr || (dwFlags & ~win32::detail::kTimerFlags) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if ((dwFlags & CREATE_WAITABLE_TIMER_HIGH_RESOLUTION) != 0) {
    prctl(PR_SET_TIMERSLACK, win32::detail::kHighResolutionSlackNs);
  }
  auto timer = std::make_shared<win32::detail::TimerObject>();
  timer->manual_reset = (dwFlags & CREATE_WAITABLE_TIMER_MANUAL_RESET) != 0;
  timer->virtual_clock = win32::detail::clock_state().manual.load();
  if (!timer->virtual_clock) {
    timer->fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timer->fd < 0) {
      SetLastError(ERROR_NO_SYSTEM_RESOURCES);
      return nullptr;
    }
  }
  Lock lock(win32::detail::layer_mutex());
  return win32::detail::add_object(lock, std::move(timer));
}

BOOL SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER* lpDueTime, LONG lPeriod,
                      PTIMERAPCROUTINE pfnCompletionRoutine, LPVOID, BOOL) {
  if (win32::detail::injected_failure("SetWaitableTimer")) return FALSE;
  if (lpDueTime == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Lock lock(win32::detail::layer_mutex());
  auto timer = win32::detail::find_timer(lock, hTimer);
  if (!timer) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lPeriod != 0 || pfnCompletionRoutine != nullptr || lpDueTime->QuadPart > 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const std::int64_t delay_ns = -lpDueTime->QuadPart * win32::detail::kNanosPerDueUnit;
  if (!timer->virtual_clock) {
    // A zero it_value would disarm the timerfd; 1 ns signals at once.
    const std::int64_t armed_ns = std::max<std::int64_t>(delay_ns, 1);
    itimerspec spec{};
    spec.it_value.tv_sec = armed_ns / win32::detail::kNanosPerSecond;
    spec.it_value.tv_nsec = armed_ns % win32::detail::kNanosPerSecond;
    if (timerfd_settime(timer->fd, 0, &spec, nullptr) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    return TRUE;
  }
  if (timer->due) win32::detail::cancel_due(lock, *timer->due);
  timer->due.reset();
  timer->signalled = false;
  if (delay_ns == 0) {
    win32::detail::signal_virtual(*timer);
    return TRUE;
  }
  std::weak_ptr<win32::detail::TimerObject> weak = timer;
  timer->due = win32::detail::add_due(lock, win32::detail::now_ns() + delay_ns, [weak] {
    if (auto alive = weak.lock()) win32::detail::signal_virtual(*alive);
  });
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  if (win32::detail::injected_failure("WaitForSingleObject")) return WAIT_FAILED;
  Lock lock(win32::detail::layer_mutex());
  win32::detail::ThreadRecord& thread = win32::detail::this_layer_thread(lock);
  auto timer = win32::detail::find_timer(lock, hHandle);
  if (!timer) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  if (timer->virtual_clock) {
    return win32::detail::wait_virtual(lock, thread, *timer, dwMilliseconds);
  }
  win32::detail::enter_idle(thread, win32::detail::kObjectWait);
  lock.unlock();
  const DWORD result = win32::detail::wait_real(timer->fd, timer->manual_reset, dwMilliseconds);
  lock.lock();
  win32::detail::leave_idle(thread);
  return result;
}

void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) return;
  Lock lock(win32::detail::layer_mutex());
  win32::detail::ThreadRecord& thread = win32::detail::this_layer_thread(lock);
  if (win32::detail::clock_state().manual.load()) {
    bool fired = false;
    if (dwMilliseconds != INFINITE) {
      win32::detail::add_due(
          lock,
          win32::detail::now_ns() + std::int64_t(dwMilliseconds) * win32::detail::kNanosPerMilli,
          [&] {
            fired = true;
            win32::detail::release(thread);
          });
    }
    win32::detail::block(lock, thread, win32::detail::kSleepWait, [&] { return fired; });
    return;
  }
  win32::detail::enter_idle(thread, win32::detail::kSleepWait);
  lock.unlock();
  do {
    win32::detail::sleep_real(dwMilliseconds == INFINITE ? 86'400'000 : dwMilliseconds);
  } while (dwMilliseconds == INFINITE);
  lock.lock();
  win32::detail::leave_idle(thread);
}
