// The stand-in for the analog keyboard library (see tovrin_testing/analog_sdk_stand_in.hpp).
//
// Built with hidden visibility: only the SDK's entry points and the controls are exported, so a
// second copy of this library (the variant without the device list) keeps its own state. On
// Windows this is the control DLL, and the SDK DLLs forward to its entry points
// (analog_sdk_stand_in_windows.cmake).
// Built with TOVRIN_STAND_IN_WITHOUT_DEVICE_LIST it lacks
// wooting_analog_get_connected_devices_info, like an SDK that is missing an expected function.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrin_testing/analog_sdk_stand_in.hpp"

#ifdef _WIN32
#define STAND_IN_EXPORT extern "C" __declspec(dllexport)
#else
#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr std::int32_t kNotInitialised = -2000;
constexpr std::size_t kMaxPairs = 64;
constexpr std::int32_t kKeyboardType = 1;  // the SDK's device type of a keyboard
// The ids of the keyboard named in the environment (a made-up product of the SDK's maker).
constexpr std::uint16_t kStandInVendor = 0x31E3;
constexpr std::uint16_t kStandInProduct = 0x1312;

// The device-info record as the SDK publishes it (its C layout), declared here on its own rather
// than shared with the binding, so that a layout mistake on either side shows in the tests.
struct DeviceInfo {
  std::uint16_t vendor_id;
  std::uint16_t product_id;
  const char* manufacturer_name;
  const char* device_name;
  std::uint64_t device_id;
  std::int32_t device_type;  // a C enum
};

struct Device {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::string> name;
  std::uint64_t device_id = 0;
};

struct State {
  std::int32_t version = 0;
  std::int32_t initialise_result = 0;
  std::int32_t keycode_mode_result = 1;
  std::vector<Device> devices;
  std::optional<std::int32_t> device_list_result;
  std::vector<std::pair<std::uint16_t, float>> buffer;
  std::int32_t buffer_count = 0;
  std::int32_t read_failure_code = 0;
  std::int32_t read_failures_left = 0;
  void (*hook)(const char*, void*) = nullptr;
  void* hook_context = nullptr;
  bool initialised = false;
  std::map<std::string, std::int64_t, std::less<>> calls;
  std::int32_t last_keycode_mode = 0;
  std::int32_t last_device_list_length = 0;
  bool last_device_list_was_clear = false;
  std::int32_t last_read_length = 0;
  std::uint64_t last_read_device = 0;
  // What the last device-list call handed out; valid until the next one.
  std::vector<DeviceInfo> records;
};

std::mutex& mutex() {
  static std::mutex m;
  return m;
}

State& state() {
  static State s;
  return s;
}

// Counts the call and runs the hook (outside the lock: a hook may wait).
void enter(const char* entry_point) {
  void (*hook)(const char*, void*) = nullptr;
  void* context = nullptr;
  {
    std::lock_guard lock(mutex());
    auto& calls = state().calls;
    auto it = calls.find(std::string_view(entry_point));
    if (it == calls.end()) it = calls.emplace(entry_point, 0).first;
    ++it->second;
    hook = state().hook;
    context = state().hook_context;
  }
  if (hook != nullptr) hook(entry_point, context);
}

}  // namespace

// ---- The SDK's entry points -------------------------------------------------------------

STAND_IN_EXPORT std::int32_t wooting_analog_version() {
  enter("wooting_analog_version");
  std::lock_guard lock(mutex());
  return state().version;
}

STAND_IN_EXPORT std::int32_t wooting_analog_initialise() {
  enter("wooting_analog_initialise");
  std::lock_guard lock(mutex());
  state().initialised = state().initialise_result >= 0;
  return state().initialise_result;
}

STAND_IN_EXPORT std::int32_t wooting_analog_uninitialise() {
  enter("wooting_analog_uninitialise");
  std::lock_guard lock(mutex());
  state().initialised = false;
  return 0;
}

STAND_IN_EXPORT std::int32_t wooting_analog_set_keycode_mode(std::int32_t mode) {
  enter("wooting_analog_set_keycode_mode");
  std::lock_guard lock(mutex());
  State& s = state();
  if (!s.initialised) return kNotInitialised;
  s.last_keycode_mode = mode;
  return s.keycode_mode_result;
}

#ifndef TOVRIN_STAND_IN_WITHOUT_DEVICE_LIST
STAND_IN_EXPORT std::int32_t wooting_analog_get_connected_devices_info(DeviceInfo** buffer,
                                                                       std::int32_t length) {
  enter("wooting_analog_get_connected_devices_info");
  std::lock_guard lock(mutex());
  State& s = state();
  if (!s.initialised) return kNotInitialised;
  s.last_device_list_length = length;
  s.last_device_list_was_clear = std::all_of(buffer, buffer + std::max(length, 0),
                                             [](const DeviceInfo* p) { return p == nullptr; });
  s.records.clear();
  for (const Device& d : s.devices) {
    s.records.push_back({d.vendor_id, d.product_id, "Stand-in maker",
                         d.name ? d.name->c_str() : nullptr, d.device_id, kKeyboardType});
  }
  const std::size_t filled =
      std::min(s.records.size(), static_cast<std::size_t>(std::max(length, 0)));
  for (std::size_t i = 0; i < filled; ++i) buffer[i] = &s.records[i];
  return s.device_list_result.value_or(static_cast<std::int32_t>(s.records.size()));
}
#endif

