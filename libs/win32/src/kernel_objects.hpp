// The handle table of the layer's kernel objects: open devices and waitable timers. Layer mutex
// held for each call.
#pragma once

#include <memory>
#include <variant>

#include "layer.hpp"
#include "raw_input_internal.hpp"

namespace win32::detail {

struct DeviceFile {
  std::shared_ptr<const Device> device;
};
struct TimerObject;  // waitable_timer.cpp

using KernelObject = std::variant<DeviceFile, std::shared_ptr<TimerObject>>;

HANDLE add_object(const Lock& lock, KernelObject object);
// Null for a handle that is no open object.
KernelObject* find_object(const Lock& lock, HANDLE handle);
bool close_object(const Lock& lock, HANDLE handle);
void close_all_objects(const Lock& lock);

}  // namespace win32::detail
