// The evdev driver end to end: nodes whose event streams are pipes (read by the real libevdev
// through the fake ioctl), devices in the raw-input list, WM_INPUT and WM_INPUT_DEVICE_CHANGE
// at a receiver window, hot-plug, resynchronisation and nodes that fail while read.
#include "evdev_driver.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "device_listing.hpp"
#include "driver_selection.hpp"
#include "fake_evdev_node.hpp"
#include "receiver.hpp"
#include "win32/testing.hpp"

namespace {

using win32::detail::NodeChange;
using win32::detail::NodeDescription;
using win32::detail::UniqueFd;
using win32_tests::eventually;
using win32_tests::FakeEvdevNode;
using win32_tests::FakeNodeSpec;
using win32_tests::listed_devices;
using win32_tests::Receiver;
using win32_tests::Seen;

constexpr DWORD kEngineFlags = RIDEV_INPUTSINK | RIDEV_DEVNOTIFY;
constexpr char16_t kKeyboardClass[] = u"{884b96c3-56ef-11d1-bc8c-00a0c91e6545}";

// What the tests' nodes are, shared between the test and the driver's reader thread.
struct FakeSystem {
  std::mutex mutex;
  std::vector<NodeDescription> present;
  std::deque<NodeChange> changes;
  std::map<std::string, FakeEvdevNode*> nodes;  // by syspath
  std::map<std::string, int> refused;           // by syspath: the errno of opening it
  UniqueFd signal{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  // The thread that last read the changes: the driver's reader or a waiter.
  std::thread::id changes_read_by;
  std::string changes_reader_name;
};

class FakeNodeSource final : public win32::detail::NodeSource {
 public:
  explicit FakeNodeSource(std::shared_ptr<FakeSystem> system) : system_(std::move(system)) {}

  std::vector<NodeDescription> present() override {
    std::lock_guard lock(system_->mutex);
    return system_->present;
  }
  int changes_fd() const override { return system_->signal.get(); }
  std::optional<NodeChange> next_change() override {
    std::lock_guard lock(system_->mutex);
    system_->changes_read_by = std::this_thread::get_id();
    std::array<char, 16> name{};
    pthread_getname_np(pthread_self(), name.data(), name.size());
    system_->changes_reader_name = name.data();
    if (system_->changes.empty()) {
      // Under the lock that announcing takes too, so no announcement is lost.
      std::uint64_t count = 0;
      [[maybe_unused]] auto read = ::read(system_->signal.get(), &count, sizeof count);
      return std::nullopt;
    }
    NodeChange change = std::move(system_->changes.front());
    system_->changes.pop_front();
    return change;
  }
  std::expected<UniqueFd, int> open(const NodeDescription& node) override {
    std::lock_guard lock(system_->mutex);
    if (auto refusal = system_->refused.find(node.syspath); refusal != system_->refused.end()) {
      return std::unexpected(refusal->second);
    }
    auto fake = system_->nodes.find(node.syspath);
    if (fake == system_->nodes.end()) return std::unexpected(ENOENT);
    return fake->second->open();
  }

 private:
  std::shared_ptr<FakeSystem> system_;
};

NodeDescription node_description(int number, bool keyboard, bool mouse) {
  NodeDescription node;
  const std::string name = "event" + std::to_string(number);
  node.syspath = "/sys/devices/virtual/input/input" + std::to_string(number) + "/" + name;
  node.properties = {{"DEVNAME", "/dev/input/" + name},
                     {"ID_INPUT", "1"},
                     {"ID_BUS", "usb"},
                     {"ID_VENDOR_ID", "1a2b"},
                     {"ID_MODEL_ID", "3c4d"}};
  if (keyboard) node.properties["ID_INPUT_KEYBOARD"] = "1";
  if (mouse) node.properties["ID_INPUT_MOUSE"] = "1";
  node.usb_product = keyboard ? "Fake Board" : "Fake Mouse";
  return node;
}

FakeNodeSpec keyboard_spec() {
  return {"Fake Board Keyboard", {KEY_W, KEY_A, KEY_S, KEY_D, KEY_RIGHTCTRL}, false};
}
FakeNodeSpec mouse_spec() {
  return {"Fake Mouse", {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}, true};
}

class EvdevDriver : public ::testing::Test {
 protected:
  void SetUp() override { win32::testing::reset(); }
  void TearDown() override {
    receiver_.reset();
    win32::testing::reset();  // stops the driver while the fake nodes still exist
  }

