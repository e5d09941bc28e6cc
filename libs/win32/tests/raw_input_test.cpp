// Raw input: the registration table, delivery to background targets, the input records, the
// device list and its notifications.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "receiver.hpp"
#include "tovrin_windows.h"
#include "win32/testing.hpp"

namespace {

using win32_tests::Receiver;
using win32_tests::register_keyboard_and_mouse;

constexpr DWORD kEngineFlags = RIDEV_INPUTSINK | RIDEV_DEVNOTIFY;
const HANDLE kKeyboard = reinterpret_cast<HANDLE>(0x1001);
const HANDLE kSecondKeyboard = reinterpret_cast<HANDLE>(0x1002);
const HANDLE kMouse = reinterpret_cast<HANDLE>(0x2001);
const HANDLE kGamepad = reinterpret_cast<HANDLE>(0x3001);
const HANDLE kUnknown = reinterpret_cast<HANDLE>(0x9999);

std::vector<RAWINPUTDEVICE> registrations() {
  UINT count = 0;
  if (GetRegisteredRawInputDevices(nullptr, &count, sizeof(RAWINPUTDEVICE)) == UINT(-1)) {
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  }
  std::vector<RAWINPUTDEVICE> entries(count);
  const UINT read = GetRegisteredRawInputDevices(entries.data(), &count, sizeof(RAWINPUTDEVICE));
  EXPECT_EQ(read, entries.size());
  return entries;
}

class RawInput : public ::testing::Test {
 protected:
  win32::testing::SimScope scope;
};

TEST_F(RawInput, OneRegistrationPerUsageForTheWholeProcess) {
  Receiver first;
  Receiver second;
  ASSERT_TRUE(register_keyboard_and_mouse(first.window(), kEngineFlags));
  const RAWINPUTDEVICE keyboard_elsewhere{0x01, 0x06, RIDEV_INPUTSINK, second.window()};
  ASSERT_TRUE(RegisterRawInputDevices(&keyboard_elsewhere, 1, sizeof(RAWINPUTDEVICE)));

  const auto entries = registrations();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].usUsage, 0x02);  // ascending usage
  EXPECT_EQ(entries[0].hwndTarget, first.window());
  EXPECT_EQ(entries[1].usUsage, 0x06);
  EXPECT_EQ(entries[1].hwndTarget, second.window());
  EXPECT_EQ(entries[1].dwFlags, RIDEV_INPUTSINK);

  const std::array<RAWINPUTDEVICE, 2> removal{
      {{0x01, 0x06, RIDEV_REMOVE, nullptr}, {0x01, 0x02, RIDEV_REMOVE, nullptr}}};
  ASSERT_TRUE(RegisterRawInputDevices(removal.data(), 2, sizeof(RAWINPUTDEVICE)));
  UINT count = 5;
  EXPECT_EQ(GetRegisteredRawInputDevices(nullptr, &count, sizeof(RAWINPUTDEVICE)), 0u);
  EXPECT_EQ(count, 0u);
}

