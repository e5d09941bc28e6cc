// Waitable timers, waiting and sleeping.
//
// Real clock: a timer is a timerfd on CLOCK_MONOTONIC; waits are poll() and clock_nanosleep().
// Manual clock (win32::testing): timers fall due, sleeps end and time-outs expire only when
// win32::testing::advance_to moves the virtual time past them.
#pragma once

#include "win32/types.hpp"

// lpTimerAttributes is ignored; a name is refused (ERROR_INVALID_PARAMETER), as are flags other
// than CREATE_WAITABLE_TIMER_MANUAL_RESET and CREATE_WAITABLE_TIMER_HIGH_RESOLUTION. The
// high-resolution flag also sets the calling thread's timer slack to 1 ns, so that its waits end
// on time. Without the manual-reset flag the timer is a synchronization timer: a wait that it ends
// resets it.
HANDLE CreateWaitableTimerExW(LPSECURITY_ATTRIBUTES lpTimerAttributes, LPCWSTR lpTimerName,
                              DWORD dwFlags, DWORD dwDesiredAccess);
// A negative due time is relative, in 100 ns units; 0 signals at once. Absolute due times,
// periods and completion routines are not provided (ERROR_NOT_SUPPORTED); fResume is ignored.
// Setting the timer makes it non-signalled first.
BOOL SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER* lpDueTime, LONG lPeriod,
                      PTIMERAPCROUTINE pfnCompletionRoutine, LPVOID lpArgToCompletionRoutine,
                      BOOL fResume);
// Waits on a waitable timer: WAIT_OBJECT_0 when it is signalled, WAIT_TIMEOUT after
// dwMilliseconds (INFINITE waits for ever), WAIT_FAILED with ERROR_INVALID_HANDLE for a handle
// that is no timer.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
void Sleep(DWORD dwMilliseconds);
