// The stand-in for the analog keyboard library: a shared library that exports the SDK's six
// entry points with the SDK's signatures, and the controls below, with which a test decides
// what those entry points answer. Tests and the replay program link it; the loader, opening the
// same file, gets the same library and so the same answers. On Windows tests link a control
// DLL and the loader opens an SDK DLL that forwards its entry points to it, so both still reach
// the same state. Test support only; never installed.
//
// Every control may be called from any thread; the entry points run on the poller's thread.
// After tovrin_analog_stand_in_reset(): version 0, initialise 0 (no devices), no device
// entries, key-code mode accepted (1), an empty buffer, no read failures, no hook, every count 0,
// not initialised.
#pragma once

#include <cstdint>

extern "C" {

// One device-info record the stand-in lists. `name` may be null; it is copied.
struct TovrinStandInDevice {
  std::uint16_t vendor_id;
  std::uint16_t product_id;
  const char* name;
  std::uint64_t device_id;
};

void tovrin_analog_stand_in_reset();
void tovrin_analog_stand_in_set_version(std::int32_t version);
// What wooting_analog_initialise returns: a device count or a negative result code.
void tovrin_analog_stand_in_set_initialise_result(std::int32_t result);
void tovrin_analog_stand_in_set_keycode_mode_result(std::int32_t result);
// The records wooting_analog_get_connected_devices_info fills in (at most its length), in this
// order; it returns their number.
void tovrin_analog_stand_in_set_devices(const TovrinStandInDevice* devices, std::int32_t count);
// Makes wooting_analog_get_connected_devices_info return `result` instead of the number of
// records (the records are still filled in).
void tovrin_analog_stand_in_set_device_list_result(std::int32_t result);
// The pairs every successful read copies (at most its length) and the number it returns
// (`count`, which may exceed the read's length). At most 64 pairs are kept.
void tovrin_analog_stand_in_set_buffer(const std::uint16_t* codes, const float* values,
                                       std::int32_t count);
// The next `count` reads fail with `code`.
void tovrin_analog_stand_in_fail_reads(std::int32_t code, std::int32_t count);
// Called at the start of every entry point, with the entry point's name, on the caller's
// thread; null removes it.
void tovrin_analog_stand_in_set_hook(void (*hook)(const char* entry_point, void* context),
                                     void* context);

// Whether the stand-in is initialised: a successful wooting_analog_initialise that no
// wooting_analog_uninitialise has followed. The other calls answer -2000 (not initialised)
// while it is not.
bool tovrin_analog_stand_in_initialised();
// How often an entry point (by its exported name) was called since the last reset.
std::int64_t tovrin_analog_stand_in_calls(const char* entry_point);
// Arguments of the last calls, for checking what the binding passes.
std::int32_t tovrin_analog_stand_in_last_keycode_mode();
std::int32_t tovrin_analog_stand_in_last_device_list_length();
// Whether every pointer of the last device-info buffer was null when it was passed.
bool tovrin_analog_stand_in_last_device_list_was_clear();
std::int32_t tovrin_analog_stand_in_last_read_length();
std::uint64_t tovrin_analog_stand_in_last_read_device();
}
