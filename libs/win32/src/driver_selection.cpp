#include "driver_selection.hpp"

#include "evdev_driver.hpp"
#include "x11_driver.hpp"

namespace win32::detail {

std::unique_ptr<InputDriver> select_input_driver(std::unique_ptr<NodeSource> nodes,
                                                 const std::string& display) {
  auto evdev = std::make_unique<EvdevDriver>(std::move(nodes));
  if (evdev->open_nodes() > 0) return evdev;
  evdev.reset();
  if (auto x11 = connect_x11_driver(display)) return std::move(*x11);
  return make_none_driver();
}

std::unique_ptr<InputDriver> make_system_driver() {
  return select_input_driver(make_udev_node_source(), "");
}

}  // namespace win32::detail