  // A node present before the driver starts.
  FakeEvdevNode& present(int number, FakeNodeSpec spec, bool keyboard, bool mouse) {
    FakeEvdevNode& node = add_node(std::move(spec));
    NodeDescription description = node_description(number, keyboard, mouse);
    std::lock_guard lock(system_->mutex);
    system_->nodes[description.syspath] = &node;
    system_->present.push_back(std::move(description));
    return node;
  }

  void refuse(int number, int error) {
    std::lock_guard lock(system_->mutex);
    system_->refused[node_description(number, true, false).syspath] = error;
  }

  FakeEvdevNode& plug(int number, FakeNodeSpec spec, bool keyboard, bool mouse) {
    FakeEvdevNode& node = add_node(std::move(spec));
    NodeDescription description = node_description(number, keyboard, mouse);
    announce([&] {
      system_->nodes[description.syspath] = &node;
      system_->changes.push_back({NodeChange::Kind::added, description});
    });
    return node;
  }

  void unplug(int number) {
    announce([&] {
      NodeChange removal{NodeChange::Kind::removed, {}};
      removal.node.syspath = node_description(number, true, false).syspath;
      system_->changes.push_back(removal);
    });
  }

  // The watch overflows: the node `gone` left and `came` arrived unannounced, and the source
  // only says that it missed changes.
  FakeEvdevNode& miss_changes(int gone, int came, FakeNodeSpec spec, bool keyboard, bool mouse) {
    FakeEvdevNode& node = add_node(std::move(spec));
    NodeDescription description = node_description(came, keyboard, mouse);
    announce([&] {
      std::erase_if(system_->present, [&](const NodeDescription& present) {
        return present.syspath == node_description(gone, true, false).syspath;
      });
      system_->nodes[description.syspath] = &node;
      system_->present.push_back(description);
      system_->changes.push_back({NodeChange::Kind::missed, {}});
    });
    return node;
  }

  // The driver, and a receiver registered as the capture engine registers.
  void start(DWORD flags = kEngineFlags) {
    install();
    receiver_.emplace([flags](HWND window) {
      ASSERT_TRUE(win32_tests::register_keyboard_and_mouse(window, flags));
    });
  }

  // Node 1, a keyboard, and a receiver registered with `flags` that has taken its arrival and
  // waits again.
  FakeEvdevNode& start_waiting(DWORD flags = kEngineFlags) {
    FakeEvdevNode& board = present(1, keyboard_spec(), true, false);
    start(flags);
    wait_for(WM_INPUT_DEVICE_CHANGE, 1);
    win32::testing::settle();
    return board;
  }

  // A driver over system_, in place of the one before.
  void install() {
    win32::detail::install_driver(
        std::make_unique<win32::detail::EvdevDriver>(std::make_unique<FakeNodeSource>(system_)));
  }

  // Who read the source's changes since the last call: plugs a node and waits for its arrival.
  std::thread::id reader_of_next_plug(int number, std::size_t arrivals_before) {
    plug(number, keyboard_spec(), true, false);
    wait_for(WM_INPUT_DEVICE_CHANGE, arrivals_before + 1);
    std::lock_guard lock(system_->mutex);
    return system_->changes_read_by;
  }

  std::string reader_name() {
    std::lock_guard lock(system_->mutex);
    return system_->changes_reader_name;
  }

  Receiver& receiver() { return *receiver_; }

  std::vector<Seen> wait_for(UINT message, std::size_t count) {
    EXPECT_TRUE(eventually([&] { return receiver_->seen(message).size() >= count; }))
        << "waited for " << count << " of message " << message << ", got "
        << receiver_->seen(message).size();
    return receiver_->seen(message);
  }

  std::vector<Seen> wait_for_input(std::size_t count) { return wait_for(WM_INPUT, count); }

  HANDLE handle_of(DWORD type, int number) {
    const std::u16string instance = u"#evdev&event" + std::u16string(1, u'0' + number) + u"#";
    for (const auto& device : listed_devices()) {
      if (device.type == type && device.path.find(instance) != std::u16string::npos) {
        return device.handle;
      }
    }
    return nullptr;
  }

  std::shared_ptr<FakeSystem> system_ = std::make_shared<FakeSystem>();