TEST_F(RawInput, ReadingRegistrationsBackFollowsTheBufferProtocol) {
  Receiver receiver;
  ASSERT_TRUE(register_keyboard_and_mouse(receiver.window(), kEngineFlags));
  UINT count = 0;
  EXPECT_EQ(GetRegisteredRawInputDevices(nullptr, &count, sizeof(RAWINPUTDEVICE)), UINT(-1));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(count, 2u);
  std::array<RAWINPUTDEVICE, 2> entries{};
  count = 1;
  EXPECT_EQ(GetRegisteredRawInputDevices(entries.data(), &count, sizeof(RAWINPUTDEVICE)), UINT(-1));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(GetRegisteredRawInputDevices(entries.data(), &count, 8), UINT(-1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetRegisteredRawInputDevices(entries.data(), &count, sizeof(RAWINPUTDEVICE)), 2u);
}

struct BadRegistration {
  const char* what;
  RAWINPUTDEVICE entry;
  UINT size;
  DWORD error;
};

TEST_F(RawInput, AnInvalidEntryFailsTheWholeCallAndChangesNothing) {
  Receiver receiver;
  const HWND window = receiver.window();
  ASSERT_TRUE(register_keyboard_and_mouse(window, kEngineFlags));
  const HWND dead = reinterpret_cast<HWND>(0x7777);
  const BadRegistration cases[] = {
      {"removal with a target", {0x01, 0x02, RIDEV_REMOVE, window}, 16, ERROR_INVALID_PARAMETER},
      {"input sink without a target",
       {0x01, 0x02, RIDEV_INPUTSINK, nullptr},
       16,
       ERROR_INVALID_PARAMETER},
      {"target that is no window",
       {0x01, 0x02, RIDEV_INPUTSINK, dead},
       16,
       ERROR_INVALID_WINDOW_HANDLE},
      {"wrong entry size", {0x01, 0x02, RIDEV_INPUTSINK, window}, 12, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The valid keyboard entry first: it must not be applied either.
    const std::array<RAWINPUTDEVICE, 2> entries{{{0x01, 0x06, 0, nullptr}, c.entry}};
    EXPECT_FALSE(RegisterRawInputDevices(entries.data(), 2, c.size));
    EXPECT_EQ(GetLastError(), c.error);
    const auto after = registrations();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].hwndTarget, window);
    EXPECT_EQ(after[1].dwFlags, kEngineFlags);
  }
}

struct DeliveryCase {
  const char* what;
  DWORD flags;
  bool delivered;
};

