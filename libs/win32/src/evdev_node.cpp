#include "evdev_node.hpp"

#include <string_view>

#include "device_paths.hpp"
#include "utf16.hpp"

namespace win32::detail {
namespace {

constexpr std::string_view kInstancePrefix = "evdev&";
constexpr std::string_view kUsbBus = "usb";

std::optional<std::string_view> property(const NodeDescription& node, std::string_view name) {
  auto it = node.properties.find(name);
  if (it == node.properties.end()) return std::nullopt;
  return it->second;
}

bool flag(const NodeDescription& node, std::string_view name) {
  return property(node, name) == "1";
}

std::optional<UsbIds> usb_ids(const NodeDescription& node) {
  if (property(node, "ID_BUS") != kUsbBus) return std::nullopt;
  const auto vendor = property(node, "ID_VENDOR_ID");
  const auto product = property(node, "ID_MODEL_ID");
  if (!vendor || !product) return std::nullopt;
  return usb_ids_from_hex(*vendor, *product);
}

std::optional<std::u16string> product_of(const NodeDescription& node) {
  for (const auto* name : {&node.usb_product, &node.hid_name, &node.input_name}) {
    if (*name && !(*name)->empty()) return to_utf16(**name);
  }
  return std::nullopt;
}

// "event5" from "/dev/input/event5".
std::string_view node_name(std::string_view devnode) {
  const auto slash = devnode.rfind('/');
  return slash == std::string_view::npos ? devnode : devnode.substr(slash + 1);
}

}  // namespace

std::string devnode_of(const NodeDescription& node) {
  return std::string(property(node, "DEVNAME").value_or(""));
}

bool is_keyboard_or_mouse(const NodeDescription& node) {
  return flag(node, "ID_INPUT_KEYBOARD") || flag(node, "ID_INPUT_MOUSE");
}

std::vector<NodeDevice> devices_of_node(const NodeDescription& node) {
  const std::string devnode = devnode_of(node);
  const std::string instance = std::string(kInstancePrefix) + std::string(node_name(devnode));
  const auto ids = usb_ids(node);
  const auto product = product_of(node);
  std::vector<NodeDevice> devices;
  if (flag(node, "ID_INPUT_KEYBOARD")) {
    devices.push_back({RIM_TYPEKEYBOARD, device_path(RIM_TYPEKEYBOARD, ids, instance), product});
  }
  if (flag(node, "ID_INPUT_MOUSE")) {
    devices.push_back({RIM_TYPEMOUSE, device_path(RIM_TYPEMOUSE, ids, instance), product});
  }
  return devices;
}

}  // namespace win32::detail
