// What udev knows of one input event node, and the raw-input devices it gives: a keyboard, a
// mouse, or both (a node of a gaming mouse often reports keys too; Windows lists such a device
// once per collection).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "win32/types.hpp"

namespace win32::detail {

struct NodeDescription {
  std::string syspath;  // identifies the node in udev's changes
  // The node's udev properties: DEVNAME, ID_INPUT_KEYBOARD, ID_INPUT_MOUSE, ID_BUS,
  // ID_VENDOR_ID, ID_MODEL_ID, ...
  std::map<std::string, std::string, std::less<>> properties;
  std::optional<std::string> usb_product;  // the "product" string of the USB device above it
  std::optional<std::string> hid_name;     // HID_NAME of the HID device above it
  std::optional<std::string> input_name;   // the "name" of the input device that owns the node
};

struct NodeDevice {
  DWORD type = RIM_TYPEKEYBOARD;
  std::u16string path;
  std::optional<std::u16string> product;
};

// The node's devices, the keyboard first. Its path carries the USB ids when the node belongs to
// a USB device, and the node's name, which is unique among present nodes. The product string is
// the device's HID product name: the USB product string, else the HID name, else the input
// device's name (which the kernel decorates with " Keyboard", " Mouse" and the like).
std::vector<NodeDevice> devices_of_node(const NodeDescription& node);

// The device node to open ("/dev/input/event5"); empty when udev gave none.
std::string devnode_of(const NodeDescription& node);

// Whether the node is one of a keyboard or a mouse.
bool is_keyboard_or_mouse(const NodeDescription& node);

}  // namespace win32::detail
