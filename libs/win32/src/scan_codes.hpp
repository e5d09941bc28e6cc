// Kernel key codes (linux/input-event-codes.h) as the scan code set 1 codes a PC keyboard sends
// for the same keys. Both real drivers use it: evdev reads kernel codes, and an X key code is
// the kernel code plus 8.
#pragma once

#include <optional>

#include "win32/types.hpp"

namespace win32::detail {

struct ScanCode {
  USHORT make_code = 0;
  USHORT prefix = 0;  // RI_KEY_E0, RI_KEY_E1 or 0
};

// The make code of the key, with the prefix its set-1 form has; none for a key that has no set-1
// form (such keys give no record).
std::optional<ScanCode> scan_code_of_key(unsigned kernel_code);

}  // namespace win32::detail
