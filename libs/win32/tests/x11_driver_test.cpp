// The x11 driver against an Xvfb server of the test's own: input made with XTest reaches a
// registered message-only window (which never has the focus) as WM_INPUT with the right make
// codes, flags and devices; hierarchy changes notify.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "device_listing.hpp"
#include "driver_selection.hpp"
#include "receiver.hpp"
#include "win32/testing.hpp"
#include "x11_driver.hpp"
#include "xvfb_server.hpp"

namespace {

using win32_tests::eventually;
using win32_tests::listed_devices;
using win32_tests::ListedDevice;
using win32_tests::Receiver;
using win32_tests::Seen;

constexpr DWORD kEngineFlags = RIDEV_INPUTSINK | RIDEV_DEVNOTIFY;
constexpr unsigned kKeycodeOffset = 8;

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

class X11Driver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<win32_tests::XvfbServer>(); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (!server_->running()) GTEST_SKIP() << server_->failure();
    win32::testing::reset();
    win32::testing::use_x11_driver(server_->display());
    input_.reset(XOpenDisplay(server_->display().c_str()));
    ASSERT_TRUE(input_);
    receiver_.emplace([](HWND window) {
      ASSERT_TRUE(win32_tests::register_keyboard_and_mouse(window, kEngineFlags));
    });
  }

  void TearDown() override {
    receiver_.reset();
    win32::testing::reset();  // ends the driver's connection before the server goes
  }

  void key(unsigned kernel_code, bool press) {
    XTestFakeKeyEvent(input_.get(), kernel_code + kKeycodeOffset, press, CurrentTime);
    XFlush(input_.get());
  }
  void button(unsigned x_button, bool press) {
    XTestFakeButtonEvent(input_.get(), x_button, press, CurrentTime);
    XFlush(input_.get());
  }

  std::vector<Seen> wait_for(UINT message, std::size_t count) {
    EXPECT_TRUE(eventually([&] { return receiver_->seen(message).size() >= count; }))
        << "waited for " << count << " of message " << message << ", got "
        << receiver_->seen(message).size();
    return receiver_->seen(message);
  }

  static std::optional<ListedDevice> listed(const std::u16string& product) {
    for (const ListedDevice& device : listed_devices()) {
      if (device.product == product) return device;
    }
    return std::nullopt;
  }

  static std::unique_ptr<win32_tests::XvfbServer> server_;
  std::unique_ptr<Display, DisplayCloser> input_;
  std::optional<Receiver> receiver_;
};

std::unique_ptr<win32_tests::XvfbServer> X11Driver::server_;

TEST_F(X11Driver, SlaveKeyboardsAndPointersAreListed) {
  const auto keyboard = listed(u"Virtual core XTEST keyboard");
  const auto pointer = listed(u"Virtual core XTEST pointer");
  ASSERT_TRUE(keyboard && pointer);
  EXPECT_EQ(keyboard->type, RIM_TYPEKEYBOARD);
  EXPECT_EQ(pointer->type, RIM_TYPEMOUSE);
  EXPECT_TRUE(keyboard->path.starts_with(u"\\\\?\\HID#x11&id"));
  EXPECT_NE(keyboard->path, pointer->path);
  // The masters are no devices of their own.
  EXPECT_FALSE(listed(u"Virtual core keyboard"));
  // Each listed device was announced to the DEVNOTIFY registration.
  EXPECT_EQ(wait_for(WM_INPUT_DEVICE_CHANGE, listed_devices().size()).size(),
            listed_devices().size());
}

TEST_F(X11Driver, KeyPressesArriveAsKeyboardRecordsInTheBackground) {
  key(KEY_W, true);
  key(KEY_W, false);
  key(KEY_RIGHTCTRL, true);
  key(KEY_RIGHTCTRL, false);
  const auto input = wait_for(WM_INPUT, 4);
  ASSERT_EQ(input.size(), 4u);
  const auto keyboard = listed(u"Virtual core XTEST keyboard");
  ASSERT_TRUE(keyboard);
  const USHORT codes[] = {0x11, 0x11, 0x1D, 0x1D};
  const USHORT flags[] = {RI_KEY_MAKE, RI_KEY_BREAK, RI_KEY_E0, RI_KEY_E0 | RI_KEY_BREAK};
  for (std::size_t i = 0; i < input.size(); ++i) {
    EXPECT_EQ(input[i].wparam, RIM_INPUTSINK);
    EXPECT_EQ(input[i].data_result, 40u);
    EXPECT_EQ(input[i].data.header.hDevice, keyboard->handle);
    EXPECT_EQ(input[i].data.data.keyboard.MakeCode, codes[i]);
    EXPECT_EQ(input[i].data.data.keyboard.Flags, flags[i]);
  }
}