TEST_F(RawInput, InputReachesOnlyBackgroundTargets) {
  const DeliveryCase cases[] = {
      {"input sink", RIDEV_INPUTSINK, true},
      {"input sink and notifications", kEngineFlags, true},
      {"foreground only: a message-only window never has the focus", 0, false},
      {"notifications only", RIDEV_DEVNOTIFY, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Receiver receiver;
    ASSERT_TRUE(register_keyboard_and_mouse(receiver.window(), c.flags));
    win32::testing::key(kKeyboard, 0x11, RI_KEY_MAKE);
    win32::testing::mouse(kMouse, RI_MOUSE_LEFT_BUTTON_DOWN);
    win32::testing::settle();
    EXPECT_EQ(receiver.seen(WM_INPUT).size(), c.delivered ? 2u : 0u);
  }
}

TEST_F(RawInput, InputGoesToTheTargetOfItsUsageAlone) {
  Receiver keyboards;
  Receiver mice;
  const RAWINPUTDEVICE keyboard{0x01, 0x06, RIDEV_INPUTSINK, keyboards.window()};
  const RAWINPUTDEVICE mouse{0x01, 0x02, RIDEV_INPUTSINK, mice.window()};
  ASSERT_TRUE(RegisterRawInputDevices(&keyboard, 1, sizeof keyboard));
  ASSERT_TRUE(RegisterRawInputDevices(&mouse, 1, sizeof mouse));
  win32::testing::key(kKeyboard, 0x1E, RI_KEY_MAKE);
  win32::testing::mouse(kMouse, RI_MOUSE_LEFT_BUTTON_UP);
  win32::testing::settle();
  ASSERT_EQ(keyboards.seen(WM_INPUT).size(), 1u);
  EXPECT_EQ(keyboards.seen(WM_INPUT)[0].data.header.dwType, RIM_TYPEKEYBOARD);
  ASSERT_EQ(mice.seen(WM_INPUT).size(), 1u);
  EXPECT_EQ(mice.seen(WM_INPUT)[0].data.header.dwType, RIM_TYPEMOUSE);
}

TEST_F(RawInput, ReplacingTheRegistrationRedirectsInput) {
  Receiver receiver;
  ASSERT_TRUE(register_keyboard_and_mouse(receiver.window(), kEngineFlags));
  Receiver other;
  win32::testing::replace_registration({0x01, 0x06, RIDEV_INPUTSINK, other.window()});
  win32::testing::key(kKeyboard, 0x11, RI_KEY_MAKE);
  win32::testing::settle();
  EXPECT_TRUE(receiver.seen(WM_INPUT).empty());
  EXPECT_EQ(other.seen(WM_INPUT).size(), 1u);
  EXPECT_EQ(registrations()[1].hwndTarget, other.window());

  win32::testing::replace_registration({0x01, 0x06, RIDEV_REMOVE, nullptr});
  EXPECT_EQ(registrations().size(), 1u);
}

TEST_F(RawInput, RecordsHaveTheirWindowsSizesAndFields) {
  Receiver receiver;
  ASSERT_TRUE(register_keyboard_and_mouse(receiver.window(), kEngineFlags));
  win32::testing::key(kKeyboard, 0x1F, RI_KEY_BREAK | RI_KEY_E0);
  win32::testing::mouse(kMouse, RI_MOUSE_LEFT_BUTTON_DOWN | RI_MOUSE_LEFT_BUTTON_UP);
  win32::testing::key(kUnknown, 0x20, RI_KEY_MAKE);  // a handle in no device list
  win32::testing::settle();

  const auto input = receiver.seen(WM_INPUT);
  ASSERT_EQ(input.size(), 3u);
  EXPECT_EQ(input[0].wparam, RIM_INPUTSINK);
  EXPECT_EQ(input[0].data_result, 40u);
  EXPECT_EQ(input[0].data.header.dwSize, 40u);
  EXPECT_EQ(input[0].data.header.hDevice, kKeyboard);
  EXPECT_EQ(input[0].data.header.wParam, RIM_INPUTSINK);
  EXPECT_EQ(input[0].data.data.keyboard.MakeCode, 0x1F);
  EXPECT_EQ(input[0].data.data.keyboard.Flags, RI_KEY_BREAK | RI_KEY_E0);
  EXPECT_EQ(input[0].data.data.keyboard.Message, WM_KEYUP);
  EXPECT_EQ(input[1].data_result, 48u);
  EXPECT_EQ(input[1].data.header.dwType, RIM_TYPEMOUSE);
  EXPECT_EQ(input[1].data.data.mouse.usButtonFlags,
            RI_MOUSE_LEFT_BUTTON_DOWN | RI_MOUSE_LEFT_BUTTON_UP);
  EXPECT_EQ(input[2].data.header.hDevice, kUnknown);
}

TEST_F(RawInput, GetRawInputDataSizesAndFailures) {
  // Read on the test thread: the record stays readable until this thread's next GetMessageW.
  const RAWINPUTDEVICE keyboard{0x01, 0x06, RIDEV_INPUTSINK, nullptr};
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.lpszClassName = u"reader";
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, u"reader", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
  RAWINPUTDEVICE entry = keyboard;
  entry.hwndTarget = window;
  ASSERT_TRUE(RegisterRawInputDevices(&entry, 1, sizeof entry));
  win32::testing::key(kKeyboard, 0x11, RI_KEY_MAKE);
  MSG message{};
  ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
  ASSERT_EQ(message.message, WM_INPUT);
  const auto input = reinterpret_cast<HRAWINPUT>(message.lParam);

  UINT size = 0;
  EXPECT_EQ(GetRawInputData(input, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)), 0u);
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(GetRawInputData(input, RID_HEADER, nullptr, &size, sizeof(RAWINPUTHEADER)), 0u);
  EXPECT_EQ(size, 24u);
  RAWINPUT data{};
  size = 39;
  EXPECT_EQ(GetRawInputData(input, RID_INPUT, &data, &size, sizeof(RAWINPUTHEADER)), UINT(-1));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  size = sizeof data;
  EXPECT_EQ(GetRawInputData(input, RID_INPUT, &data, &size, 16), UINT(-1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetRawInputData(input, RID_HEADER, &data, &size, sizeof(RAWINPUTHEADER)), 24u);
  EXPECT_EQ(GetRawInputData(input, RID_INPUT, &data, &size, sizeof(RAWINPUTHEADER)), 40u);
  EXPECT_EQ(data.data.keyboard.MakeCode, 0x11);

  PostMessageW(nullptr, WM_USER, 0, 0);
  ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
  EXPECT_EQ(GetRawInputData(input, RID_INPUT, &data, &size, sizeof(RAWINPUTHEADER)), UINT(-1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  DestroyWindow(window);
}

TEST_F(RawInput, ARecordOfAnotherTypeKeepsItsTypeAndSize) {
  Receiver receiver;
  ASSERT_TRUE(register_keyboard_and_mouse(receiver.window(), kEngineFlags));
  const std::array<BYTE, 12> hid{4, 0, 0, 0, 1, 0, 0, 0, 0xA, 0xB, 0xC, 0xD};
  win32::testing::record(kGamepad, RIM_TYPEHID, win32::testing::kKeyboardUsage, hid);
  win32::testing::settle();
  const auto input = receiver.seen(WM_INPUT);
  ASSERT_EQ(input.size(), 1u);
  EXPECT_EQ(input[0].data_result, 36u);
  EXPECT_EQ(input[0].data.header.dwType, RIM_TYPEHID);
  EXPECT_EQ(input[0].data.data.hid.dwSizeHid, 4u);
}

TEST_F(RawInput, TheMessageTimeCarriesTheQueueAge) {
  win32::testing::use_manual_clock();
  win32::testing::advance_to(std::chrono::seconds(10));
  Receiver receiver;
  ASSERT_TRUE(register_keyboard_and_mouse(receiver.window(), kEngineFlags));
  win32::testing::key(kKeyboard, 0x11, RI_KEY_MAKE, 75);
  win32::testing::settle();
  const auto input = receiver.seen(WM_INPUT);
  ASSERT_EQ(input.size(), 1u);
  EXPECT_EQ(input[0].time, 10'000 - 75);
  EXPECT_EQ(static_cast<DWORD>(GetTickCount64()) - static_cast<DWORD>(input[0].time), 75u);
}

std::vector<RAWINPUTDEVICELIST> device_list() {
  UINT count = 0;
  EXPECT_EQ(GetRawInputDeviceList(nullptr, &count, sizeof(RAWINPUTDEVICELIST)), 0u);
  std::vector<RAWINPUTDEVICELIST> devices(count);
  EXPECT_EQ(GetRawInputDeviceList(devices.data(), &count, sizeof(RAWINPUTDEVICELIST)), count);
  return devices;
}

TEST_F(RawInput, TheDeviceListFollowsArrivalsAndRemovals) {
  EXPECT_TRUE(device_list().empty());
  win32::testing::plug({kKeyboard, RIM_TYPEKEYBOARD, u"kbd", u"Board"});
  win32::testing::plug({kMouse, RIM_TYPEMOUSE, u"mouse", std::nullopt});
  win32::testing::plug({kGamepad, RIM_TYPEHID, u"pad", std::nullopt});
  auto devices = device_list();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].hDevice, kKeyboard);
  EXPECT_EQ(devices[1].dwType, RIM_TYPEMOUSE);
  EXPECT_EQ(devices[2].dwType, RIM_TYPEHID);

  std::array<RAWINPUTDEVICELIST, 2> small{};
  UINT count = 2;
  EXPECT_EQ(GetRawInputDeviceList(small.data(), &count, sizeof(RAWINPUTDEVICELIST)), UINT(-1));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(count, 3u);

  win32::testing::unplug(kMouse);
  devices = device_list();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1].hDevice, kGamepad);
  EXPECT_THROW(win32::testing::unplug(kMouse), std::logic_error);
  EXPECT_THROW(win32::testing::plug({kKeyboard, RIM_TYPEKEYBOARD, u"again", std::nullopt}),
               std::logic_error);
}

