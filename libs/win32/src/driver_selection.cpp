#include "driver_selection.hpp"

#include <cstdlib>
#include <string_view>

#include "evdev_driver.hpp"
#include "x11_driver.hpp"

namespace win32::detail {

std::unique_ptr<InputDriver> select_input_driver(std::unique_ptr<NodeSource> nodes,
                                                 const std::string& display,
                                                 std::string_view forced) {
  if (forced == "x11") {
    if (auto x11 = connect_x11_driver(display)) return std::move(*x11);
    return make_none_driver();
  }
  auto evdev = std::make_unique<EvdevDriver>(std::move(nodes));
  if (forced == "evdev" || evdev->open_nodes() > 0) return evdev;
  evdev.reset();
  if (auto x11 = connect_x11_driver(display)) return std::move(*x11);
  return make_none_driver();
}

std::unique_ptr<InputDriver> make_system_driver() {
  // TOVRIN_INPUT_DRIVER names one driver outright, for a machine where the automatic choice is
  // the wrong one (readable input nodes but input that only the X server sees, as under Xvfb).
  const char* forced = std::getenv("TOVRIN_INPUT_DRIVER");
  return select_input_driver(make_udev_node_source(), "", forced == nullptr ? "" : forced);
}

}  // namespace win32::detail
