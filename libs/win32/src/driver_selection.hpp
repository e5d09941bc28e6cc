// The choice of the process's input driver: "evdev" when at least one keyboard or mouse node of
// `nodes` can be read, otherwise "x11" when `display` (empty: $DISPLAY) is reachable, otherwise
// "none", whose empty device list reports no keyboard and no mouse. A `forced` "evdev" or "x11"
// is taken whatever the nodes and the display offer (x11 without a display gives "none"); the
// process's own driver (`make_system_driver`) is forced by $TOVRIN_INPUT_DRIVER.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "input_driver.hpp"
#include "node_source.hpp"

namespace win32::detail {

std::unique_ptr<InputDriver> select_input_driver(std::unique_ptr<NodeSource> nodes,
                                                 const std::string& display,
                                                 std::string_view forced = {});

}  // namespace win32::detail
