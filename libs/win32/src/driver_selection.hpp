// The choice of the process's input driver: "evdev" when at least one keyboard or mouse node of
// `nodes` can be read, otherwise "x11" when `display` (empty: $DISPLAY) is reachable, otherwise
// "none", whose empty device list reports no keyboard and no mouse. The process's own driver
// (`make_system_driver`) is the one $TOVRIN_INPUT_DRIVER names ("evdev" or "x11") when it is set.
#pragma once

#include <memory>
#include <string>

#include "input_driver.hpp"
#include "node_source.hpp"

namespace win32::detail {

std::unique_ptr<InputDriver> select_input_driver(std::unique_ptr<NodeSource> nodes,
                                                 const std::string& display);

}  // namespace win32::detail