TEST_F(X11Driver, ButtonPressesArriveAsMouseRecords) {
  button(1, true);
  button(1, false);
  button(3, true);
  button(3, false);
  button(4, true);
  button(4, false);
  const auto input = wait_for(WM_INPUT, 5);
  ASSERT_EQ(input.size(), 5u);
  const auto pointer = listed(u"Virtual core XTEST pointer");
  ASSERT_TRUE(pointer);
  const USHORT flags[] = {RI_MOUSE_LEFT_BUTTON_DOWN, RI_MOUSE_LEFT_BUTTON_UP,
                          RI_MOUSE_RIGHT_BUTTON_DOWN, RI_MOUSE_RIGHT_BUTTON_UP, RI_MOUSE_WHEEL};
  for (std::size_t i = 0; i < input.size(); ++i) {
    EXPECT_EQ(input[i].data_result, 48u);
    EXPECT_EQ(input[i].data.header.hDevice, pointer->handle);
    EXPECT_EQ(input[i].data.data.mouse.usButtonFlags, flags[i]);
  }
  EXPECT_EQ(static_cast<SHORT>(input[4].data.data.mouse.usButtonData), WHEEL_DELTA);
}

TEST_F(X11Driver, HierarchyChangesUpdateTheListAndNotify) {
  const std::size_t before = listed_devices().size();
  wait_for(WM_INPUT_DEVICE_CHANGE, before);

  // A new master comes with an XTEST keyboard and pointer of its own.
  XIAddMasterInfo add{XIAddMaster, const_cast<char*>("tovrin-test"), True, True};
  XIChangeHierarchy(input_.get(), reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
  XFlush(input_.get());
  auto changes = wait_for(WM_INPUT_DEVICE_CHANGE, before + 2);
  ASSERT_EQ(changes.size(), before + 2);
  EXPECT_EQ(changes[before].wparam, GIDC_ARRIVAL);
  EXPECT_EQ(changes[before + 1].wparam, GIDC_ARRIVAL);
  const auto added = listed(u"tovrin-test XTEST keyboard");
  ASSERT_TRUE(added);
  EXPECT_EQ(listed_devices().size(), before + 2);

  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(input_.get(), XIAllMasterDevices, &count);
  int master = 0;
  for (int i = 0; i < count; ++i) {
    if (std::string(devices[i].name) == "tovrin-test pointer") master = devices[i].deviceid;
  }
  XIFreeDeviceInfo(devices);
  ASSERT_NE(master, 0);
  XIRemoveMasterInfo remove{XIRemoveMaster, master, XIFloating, 0, 0};
  XIChangeHierarchy(input_.get(), reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
  XFlush(input_.get());
  changes = wait_for(WM_INPUT_DEVICE_CHANGE, before + 4);
  ASSERT_EQ(changes.size(), before + 4);
  EXPECT_EQ(changes[before + 2].wparam, GIDC_REMOVAL);
  EXPECT_EQ(changes[before + 3].wparam, GIDC_REMOVAL);
  const bool removed = reinterpret_cast<HANDLE>(changes[before + 2].lparam) == added->handle ||
                       reinterpret_cast<HANDLE>(changes[before + 3].lparam) == added->handle;
  EXPECT_TRUE(removed);
  EXPECT_EQ(listed_devices().size(), before);
}

// No input node at all: the process falls back to the display.
class NoNodes final : public win32::detail::NodeSource {
 public:
  std::vector<win32::detail::NodeDescription> present() override { return {}; }
  int changes_fd() const override { return -1; }
  std::optional<win32::detail::NodeChange> next_change() override { return std::nullopt; }
  std::expected<win32::detail::UniqueFd, int> open(const win32::detail::NodeDescription&) override {
    return std::unexpected(ENOENT);
  }
};

TEST_F(X11Driver, IsChosenWhenNoNodeIsReadableAndTheDisplayIsReachable) {
  auto driver = win32::detail::select_input_driver(std::make_unique<NoNodes>(), server_->display());
  EXPECT_EQ(driver->name(), "x11");
}

// Asked for evdev, the process reads the kernel's nodes (none here) and leaves the display alone.
TEST_F(X11Driver, IsNotChosenWhenEvdevIsForced) {
  auto driver =
      win32::detail::select_input_driver(std::make_unique<NoNodes>(), server_->display(), "evdev");
  EXPECT_EQ(driver->name(), "evdev");
}

}  // namespace

namespace {

// The reader sees the hang-up on the socket before Xlib reads from it: Xlib's I/O error path,
// which the driver could only return from into a second unlock of the display's lock, never runs.
TEST(X11DriverConnection, ServerThatGoesAwayTakesItsDevicesAlong) {
  auto server = std::make_unique<win32_tests::XvfbServer>();
  if (!server->running()) GTEST_SKIP() << server->failure();
  const std::size_t io_errors = win32::detail::io_errors_on_driver_connections();
  win32::testing::reset();
  win32::testing::use_x11_driver(server->display());
  ASSERT_FALSE(listed_devices().empty());
  std::optional<Receiver> receiver;
  receiver.emplace([](HWND window) {
    ASSERT_TRUE(win32_tests::register_keyboard_and_mouse(window, kEngineFlags));
  });
  const std::size_t present = listed_devices().size();

  server.reset();  // the process goes on without its display
  EXPECT_TRUE(eventually([] { return listed_devices().empty(); }));
  EXPECT_TRUE(
      eventually([&] { return receiver->seen(WM_INPUT_DEVICE_CHANGE).size() == 2 * present; }));
  EXPECT_EQ(receiver->seen(WM_INPUT_DEVICE_CHANGE).back().wparam, GIDC_REMOVAL);
  receiver.reset();
  win32::testing::reset();  // the lost connection is left alone, not closed
  EXPECT_EQ(win32::detail::io_errors_on_driver_connections(), io_errors);
}

}  // namespace
