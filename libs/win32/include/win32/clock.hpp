// The performance counter and tick counts.
//
// Real clock: CLOCK_MONOTONIC; the counter runs at 10,000,000 ticks per second (100 ns ticks, as
// on Windows) and the tick count in milliseconds. Under the manual clock of win32::testing both
// follow the virtual time, and the frequency is whatever the test set (0 included).
#pragma once

#include "win32/types.hpp"

// Fails (FALSE, GetLastError) only when a test injects a failure or the pointer is null.
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
ULONGLONG GetTickCount64();
