// Kernel key codes as set-1 keyboard records, and kernel buttons as mouse flags.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include "input_records.hpp"

namespace {

using win32::detail::button_flag;
using win32::detail::keyboard_record;

struct KeyCase {
  const char* key;
  unsigned kernel_code;
  USHORT make_code;
  USHORT prefix;
};

class KeyRecords : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyRecords, MakeAndBreakCarryTheSet1CodeAndItsPrefix) {
  const KeyCase& c = GetParam();
  const auto make = keyboard_record(c.kernel_code, 1);
  const auto repeat = keyboard_record(c.kernel_code, 2);
  const auto release = keyboard_record(c.kernel_code, 0);
  ASSERT_TRUE(make && repeat && release);
  EXPECT_EQ(make->MakeCode, c.make_code);
  EXPECT_EQ(make->Flags, c.prefix);
  EXPECT_EQ(make->Message, WM_KEYDOWN);
  // An auto-repeat is a make again, as Windows sends it while a key is held.
  EXPECT_EQ(repeat->MakeCode, c.make_code);
  EXPECT_EQ(repeat->Flags, c.prefix);
  EXPECT_EQ(release->MakeCode, c.make_code);
  EXPECT_EQ(release->Flags, c.prefix | RI_KEY_BREAK);
  EXPECT_EQ(release->Message, WM_KEYUP);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyRecords,
    ::testing::Values(
        KeyCase{"W", KEY_W, 0x11, 0}, KeyCase{"A", KEY_A, 0x1E, 0}, KeyCase{"S", KEY_S, 0x1F, 0},
        KeyCase{"D", KEY_D, 0x20, 0}, KeyCase{"Escape", KEY_ESC, 0x01, 0},
        KeyCase{"F12", KEY_F12, 0x58, 0}, KeyCase{"LeftCtrl", KEY_LEFTCTRL, 0x1D, 0},
        KeyCase{"KeypadEnter", KEY_KPENTER, 0x1C, RI_KEY_E0},
        KeyCase{"RightCtrl", KEY_RIGHTCTRL, 0x1D, RI_KEY_E0},
        KeyCase{"KeypadSlash", KEY_KPSLASH, 0x35, RI_KEY_E0},
        KeyCase{"RightAlt", KEY_RIGHTALT, 0x38, RI_KEY_E0},
        KeyCase{"Home", KEY_HOME, 0x47, RI_KEY_E0}, KeyCase{"Up", KEY_UP, 0x48, RI_KEY_E0},
        KeyCase{"Left", KEY_LEFT, 0x4B, RI_KEY_E0}, KeyCase{"Delete", KEY_DELETE, 0x53, RI_KEY_E0},
        KeyCase{"Mute", KEY_MUTE, 0x20, RI_KEY_E0},  // D's code, told apart by E0
        KeyCase{"LeftWindows", KEY_LEFTMETA, 0x5B, RI_KEY_E0},
        KeyCase{"Menu", KEY_COMPOSE, 0x5D, RI_KEY_E0},
        KeyCase{"Pause", KEY_PAUSE, 0x1D, RI_KEY_E1}),
    [](const auto& info) { return std::string(info.param.key); });

TEST(KeyRecords, KeysWithoutASet1FormGiveNoRecord) {
  for (unsigned code :
       {unsigned{KEY_RESERVED}, unsigned{KEY_F13}, unsigned{KEY_PLAYPAUSE}, unsigned{BTN_LEFT}}) {
    EXPECT_FALSE(keyboard_record(code, 1)) << code;
  }
}

TEST(ButtonFlags, MouseButtonsHaveTheirDownAndUpFlags) {
  EXPECT_EQ(button_flag(BTN_LEFT, true), RI_MOUSE_LEFT_BUTTON_DOWN);
  EXPECT_EQ(button_flag(BTN_LEFT, false), RI_MOUSE_LEFT_BUTTON_UP);
  EXPECT_EQ(button_flag(BTN_RIGHT, true), RI_MOUSE_RIGHT_BUTTON_DOWN);
  EXPECT_EQ(button_flag(BTN_MIDDLE, false), RI_MOUSE_MIDDLE_BUTTON_UP);
  EXPECT_EQ(button_flag(BTN_SIDE, true), RI_MOUSE_BUTTON_4_DOWN);
  EXPECT_EQ(button_flag(BTN_EXTRA, false), RI_MOUSE_BUTTON_5_UP);
  EXPECT_FALSE(button_flag(BTN_TOUCH, true));
}

}  // namespace
