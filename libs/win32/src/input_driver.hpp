// The input drivers behind the raw-input calls, and the entry points through which a driver
// hands the layer what it sees.
//
// One driver per process, chosen at the first raw-input call (or by test control): today "none"
// (no devices) or "sim" (devices and input made by win32::testing). A driver reports every
// device present when it starts and every change after, from any thread, through the functions
// below; the layer keeps the device list, the device names and product strings, and turns the
// reports into WM_INPUT and WM_INPUT_DEVICE_CHANGE messages.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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

struct InputReport {
  HANDLE device = nullptr;
  DWORD type = RIM_TYPEKEYBOARD;
  USHORT usage_page = 0;
  USHORT usage = 0;
  std::vector<BYTE> payload;  // the record after its 24-byte header
  DWORD age_ms = 0;           // how much older than now the message time is
};

class InputDriver {
 public:
  virtual ~InputDriver() = default;
  virtual std::string_view name() const = 0;
  // Reports the present devices (through the functions below) and starts watching for changes.
  virtual void start() = 0;
};

std::unique_ptr<InputDriver> make_none_driver();
std::unique_ptr<InputDriver> make_sim_driver();

// The process's driver, started on first use.
InputDriver& active_driver();
// Test control: replace the driver (the layer's device list has been cleared before).
void install_driver(std::unique_ptr<InputDriver> driver);

// What drivers report. Each takes the layer mutex; the return says whether it was taken in
// (false: a device arriving twice, or removing a device that is not present).
bool report_arrival(DeviceReport device);
bool report_removal(HANDLE device);
void report_input(const InputReport& input);

}  // namespace win32::detail
