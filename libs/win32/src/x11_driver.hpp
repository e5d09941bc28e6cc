// The "x11" input driver: XInput 2 raw events of the X server, selected on the root window, so
// that input reaches the layer whatever window has the focus and without access to the input
// nodes. One reader thread ("tovrin-x11") owns the connection after start().
//
// Each enabled slave keyboard and slave pointer attached to a master is a device, with a handle
// of its own, its path made from its XI device id (with the USB ids when the server gives them
// in the "Device Product ID" property) and its XI name as the product string. Hierarchy events
// bring the device list up to date with arrival and removal notifications. A key event gives
// the keyboard record of the kernel code (the X key code minus 8); buttons 1 to 3, 8 and 9 give
// the button flags, presses of buttons 4 to 7 one wheel notch each. When the connection breaks,
// every device leaves the list and the reader ends.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "input_driver.hpp"

namespace win32::detail {

// `display` empty: the one $DISPLAY names. Fails with a sentence when no display is reachable
// there or its server lacks XInput 2.2.
std::expected<std::unique_ptr<InputDriver>, std::string> connect_x11_driver(
    const std::string& display);

// How often Xlib met a broken connection of a driver in this process (its I/O error handler ran
// for it). The drivers watch their sockets so that this stays 0 when a server goes away.
std::size_t io_errors_on_driver_connections();

}  // namespace win32::detail