 private:
  FakeEvdevNode& add_node(FakeNodeSpec spec) {
    return *nodes_.emplace_back(std::make_unique<FakeEvdevNode>(std::move(spec)));
  }
  template <class Change>
  void announce(Change change) {
    std::lock_guard lock(system_->mutex);
    change();
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(system_->signal.get(), &one, sizeof one);
  }

  std::vector<std::unique_ptr<FakeEvdevNode>> nodes_;
  std::optional<Receiver> receiver_;
};

TEST_F(EvdevDriver, PresentNodesAreListedWithTheirPathsAndProducts) {
  present(1, keyboard_spec(), true, false);
  present(2, mouse_spec(), false, true);
  start();

  const auto devices = listed_devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].type, RIM_TYPEKEYBOARD);
  EXPECT_EQ(devices[0].path,
            std::u16string(u"\\\\?\\HID#VID_1A2B&PID_3C4D#evdev&event1#") + kKeyboardClass);
  EXPECT_EQ(devices[0].product, u"Fake Board");
  EXPECT_EQ(devices[1].type, RIM_TYPEMOUSE);
  EXPECT_EQ(devices[1].product, u"Fake Mouse");
  // Registering with RIDEV_DEVNOTIFY announces both.
  const auto arrivals = wait_for(WM_INPUT_DEVICE_CHANGE, 2);
  EXPECT_EQ(arrivals[0].wparam, GIDC_ARRIVAL);
  EXPECT_EQ(reinterpret_cast<HANDLE>(arrivals[0].lparam), devices[0].handle);
  EXPECT_EQ(reinterpret_cast<HANDLE>(arrivals[1].lparam), devices[1].handle);
}

