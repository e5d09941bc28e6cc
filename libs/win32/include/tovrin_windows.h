// The one platform header of the capture engine's Windows code.
//
// On Windows it is <windows.h> and <hidsdi.h>. On Linux it is tovrin's own platform layer: the
// same names, signatures, constants and structure layouts (64-bit Windows), with the same
// failure behaviour (the documented failure value, and the code for GetLastError). Only the calls
// the capture engine (and the stored sign-in) makes are there:
//   clock       QueryPerformanceFrequency, QueryPerformanceCounter, GetTickCount64, GetMessageTime
//   messages    GetModuleHandleW, RegisterClassW, UnregisterClassW, CreateWindowExW
//               (HWND_MESSAGE), DestroyWindow, DefWindowProcW, Set/GetWindowLongPtrW
//               (GWLP_USERDATA), GetMessageW, TranslateMessage, DispatchMessageW, PostMessageW
//               (any thread), PostQuitMessage
//   raw input   RegisterRawInputDevices, GetRegisteredRawInputDevices, GetRawInputDeviceList,
//               GetRawInputDeviceInfoW (RIDI_DEVICENAME), GetRawInputData; WM_INPUT,
//               WM_INPUT_DEVICE_CHANGE
//   HID         CreateFileW on a device path, HidD_GetProductString, CloseHandle
//   waiting     CreateWaitableTimerExW, SetWaitableTimer, WaitForSingleObject, Sleep
//   libraries   LoadLibraryExW, GetProcAddress, FreeLibrary, SetThreadErrorMode
//   errors      GetLastError, SetLastError, FormatMessageW
//   threads     GetCurrentThread, SetThreadDescription (the thread's name)
//   protection  CryptProtectData, CryptUnprotectData (current user, CRYPTPROTECT_UI_FORBIDDEN),
//               LocalFree, SecureZeroMemory: the stored sign-in's, not the capture engine's
// The headers under win32/ say how each call behaves where Linux differs or Windows leaves a
// choice. For code that must build on both systems:
//   - WCHAR is char16_t on Linux (wchar_t on Windows); both hold UTF-16. Write wide literals as
//     TOVRIN_WIDE("text").
//   - DWORD is 32 bits on both, but unsigned long on Windows: convert before formatting it.
//   - FARPROC is INT_PTR (*)() on both: cast a GetProcAddress result to the entry point's type
//     through void (*)(), which GCC's -Wcast-function-type accepts.
//   - CREATE_WAITABLE_TIMER_HIGH_RESOLUTION is defined here when older SDK headers lack it.
//
// Where devices and input come from: one input driver per process, chosen at the first
// raw-input call. "evdev" (the kernel's input nodes through libudev and libevdev) when at least
// one keyboard or mouse node is readable; otherwise "x11" (XInput 2 raw events) when a display is
// reachable; otherwise "none" (no devices). Tests choose "sim" and make devices and input
// themselves, or "x11" on a display of their own (use_x11_driver).
//
// Testing (win32/testing.hpp, namespace win32::testing; tests only):
//   - Each test starts with `win32::testing::SimScope scope;` (a fresh layer with the sim driver),
//     plugs devices with plug()/unplug() and makes input with key(), mouse() and record().
//   - fail_next("CreateWindowExW", 1, ERROR_NOT_ENOUGH_MEMORY) makes the next call of that
//     function fail as Windows would; replace_registration() overwrites a raw-input registration
//     as another part of the process would.
//   - Time: use_manual_clock(frequency) before any thread starts. Then nothing in the layer waits
//     on real time: advance_to(t) / advance_by(d) move the virtual time, firing every sleep,
//     timer and time-out that falls due on the way, one at a time in time order, and after each
//     firing wait until every layer thread is blocked again with nothing to do. A 45-minute
//     recording runs in the time its threads need to compute, and one script gives the same
//     messages in the same order every time (as long as each thread's actions are caused by a
//     firing or by the test, never by a race between two running threads).
//   - settle() waits for that quiet state without moving time; input made with key() and the
//     like has been handled when it returns. A thread counts only from its first GetMessageW,
//     Sleep, WaitForSingleObject, CreateWindowExW or PostQuitMessage: after starting threads,
//     call await_threads(n) before relying on them (for the capture engine: the receiver, the
//     analog poller and the session writer, so n = 3, or 2 without a sessions folder).
//   - The test's own thread is not waited for, even when it is a layer thread.
//   - Under the manual clock only the layer's Sleep and timers follow virtual time: threads must
//     wait through them, never through std::this_thread::sleep_for.
//   - A call that waits for layer threads that sleep (joining them at shutdown, for instance)
//     returns only while time moves: make it on another thread and advance until it is done:
//         auto stopped = std::async(std::launch::async, [&] { engine.reset(); });
//         while (stopped.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
//           win32::testing::advance_by(std::chrono::milliseconds(100));
// A typical engine test:
//     win32::testing::SimScope scope;
//     win32::testing::use_manual_clock();
//     win32::testing::plug({.handle = kKeyboard, .type = RIM_TYPEKEYBOARD,
//                           .path = u"\\\\?\\HID#VID_1234&PID_5678#1", .product = u"Board"});
//     auto engine = capture::start_engine(folder);     // receiver thread reports ready
//     win32::testing::await_threads(3);
//     win32::testing::key(kKeyboard, 0x11, RI_KEY_MAKE);  // handled before settle() returns
//     win32::testing::advance_by(std::chrono::minutes(45));
#pragma once

#ifdef _WIN32

// The SDK's min and max macros would break std::min, std::max and numeric_limits<>::max(); the
// rarely used parts of the headers only slow every build down.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: the HID header relies on its types. The HID header declares C functions
// without saying so, which C++ would otherwise look for under mangled names.
extern "C" {
#include <hidsdi.h>
}

// Older SDK headers (mingw-w64 among them) predate the high-resolution timer flag of Windows 10
// 1803; its value is fixed.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// mingw-w64's headers predate thread descriptions (Windows 10 1607); kernel32 exports it.
#ifdef __MINGW32__
extern "C" __declspec(dllimport) HRESULT WINAPI
    SetThreadDescription(HANDLE hThread, PCWSTR lpThreadDescription);
#endif

#define TOVRIN_WIDE_(text) L##text
#define TOVRIN_WIDE(text) TOVRIN_WIDE_(text)

#else

#include "win32/windows.hpp"

#define TOVRIN_WIDE_(text) u##text
#define TOVRIN_WIDE(text) TOVRIN_WIDE_(text)

#endif
