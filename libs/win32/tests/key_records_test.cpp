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

// What a Windows keyboard reports for each: letters and the keys around them, the keypad, keys
// after E0 that share a plain key's make code, the function keys up to F24, the Japanese,
// Korean and Brazilian keys, the media and power keys, and Pause with its E1.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyRecords,
    ::testing::Values(
        KeyCase{"W", KEY_W, 0x11, 0}, KeyCase{"A", KEY_A, 0x1E, 0}, KeyCase{"S", KEY_S, 0x1F, 0},
        KeyCase{"D", KEY_D, 0x20, 0}, KeyCase{"Q", KEY_Q, 0x10, 0}, KeyCase{"M", KEY_M, 0x32, 0},
        KeyCase{"Escape", KEY_ESC, 0x01, 0}, KeyCase{"Space", KEY_SPACE, 0x39, 0},
        KeyCase{"LeftCtrl", KEY_LEFTCTRL, 0x1D, 0}, KeyCase{"F1", KEY_F1, 0x3B, 0},
        KeyCase{"F11", KEY_F11, 0x57, 0}, KeyCase{"F12", KEY_F12, 0x58, 0},
        KeyCase{"F13", KEY_F13, 0x64, 0}, KeyCase{"F15", KEY_F15, 0x66, 0},
        KeyCase{"F22", KEY_F22, 0x6D, 0}, KeyCase{"F23", KEY_F23, 0x6E, 0},
        KeyCase{"F24", KEY_F24, 0x76, 0}, KeyCase{"NumLock", KEY_NUMLOCK, 0x45, 0},
        KeyCase{"Keypad7", KEY_KP7, 0x47, 0}, KeyCase{"KeypadDot", KEY_KPDOT, 0x53, 0},
        KeyCase{"KeypadAsterisk", KEY_KPASTERISK, 0x37, 0},
        KeyCase{"KeypadEqual", KEY_KPEQUAL, 0x59, 0},
        KeyCase{"KeypadComma", KEY_KPCOMMA, 0x7E, 0},  // Brazilian keypad
        KeyCase{"Iso102nd", KEY_102ND, 0x56, 0}, KeyCase{"Ro", KEY_RO, 0x73, 0},
        KeyCase{"Yen", KEY_YEN, 0x7D, 0},
        KeyCase{"KatakanaHiragana", KEY_KATAKANAHIRAGANA, 0x70, 0},
        KeyCase{"Henkan", KEY_HENKAN, 0x79, 0}, KeyCase{"Muhenkan", KEY_MUHENKAN, 0x7B, 0},
        KeyCase{"Hangeul", KEY_HANGEUL, 0x72, 0}, KeyCase{"Hanja", KEY_HANJA, 0x71, 0},
        KeyCase{"KeypadEnter", KEY_KPENTER, 0x1C, RI_KEY_E0},
        KeyCase{"RightCtrl", KEY_RIGHTCTRL, 0x1D, RI_KEY_E0},
        KeyCase{"KeypadSlash", KEY_KPSLASH, 0x35, RI_KEY_E0},
        KeyCase{"RightAlt", KEY_RIGHTALT, 0x38, RI_KEY_E0},
        KeyCase{"Home", KEY_HOME, 0x47, RI_KEY_E0}, KeyCase{"Up", KEY_UP, 0x48, RI_KEY_E0},
        KeyCase{"Left", KEY_LEFT, 0x4B, RI_KEY_E0}, KeyCase{"Down", KEY_DOWN, 0x50, RI_KEY_E0},
        KeyCase{"Delete", KEY_DELETE, 0x53, RI_KEY_E0},
        KeyCase{"PrintScreen", KEY_SYSRQ, 0x37, RI_KEY_E0},
        KeyCase{"LeftWindows", KEY_LEFTMETA, 0x5B, RI_KEY_E0},
        KeyCase{"Menu", KEY_COMPOSE, 0x5D, RI_KEY_E0},
        KeyCase{"Mute", KEY_MUTE, 0x20, RI_KEY_E0},  // D's code, told apart by E0
        KeyCase{"VolumeDown", KEY_VOLUMEDOWN, 0x2E, RI_KEY_E0},
        KeyCase{"VolumeUp", KEY_VOLUMEUP, 0x30, RI_KEY_E0},
        KeyCase{"PlayPause", KEY_PLAYPAUSE, 0x22, RI_KEY_E0},
        KeyCase{"NextTrack", KEY_NEXTSONG, 0x19, RI_KEY_E0},
        KeyCase{"PreviousTrack", KEY_PREVIOUSSONG, 0x10, RI_KEY_E0},
        KeyCase{"Stop", KEY_STOPCD, 0x24, RI_KEY_E0},
        KeyCase{"Calculator", KEY_CALC, 0x21, RI_KEY_E0},
        KeyCase{"BrowserBack", KEY_BACK, 0x6A, RI_KEY_E0},
        KeyCase{"Power", KEY_POWER, 0x5E, RI_KEY_E0}, KeyCase{"Sleep", KEY_SLEEP, 0x5F, RI_KEY_E0},
        KeyCase{"Pause", KEY_PAUSE, 0x1D, RI_KEY_E1}),
    [](const auto& info) { return std::string(info.param.key); });

TEST(KeyRecords, KeysWithoutASet1FormGiveNoRecord) {
  for (unsigned code : {unsigned{KEY_RESERVED}, unsigned{KEY_ZENKAKUHANKAKU},
                        unsigned{KEY_BRIGHTNESSUP}, unsigned{BTN_LEFT}, unsigned{KEY_MAX}}) {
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
