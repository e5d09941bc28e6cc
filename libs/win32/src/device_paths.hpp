// Device paths in the Windows form that readers of raw-input device names parse:
// "\\?\HID#VID_046D&PID_C52B#<instance>#{<interface class>}", the USB ids only when the device
// has them, the interface class of keyboards or of mice.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "win32/types.hpp"

namespace win32::detail {

struct UsbIds {
  USHORT vendor = 0;
  USHORT product = 0;
};

// `instance` makes the path unique among the devices present ("evdev&event5", "x11&id12").
std::u16string device_path(DWORD type, std::optional<UsbIds> ids, std::string_view instance);

// USB ids written as four hexadecimal digits each (as udev gives them); none otherwise.
std::optional<UsbIds> usb_ids_from_hex(std::string_view vendor, std::string_view product);

}  // namespace win32::detail
