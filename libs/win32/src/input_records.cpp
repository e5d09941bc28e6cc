#include "input_records.hpp"

#include <linux/input-event-codes.h>

#include <array>
#include <cstring>
#include <utility>

#include "scan_codes.hpp"

namespace win32::detail {
namespace {

constexpr int kKeyBreak = 0;

struct ButtonFlags {
  unsigned button;
  USHORT down;
  USHORT up;
};
// Windows' fourth and fifth buttons are the back and forward side buttons.
constexpr std::array<ButtonFlags, 5> kButtons{{
    {BTN_LEFT, RI_MOUSE_LEFT_BUTTON_DOWN, RI_MOUSE_LEFT_BUTTON_UP},
    {BTN_RIGHT, RI_MOUSE_RIGHT_BUTTON_DOWN, RI_MOUSE_RIGHT_BUTTON_UP},
    {BTN_MIDDLE, RI_MOUSE_MIDDLE_BUTTON_DOWN, RI_MOUSE_MIDDLE_BUTTON_UP},
    {BTN_SIDE, RI_MOUSE_BUTTON_4_DOWN, RI_MOUSE_BUTTON_4_UP},
    {BTN_EXTRA, RI_MOUSE_BUTTON_5_DOWN, RI_MOUSE_BUTTON_5_UP},
}};

template <class Record>
InputReport report_of(HANDLE device, DWORD type, USHORT usage_page, USHORT usage,
                      const Record& record, std::optional<DWORD> time, DWORD age_ms) {
  static_assert(sizeof record <= kMaxInputPayload);
  InputReport report{device, type, usage_page, usage, {}, sizeof record, age_ms, time};
  std::memcpy(report.payload.data(), &record, sizeof record);
  return report;
}

}  // namespace

std::optional<RAWKEYBOARD> keyboard_record(unsigned kernel_code, int value) {
  const auto scan = scan_code_of_key(kernel_code);
  if (!scan) return std::nullopt;
  const bool released = value == kKeyBreak;
  RAWKEYBOARD record{};
  record.MakeCode = scan->make_code;
  record.Flags = static_cast<USHORT>(scan->prefix | (released ? RI_KEY_BREAK : RI_KEY_MAKE));
  record.Message = released ? WM_KEYUP : WM_KEYDOWN;
  return record;
}

std::optional<USHORT> button_flag(unsigned kernel_button, bool pressed) {
  for (const ButtonFlags& flags : kButtons) {
    if (flags.button == kernel_button) return pressed ? flags.down : flags.up;
  }
  return std::nullopt;
}

RAWMOUSE wheel_record(int notches, bool horizontal) {
  RAWMOUSE record{};
  record.usFlags = MOUSE_MOVE_RELATIVE;
  record.usButtonFlags = horizontal ? RI_MOUSE_HWHEEL : RI_MOUSE_WHEEL;
  // The delta is a signed value carried in the unsigned field.
  record.usButtonData = static_cast<USHORT>(static_cast<SHORT>(notches * WHEEL_DELTA));
  return record;
}

InputReport keyboard_report(HANDLE device, const RAWKEYBOARD& record, std::optional<DWORD> time,
                            DWORD age_ms) {
  return report_of(device, RIM_TYPEKEYBOARD, kKeyboardUsagePage, kKeyboardUsageId, record, time,
                   age_ms);
}

InputReport mouse_report(HANDLE device, const RAWMOUSE& record, std::optional<DWORD> time,
                         DWORD age_ms) {
  return report_of(device, RIM_TYPEMOUSE, kMouseUsagePage, kMouseUsageId, record, time, age_ms);
}

}  // namespace win32::detail