TEST_F(EvdevDriver, KeyEventsArriveAsKeyboardRecordsAtTheirKernelTime) {
  FakeEvdevNode& board = present(1, keyboard_spec(), true, false);
  start();
  board.send_all({win32_tests::make_event(EV_KEY, KEY_W, 1, 1234, 567'890),
                  win32_tests::make_event(EV_SYN, SYN_REPORT, 0, 1234, 567'890),
                  win32_tests::make_event(EV_KEY, KEY_W, 2, 1234, 600'000),
                  win32_tests::make_event(EV_KEY, KEY_W, 0, 1234, 700'000),
                  win32_tests::make_event(EV_KEY, KEY_RIGHTCTRL, 1, 1234, 800'000)});

  const auto input = wait_for_input(4);
  ASSERT_EQ(input.size(), 4u);
  const HANDLE keyboard = handle_of(RIM_TYPEKEYBOARD, 1);
  const USHORT flags[] = {0, 0, RI_KEY_BREAK, RI_KEY_E0};
  const USHORT codes[] = {0x11, 0x11, 0x11, 0x1D};
  const LONG times[] = {1'234'567, 1'234'600, 1'234'700, 1'234'800};
  for (std::size_t i = 0; i < input.size(); ++i) {
    EXPECT_EQ(input[i].data_result, 40u);
    EXPECT_EQ(input[i].data.header.dwType, RIM_TYPEKEYBOARD);
    EXPECT_EQ(input[i].data.header.hDevice, keyboard);
    EXPECT_EQ(input[i].data.data.keyboard.MakeCode, codes[i]);
    EXPECT_EQ(input[i].data.data.keyboard.Flags, flags[i]);
    EXPECT_EQ(input[i].time, times[i]);
  }
}

TEST_F(EvdevDriver, LeftButtonArrivesAsAMouseRecordOfTheMouse) {
  FakeEvdevNode& mouse = present(2, mouse_spec(), false, true);
  start();
  mouse.send_all({win32_tests::make_event(EV_KEY, BTN_LEFT, 1),
                  win32_tests::make_event(EV_SYN, SYN_REPORT, 0),
                  win32_tests::make_event(EV_KEY, BTN_LEFT, 0),
                  win32_tests::make_event(EV_SYN, SYN_REPORT, 0)});
  const auto input = wait_for_input(2);
  ASSERT_EQ(input.size(), 2u);
  EXPECT_EQ(input[0].data_result, 48u);
  EXPECT_EQ(input[0].data.header.hDevice, handle_of(RIM_TYPEMOUSE, 2));
  EXPECT_EQ(input[0].data.data.mouse.usButtonFlags, RI_MOUSE_LEFT_BUTTON_DOWN);
  EXPECT_EQ(input[1].data.data.mouse.usButtonFlags, RI_MOUSE_LEFT_BUTTON_UP);
}

TEST_F(EvdevDriver, DroppedEventsAreReplacedByTheNodesState) {
  FakeEvdevNode& board = present(1, keyboard_spec(), true, false);
  start();
  board.send_all(
      {win32_tests::make_event(EV_KEY, KEY_W, 1), win32_tests::make_event(EV_SYN, SYN_REPORT, 0)});
  wait_for_input(1);

  // While events were lost, W went up and A down; what followed the drop is stale.
  board.set_key_down(KEY_A, true);
  board.send_all({win32_tests::make_event(EV_SYN, SYN_DROPPED, 0),
                  win32_tests::make_event(EV_KEY, KEY_S, 1),
                  win32_tests::make_event(EV_SYN, SYN_REPORT, 0)});
  auto input = wait_for_input(3);
  ASSERT_EQ(input.size(), 3u);
  EXPECT_EQ(input[1].data.data.keyboard.MakeCode, 0x11);
  EXPECT_EQ(input[1].data.data.keyboard.Flags, RI_KEY_BREAK);
  EXPECT_EQ(input[2].data.data.keyboard.MakeCode, 0x1E);
  EXPECT_EQ(input[2].data.data.keyboard.Flags, RI_KEY_MAKE);

  // And reading goes on as before.
  board.send(EV_KEY, KEY_A, 0);
  input = wait_for_input(4);
  ASSERT_EQ(input.size(), 4u);
  EXPECT_EQ(input[3].data.data.keyboard.MakeCode, 0x1E);
  EXPECT_EQ(input[3].data.data.keyboard.Flags, RI_KEY_BREAK);
}

TEST_F(EvdevDriver, HotPlugChangesTheListAndNotifies) {
  present(1, keyboard_spec(), true, false);
  start();
  wait_for(WM_INPUT_DEVICE_CHANGE, 1);

  FakeEvdevNode& mouse = plug(2, mouse_spec(), false, true);
  auto changes = wait_for(WM_INPUT_DEVICE_CHANGE, 2);
  const HANDLE mouse_handle = handle_of(RIM_TYPEMOUSE, 2);
  ASSERT_NE(mouse_handle, nullptr);
  EXPECT_EQ(changes[1].wparam, GIDC_ARRIVAL);
  EXPECT_EQ(reinterpret_cast<HANDLE>(changes[1].lparam), mouse_handle);
  mouse.send_all({win32_tests::make_event(EV_KEY, BTN_LEFT, 1),
                  win32_tests::make_event(EV_SYN, SYN_REPORT, 0)});
  EXPECT_EQ(wait_for_input(1)[0].data.header.hDevice, mouse_handle);

  unplug(2);
  changes = wait_for(WM_INPUT_DEVICE_CHANGE, 3);
  EXPECT_EQ(changes[2].wparam, GIDC_REMOVAL);
  EXPECT_EQ(reinterpret_cast<HANDLE>(changes[2].lparam), mouse_handle);
  EXPECT_EQ(listed_devices().size(), 1u);
}

TEST_F(EvdevDriver, ChangesTheSourceMissedAreFoundByListingAgain) {
  present(1, keyboard_spec(), true, false);
  FakeEvdevNode& old_mouse = present(2, mouse_spec(), false, true);
  start();
  wait_for(WM_INPUT_DEVICE_CHANGE, 2);
  const HANDLE keyboard = handle_of(RIM_TYPEKEYBOARD, 1);
  const HANDLE gone = handle_of(RIM_TYPEMOUSE, 2);

  FakeEvdevNode& new_mouse = miss_changes(2, 3, mouse_spec(), false, true);
  const auto changes = wait_for(WM_INPUT_DEVICE_CHANGE, 4);
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[2].wparam, GIDC_REMOVAL);
  EXPECT_EQ(reinterpret_cast<HANDLE>(changes[2].lparam), gone);
  EXPECT_EQ(changes[3].wparam, GIDC_ARRIVAL);
  const HANDLE came = handle_of(RIM_TYPEMOUSE, 3);
  ASSERT_NE(came, nullptr);
  EXPECT_EQ(reinterpret_cast<HANDLE>(changes[3].lparam), came);
  // The node that stayed keeps its device.
  const auto devices = listed_devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].handle, keyboard);

  // The old node is no longer read; the new one is.
  old_mouse.send_all({win32_tests::make_event(EV_KEY, BTN_LEFT, 1),
                      win32_tests::make_event(EV_SYN, SYN_REPORT, 0)});
  new_mouse.send_all({win32_tests::make_event(EV_KEY, BTN_RIGHT, 1),
                      win32_tests::make_event(EV_SYN, SYN_REPORT, 0)});
  const auto input = wait_for_input(1);
  ASSERT_EQ(input.size(), 1u);
  EXPECT_EQ(input[0].data.header.hDevice, came);
  EXPECT_EQ(input[0].data.data.mouse.usButtonFlags, RI_MOUSE_RIGHT_BUTTON_DOWN);
}

struct BadInput {
  const char* name;
  void (*spoil)(FakeEvdevNode&);
};

class EvdevDriverBadInput : public EvdevDriver, public ::testing::WithParamInterface<BadInput> {};

TEST_P(EvdevDriverBadInput, RemovesTheNodeAndKeepsReadingTheOthers) {
  FakeEvdevNode& failing = present(1, keyboard_spec(), true, false);
  FakeEvdevNode& healthy = present(2, keyboard_spec(), true, false);
  start();
  wait_for(WM_INPUT_DEVICE_CHANGE, 2);
  const HANDLE failing_handle = handle_of(RIM_TYPEKEYBOARD, 1);

  GetParam().spoil(failing);
  const auto changes = wait_for(WM_INPUT_DEVICE_CHANGE, 3);
  EXPECT_EQ(changes[2].wparam, GIDC_REMOVAL);
  EXPECT_EQ(reinterpret_cast<HANDLE>(changes[2].lparam), failing_handle);
  ASSERT_EQ(listed_devices().size(), 1u);

  healthy.send(EV_KEY, KEY_D, 1);
  const auto input = wait_for_input(1);
  ASSERT_EQ(input.size(), 1u);
  EXPECT_EQ(input[0].data.header.hDevice, handle_of(RIM_TYPEKEYBOARD, 2));
  EXPECT_EQ(input[0].data.data.keyboard.MakeCode, 0x20);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, EvdevDriverBadInput,
    ::testing::Values(BadInput{"NodeVanishes", [](FakeEvdevNode& node) { node.close_writer(); }},
                      BadInput{
                          "PartOfAnEvent",
                          [](FakeEvdevNode& node) { node.send_bytes(sizeof(input_event) / 2); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EvdevDriver, NodesItMayNotReadAreNotListed) {
  present(1, keyboard_spec(), true, false);
  present(3, keyboard_spec(), true, false);
  refuse(1, EACCES);
  start();
  auto devices = listed_devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_NE(devices[0].path.find(u"evdev&event3"), std::u16string::npos);

  refuse(4, EACCES);
  plug(4, keyboard_spec(), true, false);
  plug(5, keyboard_spec(), true, false);
  wait_for(WM_INPUT_DEVICE_CHANGE, 2);
  devices = listed_devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_NE(devices[1].path.find(u"evdev&event5"), std::u16string::npos);
}

// Who reads the nodes: the receiver in its own message wait, when it owns an input-sink target
// on the real clock; otherwise the driver's reader thread, as before.
struct Reading {
  const char* name;
  DWORD flags;
  bool manual_clock;
  bool by_receiver;
};

class EvdevDriverReading : public EvdevDriver, public ::testing::WithParamInterface<Reading> {};

TEST_P(EvdevDriverReading, IsDoneByTheReceiverOnlyWhenItOwnsAnInputSinkOnTheRealClock) {
  if (GetParam().manual_clock) win32::testing::use_manual_clock();
  FakeEvdevNode& board = start_waiting(GetParam().flags);

  const std::thread::id reader = reader_of_next_plug(2, 1);
  if (GetParam().by_receiver) {
    EXPECT_EQ(reader, receiver().thread_id());
  } else {
    EXPECT_NE(reader, receiver().thread_id());
    EXPECT_EQ(reader_name(), "tovrin-evdev");
  }
  // Input reaches an input-sink target either way.
  board.send_all(
      {win32_tests::make_event(EV_KEY, KEY_W, 1), win32_tests::make_event(EV_SYN, SYN_REPORT, 0)});
  if ((GetParam().flags & RIDEV_INPUTSINK) != 0) {
    EXPECT_EQ(wait_for_input(1)[0].data.data.keyboard.MakeCode, 0x11);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, EvdevDriverReading,
    ::testing::Values(Reading{"InputSink", kEngineFlags, false, true},
                      Reading{"NotificationsOnly", RIDEV_DEVNOTIFY, false, false},
                      Reading{"InputSinkOnTheManualClock", kEngineFlags, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Several frames written at once are read one at a time: none is held back until more input
// comes, whether the receiver reads them in its wait or the driver's reader does (the manual
// clock).
class EvdevDriverFrames : public EvdevDriver, public ::testing::WithParamInterface<bool> {};

TEST_P(EvdevDriverFrames, WrittenTogetherAllArriveWithoutMoreInput) {
  if (GetParam()) win32::testing::use_manual_clock();
  FakeEvdevNode& mouse = present(2, mouse_spec(), false, true);
  start();
  wait_for(WM_INPUT_DEVICE_CHANGE, 1);
  std::vector<input_event> frames;
  for (int i = 0; i < 6; ++i) {
    frames.push_back(win32_tests::make_event(EV_KEY, BTN_LEFT, i % 2 == 0 ? 1 : 0));
    frames.push_back(win32_tests::make_event(EV_SYN, SYN_REPORT, 0));
  }
  mouse.send_all(frames);
  const auto input = wait_for_input(6);
  ASSERT_EQ(input.size(), 6u);
  EXPECT_EQ(input[5].data.data.mouse.usButtonFlags, RI_MOUSE_LEFT_BUTTON_UP);
}

INSTANTIATE_TEST_SUITE_P(Readers, EvdevDriverFrames, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "ByTheDriversReader" : "ByTheReceiver");
});

// The receiver stops owning the input sink while it waits: the driver's reader reads again, and
// a thread that took the registration reads in its own wait.
TEST_F(EvdevDriver, LosingTheInputSinkHandsTheReadingOn) {
  start_waiting();
  ASSERT_EQ(reader_of_next_plug(2, 1), receiver().thread_id());

  // Another part of the process keeps only the notifications for the window.
  for (USHORT usage : {USHORT{0x06}, USHORT{0x02}}) {
    win32::testing::replace_registration({0x01, usage, RIDEV_DEVNOTIFY, receiver().window()});
  }
  EXPECT_NE(reader_of_next_plug(3, 2), receiver().thread_id());
  EXPECT_EQ(reader_name(), "tovrin-evdev");

  Receiver other([](HWND window) {
    ASSERT_TRUE(win32_tests::register_keyboard_and_mouse(window, kEngineFlags));
  });
  win32::testing::settle();
  plug(4, keyboard_spec(), true, false);
  EXPECT_TRUE(eventually([&] { return other.seen(WM_INPUT_DEVICE_CHANGE).size() >= 4; }));
  std::lock_guard lock(system_->mutex);
  EXPECT_EQ(system_->changes_read_by, other.thread_id());
}

// What wakes a thread blocked in GetMessageW wakes one waiting on the nodes too; once its loop
// has ended, the driver's reader reads again.
struct Wake {
  const char* name;
  void (*act)(Receiver&);
  std::size_t user_messages;
  BOOL loop_result;
};

class EvdevDriverWake : public EvdevDriver, public ::testing::WithParamInterface<Wake> {};

TEST_P(EvdevDriverWake, ReachesTheWaitingReceiver) {
  start_waiting();
  ASSERT_EQ(reader_of_next_plug(2, 1), receiver().thread_id());

  std::thread poster([&] { GetParam().act(receiver()); });
  poster.join();
  receiver().stop();
  EXPECT_EQ(receiver().seen(WM_USER).size(), GetParam().user_messages);
  EXPECT_EQ(receiver().loop_result(), GetParam().loop_result);

  plug(3, keyboard_spec(), true, false);
  EXPECT_TRUE(eventually([&] { return reader_name() == "tovrin-evdev"; }));
}

INSTANTIATE_TEST_SUITE_P(
    Wakes, EvdevDriverWake,
    ::testing::Values(Wake{"PostedMessageThenQuit",
                           [](Receiver& receiver) {
                             ASSERT_TRUE(PostMessageW(receiver.window(), WM_USER, 7, 0));
                             EXPECT_TRUE(
                                 eventually([&] { return receiver.seen(WM_USER).size() == 1; }));
                           },
                           1, 0},
                      Wake{"FailedWait",
                           [](Receiver& receiver) {
                             win32::testing::fail_next("GetMessageW", 1, ERROR_INVALID_PARAMETER);
                             EXPECT_TRUE(eventually([&] { return receiver.loop_result() == -1; }));
                           },
                           0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Replacing the driver while the receiver waits on its nodes: the old driver goes only once the
// receiver no longer reads it, and the receiver then reads the new one.
TEST_F(EvdevDriver, ASwapWhileTheReceiverWaitsMovesItToTheNewDriver) {
  FakeEvdevNode& old_board = start_waiting();

  // Input keeps coming to the old node while drivers are swapped back and forth.
  std::atomic<bool> typing{true};
  std::thread typist([&] {
    for (int value = 1; typing; value ^= 1) {
      old_board.send_all({win32_tests::make_event(EV_KEY, KEY_A, value),
                          win32_tests::make_event(EV_SYN, SYN_REPORT, 0)});
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  for (int swap = 0; swap < 20; ++swap) {
    const std::size_t before = receiver().seen(WM_INPUT).size();
    EXPECT_TRUE(eventually([&] { return receiver().seen(WM_INPUT).size() > before; }));
    install();
  }
  typing = false;
  typist.join();

  // Now a driver with a node of its own.
  system_ = std::make_shared<FakeSystem>();
  FakeEvdevNode& new_board = present(5, keyboard_spec(), true, false);
  const std::size_t before = receiver().seen(WM_INPUT_DEVICE_CHANGE).size();
  install();
  const std::size_t changes = wait_for(WM_INPUT_DEVICE_CHANGE, before + 1).size();
  const std::size_t typed = receiver().seen(WM_INPUT).size();
  // Its first arrival brought the receiver back to a wait of its own on the new nodes.
  win32::testing::settle();
  EXPECT_EQ(reader_of_next_plug(6, changes), receiver().thread_id());
  new_board.send(EV_KEY, KEY_D, 1);
  const auto input = wait_for_input(typed + 1);
  EXPECT_EQ(input.back().data.data.keyboard.MakeCode, 0x20);
  EXPECT_EQ(input.back().data.header.hDevice, handle_of(RIM_TYPEKEYBOARD, 5));
}

// A reset while the receiver waits on the nodes takes its windows and the driver from under it;
// the receiver waits on for what wakes it.
TEST_F(EvdevDriver, AResetWhileTheReceiverWaitsLeavesItWaking) {
  start_waiting();

  win32::testing::reset();
  win32::testing::fail_next("GetMessageW", 1, ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(eventually([&] { return receiver().loop_result() == -1; }));
}

class DriverSelection : public ::testing::Test {
 protected:
  std::shared_ptr<FakeSystem> system_ = std::make_shared<FakeSystem>();
  FakeEvdevNode node_{keyboard_spec()};
  // A display that no server serves.
  const std::string unreachable_display_ = ":65535";
};

TEST_F(DriverSelection, EvdevWhenANodeIsReadable) {
  const NodeDescription description = node_description(1, true, false);
  system_->present.push_back(description);
  system_->nodes[description.syspath] = &node_;
  auto driver = win32::detail::select_input_driver(std::make_unique<FakeNodeSource>(system_),
                                                   unreachable_display_);
  EXPECT_EQ(driver->name(), "evdev");
}

// Asked for x11, a readable node is passed over; without a display that leaves none.
TEST_F(DriverSelection, ForcedX11PassesOverAReadableNode) {
  const NodeDescription description = node_description(1, true, false);
  system_->present.push_back(description);
  system_->nodes[description.syspath] = &node_;
  auto driver = win32::detail::select_input_driver(std::make_unique<FakeNodeSource>(system_),
                                                   unreachable_display_, "x11");
  EXPECT_EQ(driver->name(), "none");
}

TEST_F(DriverSelection, NoneWhenNoNodeIsReadableAndNoDisplayIsReachable) {
  const NodeDescription description = node_description(1, true, false);
  system_->present.push_back(description);
  system_->refused[description.syspath] = EACCES;
  auto driver = win32::detail::select_input_driver(std::make_unique<FakeNodeSource>(system_),
                                                   unreachable_display_);
  EXPECT_EQ(driver->name(), "none");
}

}  // namespace
