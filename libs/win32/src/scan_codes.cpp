#include "scan_codes.hpp"

#include <linux/input-event-codes.h>

#include <array>
#include <utility>

namespace win32::detail {
namespace {

// Below this, a kernel key code is its own set-1 make code, except for the keys below.
constexpr unsigned kFirstCodeWithoutSet1Form = 0x80;

// Keys a PC keyboard sends with the E0 prefix, and the make code after the prefix. Several share
// the make code of another key (Mute and D, keypad Enter and Enter): only the prefix tells them
// apart.
constexpr std::array<std::pair<unsigned, USHORT>, 21> kExtendedKeys{{
    {KEY_KPENTER, 0x1C},    {KEY_RIGHTCTRL, 0x1D}, {KEY_KPSLASH, 0x35},  {KEY_SYSRQ, 0x37},
    {KEY_RIGHTALT, 0x38},   {KEY_HOME, 0x47},      {KEY_UP, 0x48},       {KEY_PAGEUP, 0x49},
    {KEY_LEFT, 0x4B},       {KEY_RIGHT, 0x4D},     {KEY_END, 0x4F},      {KEY_DOWN, 0x50},
    {KEY_PAGEDOWN, 0x51},   {KEY_INSERT, 0x52},    {KEY_DELETE, 0x53},   {KEY_MUTE, 0x20},
    {KEY_VOLUMEDOWN, 0x2E}, {KEY_VOLUMEUP, 0x30},  {KEY_LEFTMETA, 0x5B}, {KEY_RIGHTMETA, 0x5C},
    {KEY_COMPOSE, 0x5D},
}};

// Pause is the one key with the E1 prefix; raw input reports it with the first code it sends.
constexpr USHORT kPauseMakeCode = 0x1D;

}  // namespace

std::optional<ScanCode> scan_code_of_key(unsigned kernel_code) {
  for (const auto& [code, make] : kExtendedKeys) {
    if (code == kernel_code) return ScanCode{make, RI_KEY_E0};
  }
  if (kernel_code == KEY_PAUSE) return ScanCode{kPauseMakeCode, RI_KEY_E1};
  if (kernel_code == KEY_RESERVED || kernel_code >= kFirstCodeWithoutSet1Form) return std::nullopt;
  return ScanCode{static_cast<USHORT>(kernel_code), 0};
}

}  // namespace win32::detail
