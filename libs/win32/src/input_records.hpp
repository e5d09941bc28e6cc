// The raw-input records the drivers hand the layer: a keyboard record for a key event, mouse
// records for buttons, the wheel and motion, and the reports that carry them.
#pragma once

#include <optional>

#include "input_driver.hpp"

namespace win32::detail {

inline constexpr USHORT kGenericDesktopPage = 0x01;
inline constexpr USHORT kMouseUsagePage = kGenericDesktopPage;
inline constexpr USHORT kMouseUsageId = 0x02;
inline constexpr USHORT kKeyboardUsagePage = kGenericDesktopPage;
inline constexpr USHORT kKeyboardUsageId = 0x06;

// A kernel key event: value 1 is a make, 2 (auto-repeat) a repeated make as Windows sends it, 0
// a break. None for a key without a set-1 form.
std::optional<RAWKEYBOARD> keyboard_record(unsigned kernel_code, int value);

// The RI_MOUSE_* flag of a kernel mouse button (BTN_LEFT to BTN_EXTRA) going down or up; none for
// other buttons.
std::optional<USHORT> button_flag(unsigned kernel_button, bool pressed);

// A wheel record: `notches` detents (positive away from the user, or to the right for the
// horizontal wheel), in WHEEL_DELTA units as Windows reports them.
RAWMOUSE wheel_record(int notches, bool horizontal);

// Reports of one record. `time` is the message time; none: now minus `age_ms`.
InputReport keyboard_report(HANDLE device, const RAWKEYBOARD& record, std::optional<DWORD> time,
                            DWORD age_ms = 0);
InputReport mouse_report(HANDLE device, const RAWMOUSE& record, std::optional<DWORD> time,
                         DWORD age_ms = 0);

}  // namespace win32::detail
