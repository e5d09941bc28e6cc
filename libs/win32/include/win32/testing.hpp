// Test control of the platform layer: simulated devices, failure injection, the registration
// table, a manual clock and waiting for quiescence. For tests only; product code never includes
// this header. See tovrin_windows.h for how a test uses it.
//
// Every function here may be called from any thread. reset() and use_manual_clock() expect that
// no thread is waiting in the layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "win32/types.hpp"

namespace win32::testing {

// ---- Layer state --------------------------------------------------------------------------

// Back to the state of a fresh process: no classes, windows, registrations, devices, input
// records, open handles or injected failures; the queues of living threads emptied; the real
// clock; the input driver "none".
void reset();
// Makes "sim" the process's input driver: devices and input come only from the calls below.
void use_sim_driver();
// Makes "x11" the process's input driver, reading the X server at `display` (":5"), as the layer
// would choose it on a machine with a display and no readable input node: for tests and
// benchmarks of the real driver under Xvfb. std::runtime_error with the reason when the display
// cannot be used. reset() ends it.
void use_x11_driver(const std::string& display);

// reset() and use_sim_driver() for the life of a test; reset() again at its end. Threads that
// used the layer must have ended (or be joined) before the scope ends.
class SimScope {
 public:
  SimScope();
  ~SimScope();
  SimScope(const SimScope&) = delete;
  SimScope& operator=(const SimScope&) = delete;
};

// ---- Simulated devices (sim driver only; std::logic_error otherwise) ---------------------

struct SimDevice {
  HANDLE handle = nullptr;                // the raw-input device handle, chosen by the test
  DWORD type = RIM_TYPEKEYBOARD;          // RIM_TYPEKEYBOARD, RIM_TYPEMOUSE or RIM_TYPEHID
  std::u16string path;                    // what RIDI_DEVICENAME gives and CreateFileW opens
  std::optional<std::u16string> product;  // the HID product string; none: the read fails
};

// Adds the device at the end of the device list, then posts GIDC_ARRIVAL to the RIDEV_DEVNOTIFY
// registration of its usage (HID devices have none). std::logic_error if the handle is present.
void plug(const SimDevice& device);
// Removes the device from the list, then posts GIDC_REMOVAL. Open handles of it stay open, but
// reading the product string through them fails with ERROR_DEVICE_NOT_CONNECTED.
// std::logic_error if the handle is not present.
void unplug(HANDLE device);

// A raw-input usage (usage page, usage).
struct Usage {
  USHORT page;
  USHORT usage;
};
inline constexpr Usage kKeyboardUsage{0x01, 0x06};
inline constexpr Usage kMouseUsage{0x01, 0x02};

// Input records. `device` need not be in the device list (input from an unknown handle). The
// record's message time is the tick count now minus age_ms (queue age). Each call posts at most
// one WM_INPUT, before it returns, to the target of the registration of the record's usage
// (only RIDEV_INPUTSINK targets receive input); without such a target the record is dropped.
// A keyboard record (40 bytes): MakeCode and Flags (RI_KEY_BREAK, RI_KEY_E0, RI_KEY_E1), Message
// WM_KEYUP with RI_KEY_BREAK and WM_KEYDOWN without.
void key(HANDLE device, USHORT make_code, USHORT flags, DWORD age_ms = 0);
// A mouse record (48 bytes) whose usButtonFlags are `button_flags`, no movement.
void mouse(HANDLE device, USHORT button_flags, DWORD age_ms = 0);
// A record of any type: the 24-byte header with dwType `type`, then `payload` (at most 64 bytes;
// std::logic_error beyond); delivered as input of `usage`.
void record(HANDLE device, DWORD type, Usage usage, std::span<const BYTE> payload,
            DWORD age_ms = 0);

// ---- Failure injection ------------------------------------------------------------------

// The next `count` calls of `function` (its Windows name, e.g. "RegisterRawInputDevices"), from
// any thread, fail with their failure value and set `error` as the last error, before their
// arguments are looked at. A thread already blocked in GetMessageW counts as calling it next:
// it wakes and fails. std::invalid_argument for a name the layer does not have (or a function
// that cannot fail).
void fail_next(std::string_view function, std::uint32_t count, DWORD error);
void clear_failures();

// ---- Local memory ----------------------------------------------------------------------

// The buffers data protection handed out: how many are not yet released with LocalFree, and how
// many were released while a byte in them was still not zero. Counted for the whole process.
struct LocalMemory {
  std::size_t live = 0;
  std::size_t released_unzeroed = 0;
};
LocalMemory local_memory();

// ---- Registration table -----------------------------------------------------------------

// Replaces the entry of entry's usage as another part of the process would, without checks and
// without notifications (any target, any flags); with RIDEV_REMOVE in its flags the usage is
// removed instead.
void replace_registration(const RAWINPUTDEVICE& entry);

// ---- Manual clock -----------------------------------------------------------------------

// The virtual clock, starting at time 0 with the given counter frequency (ticks per second).
// From here on QueryPerformanceCounter is time × frequency ÷ 1 s, GetTickCount64 and message
// times are time in milliseconds, and Sleep, waitable timers and WaitForSingleObject time-outs
// wait for advance_to. reset() goes back to the real clock.
void use_manual_clock(std::int64_t frequency = 10'000'000);
// Any value, 0 and negative ones included: QueryPerformanceFrequency reports it as it stands.
// Manual clock only (std::logic_error otherwise).
void set_counter_frequency(std::int64_t frequency);
// The virtual time (manual clock only).
std::chrono::nanoseconds now();
// First settle(); then, while a sleep, timer or time-out falls due at or before t, the virtual
// time moves to the earliest (ties in the order the waits were begun), it fires, and settle()
// runs again; finally the time is t. std::logic_error without the manual clock or when t lies
// before now().
void advance_to(std::chrono::nanoseconds t);
void advance_by(std::chrono::nanoseconds d);

// ---- Quiescence -------------------------------------------------------------------------

// A layer thread is one that has called GetMessageW, Sleep, WaitForSingleObject, CreateWindowExW
// or PostQuitMessage; it stays one until it ends. settle() returns once every layer thread other
// than the caller is blocked in one of those waits with nothing to do: no message for it, no
// sleep, timer or time-out of it that has fired and not yet been taken. Input from the sim driver
// is posted before its call returns, so it has been handled when settle() returns. On the real
// clock a thread in Sleep or in a timer wait counts as waiting until it runs again. A layer
// thread blocked outside the layer (a lock held by the test, a join) keeps settle() waiting;
// after 30 s of real time it aborts the process with a list of the threads it waited for.
void settle();
// Waits until at least `count` layer threads other than the caller exist, then settle(). Use it
// after starting threads that have not reached their first layer call yet. Same 30 s limit.
void await_threads(std::size_t count);
// The number of layer threads, the caller included.
std::size_t layer_thread_count();

}  // namespace win32::testing
