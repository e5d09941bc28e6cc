// The input drivers behind the raw-input calls, and the entry points through which a driver
// hands the layer what it sees.
//
// One driver per process, chosen at the first raw-input call unless test control chose one
// before: "evdev" (the kernel's input nodes) when at least one keyboard or mouse node is
// readable, otherwise "x11" (XInput 2 raw events) when a display is reachable, otherwise "none"
// (no devices). Tests choose "sim" (devices and input made by win32::testing). A driver reports
// every device present when it starts and every change after, from any thread, through the
// functions below; the layer keeps the device list, the device names and product strings, and
// turns the reports into WM_INPUT and WM_INPUT_DEVICE_CHANGE messages.
#pragma once

#include <sys/epoll.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "win32/types.hpp"

namespace win32::detail {

struct DeviceReport {
  HANDLE handle = nullptr;
  DWORD type = RIM_TYPEKEYBOARD;
  std::u16string path;
  std::optional<std::u16string> product;
};

// The key of a waiter's own wake-up in its epoll set, which no driver uses there.
inline constexpr std::uint64_t kWaiterWakeKey = ~std::uint64_t{0};

// The longest record after its header that a report carries: more than a mouse record's 24
// bytes, the longest the drivers make. Of fixed size, so that reporting allocates nothing.
inline constexpr std::size_t kMaxInputPayload = 64;

struct InputReport {
  HANDLE device = nullptr;
  DWORD type = RIM_TYPEKEYBOARD;
  USHORT usage_page = 0;
  USHORT usage = 0;
  std::array<BYTE, kMaxInputPayload> payload{};  // the record after its 24-byte header
  UINT payload_size = 0;                         // how much of `payload` it fills
  DWORD age_ms = 0;           // how much older than now the message time is, unless `time`
  std::optional<DWORD> time;  // the message time (tick-count milliseconds) when the driver knows it
};

class InputDriver {
 public:
  // A driver with a thread of its own stops it and waits for it here.
  virtual ~InputDriver() = default;
  virtual std::string_view name() const = 0;
  // Reports the present devices (through the functions below) and starts watching for changes.
  virtual void start() = 0;

  // A driver whose input another thread may read in its own wait (input_waiters.hpp) says so in
  // readable_by_waiters(). From start() on, attach_waiter then adds the driver's descriptors,
  // under keys other than kWaiterWakeKey, to the waiter's epoll set `set`, keeps that set
  // current as devices come and go, and leaves the reading to the waiter (false: that failed).
  // Once detach_waiter returns, none of them is in the set any more and the driver reads its
  // input itself again. read_ready reads, without blocking, what the set's ready entries of the
  // driver's keys announce (an entry of a descriptor that has left meanwhile is passed over),
  // and reports it on the calling thread; true: it left input unread that no descriptor will
  // announce, and wants to be called again soon, with whatever entries are ready then (none,
  // too). attach_waiter and detach_waiter are called with the layer mutex held, read_ready
  // without it.
  virtual bool readable_by_waiters() const { return false; }
  virtual bool attach_waiter(int /*set*/) { return false; }
  virtual void detach_waiter() {}
  virtual bool read_ready(std::span<const epoll_event> /*ready*/) { return false; }
};

std::unique_ptr<InputDriver> make_none_driver();
std::unique_ptr<InputDriver> make_sim_driver();
// The driver of this machine, as the first raw-input call chooses it (driver_selection.cpp).
std::unique_ptr<InputDriver> make_system_driver();

// A device handle that no device of this process has had before.
HANDLE new_device_handle();

// The process's driver, chosen and started on first use.
InputDriver& active_driver();
// Test control: replaces the driver. The old one has stopped, and is read by no waiter, before
// the new one starts, so the old one reports nothing after this returns.
void install_driver(std::unique_ptr<InputDriver> driver);

// What drivers report. Each takes the layer mutex; the return says whether it was taken in
// (false: a device arriving twice, or removing a device that is not present).
bool report_arrival(DeviceReport device);
bool report_removal(HANDLE device);
void report_input(const InputReport& input);

}  // namespace win32::detail