TEST_F(RawInput, NotificationsGoToDevNotifyTargetsOfTheDeviceUsage) {
  win32::testing::plug({kKeyboard, RIM_TYPEKEYBOARD, u"kbd", std::nullopt});
  win32::testing::plug({kMouse, RIM_TYPEMOUSE, u"mouse", std::nullopt});
  Receiver notified;
  Receiver silent;
  ASSERT_TRUE(register_keyboard_and_mouse(notified.window(), kEngineFlags));
  win32::testing::settle();
  // Registering announces what is already present.
  auto changes = notified.seen(WM_INPUT_DEVICE_CHANGE);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].wparam, GIDC_ARRIVAL);
  EXPECT_EQ(changes[0].lparam, reinterpret_cast<LPARAM>(kKeyboard));
  EXPECT_EQ(changes[1].lparam, reinterpret_cast<LPARAM>(kMouse));

  const RAWINPUTDEVICE mouse_sink{0x01, 0x02, RIDEV_INPUTSINK, silent.window()};
  ASSERT_TRUE(RegisterRawInputDevices(&mouse_sink, 1, sizeof mouse_sink));
  win32::testing::plug({kSecondKeyboard, RIM_TYPEKEYBOARD, u"kbd2", std::nullopt});
  win32::testing::unplug(kMouse);  // the mouse usage now belongs to a target without DEVNOTIFY
  win32::testing::unplug(kKeyboard);
  win32::testing::plug({kGamepad, RIM_TYPEHID, u"pad", std::nullopt});
  win32::testing::settle();

  changes = notified.seen(WM_INPUT_DEVICE_CHANGE);
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[2].wparam, GIDC_ARRIVAL);
  EXPECT_EQ(changes[2].lparam, reinterpret_cast<LPARAM>(kSecondKeyboard));
  EXPECT_EQ(changes[3].wparam, GIDC_REMOVAL);
  EXPECT_EQ(changes[3].lparam, reinterpret_cast<LPARAM>(kKeyboard));
  EXPECT_TRUE(silent.seen(WM_INPUT_DEVICE_CHANGE).empty());
}

