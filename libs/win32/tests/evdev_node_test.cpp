// What udev says of an input node as the raw-input devices the node gives.
#include "evdev_node.hpp"

#include <gtest/gtest.h>

namespace {

using win32::detail::devices_of_node;
using win32::detail::NodeDescription;

constexpr char16_t kKeyboardClass[] = u"{884b96c3-56ef-11d1-bc8c-00a0c91e6545}";
constexpr char16_t kMouseClass[] = u"{378de44c-56ef-11d1-bc8c-00a0c91e6545}";

NodeDescription usb_receiver() {
  NodeDescription node;
  node.syspath = "/sys/devices/pci0000:00/usb1/1-2/1-2:1.0/0003:046D:C52B.0001/input/input5/event5";
  node.properties = {{"DEVNAME", "/dev/input/event5"}, {"ID_INPUT", "1"},
                     {"ID_INPUT_KEYBOARD", "1"},       {"ID_BUS", "usb"},
                     {"ID_VENDOR_ID", "046d"},         {"ID_MODEL_ID", "c52b"}};
  node.usb_product = "USB Receiver";
  node.hid_name = "Logitech USB Receiver";
  node.input_name = "Logitech USB Receiver Keyboard";
  return node;
}

TEST(NodeDevices, UsbKeyboardHasItsIdsInThePathAndItsUsbProductName) {
  const auto devices = devices_of_node(usb_receiver());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].type, RIM_TYPEKEYBOARD);
  EXPECT_EQ(devices[0].path,
            std::u16string(u"\\\\?\\HID#VID_046D&PID_C52B#evdev&event5#") + kKeyboardClass);
  // Not the decorated node name "... Keyboard", nor the HID name with the maker before it.
  EXPECT_EQ(devices[0].product, u"USB Receiver");
}

TEST(NodeDevices, NodeThatIsKeyboardAndMouseGivesOneDeviceOfEach) {
  NodeDescription node = usb_receiver();
  node.properties["ID_INPUT_MOUSE"] = "1";
  const auto devices = devices_of_node(node);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].type, RIM_TYPEKEYBOARD);
  EXPECT_EQ(devices[1].type, RIM_TYPEMOUSE);
  EXPECT_EQ(devices[1].path,
            std::u16string(u"\\\\?\\HID#VID_046D&PID_C52B#evdev&event5#") + kMouseClass);
  EXPECT_NE(devices[0].path, devices[1].path);
  EXPECT_EQ(devices[1].product, u"USB Receiver");
}

struct WithoutUsbIds {
  const char* name;
  std::map<std::string, std::string, std::less<>> properties;
  std::optional<std::string> hid_name;
  std::optional<std::string> input_name;
  std::u16string path;
  std::optional<std::u16string> product;
};

class NodeWithoutUsbIds : public ::testing::TestWithParam<WithoutUsbIds> {};

TEST_P(NodeWithoutUsbIds, HasNoIdsInItsPathAndTheBestNameItHas) {
  const WithoutUsbIds& c = GetParam();
  NodeDescription node;
  node.properties = c.properties;
  node.hid_name = c.hid_name;
  node.input_name = c.input_name;
  const auto devices = devices_of_node(node);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].path, c.path + kKeyboardClass);
  EXPECT_EQ(devices[0].product, c.product);
}

INSTANTIATE_TEST_SUITE_P(Nodes, NodeWithoutUsbIds,
                         ::testing::Values(WithoutUsbIds{"Bluetooth",
                                                         {{"DEVNAME", "/dev/input/event9"},
                                                          {"ID_INPUT_KEYBOARD", "1"},
                                                          {"ID_BUS", "bluetooth"},
                                                          {"ID_VENDOR_ID", "046d"},
                                                          {"ID_MODEL_ID", "b35b"}},
                                                         "MX Keys",
                                                         "MX Keys Keyboard",
                                                         u"\\\\?\\HID#evdev&event9#",
                                                         u"MX Keys"},
                                           WithoutUsbIds{"BuiltIn",
                                                         {{"DEVNAME", "/dev/input/event3"},
                                                          {"ID_INPUT_KEYBOARD", "1"}},
                                                         std::nullopt,
                                                         "AT Translated Set 2 keyboard",
                                                         u"\\\\?\\HID#evdev&event3#",
                                                         u"AT Translated Set 2 keyboard"},
                                           WithoutUsbIds{"MalformedIds",
                                                         {{"DEVNAME", "/dev/input/event4"},
                                                          {"ID_INPUT_KEYBOARD", "1"},
                                                          {"ID_BUS", "usb"},
                                                          {"ID_VENDOR_ID", "04g6"},
                                                          {"ID_MODEL_ID", "c52b"}},
                                                         std::nullopt,
                                                         std::nullopt,
                                                         u"\\\\?\\HID#evdev&event4#",
                                                         std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NodeDevices, NodesOfNeitherKindGiveNoDevice) {
  NodeDescription node = usb_receiver();
  node.properties.erase("ID_INPUT_KEYBOARD");
  node.properties["ID_INPUT_KEY"] = "1";  // a power button has keys, but is no keyboard
  EXPECT_TRUE(devices_of_node(node).empty());
  EXPECT_FALSE(win32::detail::is_keyboard_or_mouse(node));
}

}  // namespace