STAND_IN_EXPORT std::int32_t wooting_analog_read_full_buffer_device(std::uint16_t* codes,
                                                                    float* values,
                                                                    std::int32_t length,
                                                                    std::uint64_t device_id) {
  enter("wooting_analog_read_full_buffer_device");
  std::lock_guard lock(mutex());
  State& s = state();
  if (!s.initialised) return kNotInitialised;
  s.last_read_length = length;
  s.last_read_device = device_id;
  if (s.read_failures_left > 0) {
    --s.read_failures_left;
    return s.read_failure_code;
  }
  const std::size_t filled =
      std::min(s.buffer.size(), static_cast<std::size_t>(std::max(length, 0)));
  for (std::size_t i = 0; i < filled; ++i) {
    codes[i] = s.buffer[i].first;
    values[i] = s.buffer[i].second;
  }
  return s.buffer_count;
}

// A program that loads the stand-in by itself (the end-to-end tests put it on the real
// program's library search path) cannot reach the controls: it lists one analog keyboard named
// by $TOVRIN_ANALOG_STAND_IN_KEYBOARD when that is set, whose travel reads as 0.
#ifndef _WIN32
__attribute__((constructor)) static void keyboard_from_environment() {
  const char* name = std::getenv("TOVRIN_ANALOG_STAND_IN_KEYBOARD");
  if (name == nullptr || *name == '\0') return;
  std::lock_guard lock(mutex());
  state().devices.push_back({kStandInVendor, kStandInProduct, std::string(name), 1});
  // The SDK's initialisation answers the number of devices it found.
  state().initialise_result = 1;
}
#endif

// ---- Controls ---------------------------------------------------------------------------

STAND_IN_EXPORT void tovrin_analog_stand_in_reset() {
  std::lock_guard lock(mutex());
  state() = State{};
}

STAND_IN_EXPORT void tovrin_analog_stand_in_set_version(std::int32_t version) {
  std::lock_guard lock(mutex());
  state().version = version;
}

STAND_IN_EXPORT void tovrin_analog_stand_in_set_initialise_result(std::int32_t result) {
  std::lock_guard lock(mutex());
  state().initialise_result = result;
}

STAND_IN_EXPORT void tovrin_analog_stand_in_set_keycode_mode_result(std::int32_t result) {
  std::lock_guard lock(mutex());
  state().keycode_mode_result = result;
}

STAND_IN_EXPORT void tovrin_analog_stand_in_set_devices(const TovrinStandInDevice* devices,
                                                        std::int32_t count) {
  std::lock_guard lock(mutex());
  State& s = state();
  s.devices.clear();
  for (std::int32_t i = 0; i < count; ++i) {
    const TovrinStandInDevice& d = devices[i];
    s.devices.push_back({d.vendor_id, d.product_id,
                         d.name ? std::optional<std::string>(d.name) : std::nullopt, d.device_id});
  }
}

STAND_IN_EXPORT void tovrin_analog_stand_in_set_device_list_result(std::int32_t result) {
  std::lock_guard lock(mutex());
  state().device_list_result = result;
}

STAND_IN_EXPORT void tovrin_analog_stand_in_set_buffer(const std::uint16_t* codes,
                                                       const float* values, std::int32_t count) {
  std::lock_guard lock(mutex());
  State& s = state();
  s.buffer.clear();
  const std::size_t kept = std::min(static_cast<std::size_t>(std::max(count, 0)), kMaxPairs);
  for (std::size_t i = 0; i < kept; ++i) s.buffer.emplace_back(codes[i], values[i]);
  s.buffer_count = count;
}

STAND_IN_EXPORT void tovrin_analog_stand_in_fail_reads(std::int32_t code, std::int32_t count) {
  std::lock_guard lock(mutex());
  state().read_failure_code = code;
  state().read_failures_left = count;
}

STAND_IN_EXPORT void tovrin_analog_stand_in_set_hook(void (*hook)(const char*, void*),
                                                     void* context) {
  std::lock_guard lock(mutex());
  state().hook = hook;
  state().hook_context = context;
}

STAND_IN_EXPORT bool tovrin_analog_stand_in_initialised() {
  std::lock_guard lock(mutex());
  return state().initialised;
}

STAND_IN_EXPORT std::int64_t tovrin_analog_stand_in_calls(const char* entry_point) {
  std::lock_guard lock(mutex());
  const auto it = state().calls.find(std::string_view(entry_point));
  return it == state().calls.end() ? 0 : it->second;
}

STAND_IN_EXPORT std::int32_t tovrin_analog_stand_in_last_keycode_mode() {
  std::lock_guard lock(mutex());
  return state().last_keycode_mode;
}

STAND_IN_EXPORT std::int32_t tovrin_analog_stand_in_last_device_list_length() {
  std::lock_guard lock(mutex());
  return state().last_device_list_length;
}

STAND_IN_EXPORT bool tovrin_analog_stand_in_last_device_list_was_clear() {
  std::lock_guard lock(mutex());
  return state().last_device_list_was_clear;
}

STAND_IN_EXPORT std::int32_t tovrin_analog_stand_in_last_read_length() {
  std::lock_guard lock(mutex());
  return state().last_read_length;
}

STAND_IN_EXPORT std::uint64_t tovrin_analog_stand_in_last_read_device() {
  std::lock_guard lock(mutex());
  return state().last_read_device;
}