TEST_F(RawInput, TheDeviceNameLengthProtocol) {
  const std::u16string path = u"\\\\?\\HID#VID_046D&PID_C33C&MI_00#7&1a2b&0&0000#{884b96c3}";
  win32::testing::plug({kKeyboard, RIM_TYPEKEYBOARD, path, std::nullopt});
  UINT length = 0;
  EXPECT_EQ(GetRawInputDeviceInfoW(kKeyboard, RIDI_DEVICENAME, nullptr, &length), 0u);
  EXPECT_EQ(length, path.size() + 1);

  std::vector<WCHAR> name(length + 1, u'x');
  UINT small = length - 1;
  EXPECT_EQ(GetRawInputDeviceInfoW(kKeyboard, RIDI_DEVICENAME, name.data(), &small), UINT(-1));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small, length);
  EXPECT_EQ(name[0], u'x');

  UINT room = length + 1;
  EXPECT_EQ(GetRawInputDeviceInfoW(kKeyboard, RIDI_DEVICENAME, name.data(), &room), length);
  EXPECT_EQ(std::u16string(name.data()), path);

  EXPECT_EQ(GetRawInputDeviceInfoW(kUnknown, RIDI_DEVICENAME, nullptr, &length), UINT(-1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetRawInputDeviceInfoW(kKeyboard, 0x2000000b, nullptr, &length), UINT(-1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  win32::testing::unplug(kKeyboard);
  EXPECT_EQ(GetRawInputDeviceInfoW(kKeyboard, RIDI_DEVICENAME, nullptr, &length), UINT(-1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(RawInputDriver, WithoutTestControlTheDriverIsNoneAndHasNoDevices) {
  win32::testing::reset();
  UINT count = 7;
  EXPECT_EQ(GetRawInputDeviceList(nullptr, &count, sizeof(RAWINPUTDEVICELIST)), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_THROW(win32::testing::plug({kKeyboard, RIM_TYPEKEYBOARD, u"kbd", std::nullopt}),
               std::logic_error);
}

}  // namespace
