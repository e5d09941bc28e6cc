// The raw-input state other parts of the layer reach: devices (for CreateFileW and the product
// string) and input records (released with the messages that carry them). Layer mutex held for
// each call.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "input_driver.hpp"
#include "layer.hpp"

namespace win32::detail {

// A device as its driver reported it, as long as the layer keeps it.
struct Device : DeviceReport {
  bool present = true;  // false once unplugged; open files keep the record
};

// The present device with this path (compared without regard to ASCII case), or null.
std::shared_ptr<const Device> device_by_path(const Lock& lock, std::u16string_view path);

// The record behind an HRAWINPUT is dropped.
void release_input(const Lock& lock, HRAWINPUT input);
// Whether the thread owns the target window of an RIDEV_INPUTSINK registration.
bool owns_input_sink_target(const Lock& lock, const ThreadRecord& thread);
// The records of the thread's queued WM_INPUT messages and of its current one are dropped.
void drop_queued_input(const Lock& lock, ThreadRecord& thread);
// Sets (or, with RIDEV_REMOVE, removes) the entry of entry's usage, without checks.
void replace_registration(const Lock& lock, const RAWINPUTDEVICE& entry);
// Forgets registrations, devices and records (reset).
void clear_raw_input(const Lock& lock);

}  // namespace win32::detail
