// The binding to the analog keyboard library (the Wooting Analog SDK), a C library that is
// installed separately and loaded at run time.
//
// Only the analog poller thread loads, reads and unloads the SDK and owns the `AnalogSdk`;
// nothing here takes the capture state's lock. The locations are the one piece of shared state:
// any thread may read or set them (tests point them at a stand-in library).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "capture/engine_records.hpp"
#include "capture/records.hpp"

namespace capture {

// The SDK's buffer read fills at most this many (key code, value) pairs.
inline constexpr std::size_t kAnalogBufferLength = 32;

// The two places a load tries, in order: the first by the library's name through the system's
// search, the second by the full path where the SDK installs itself.
struct AnalogSdkLocations {
  std::filesystem::path first;
  std::filesystem::path second;
};
AnalogSdkLocations default_analog_sdk_locations();
AnalogSdkLocations analog_sdk_locations();
void set_analog_sdk_locations(AnalogSdkLocations locations);

// One device-info record of the SDK as the binding keeps it. `name` is valid UTF-8 (invalid
// sequences become U+FFFD) and empty when the SDK gave no name.
struct AnalogDeviceEntry {
  std::string name;
  std::uint64_t device_id = 0;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
};

// The SDK's entry points that outlive the load, with the C calling convention of its exports.
using AnalogUninitialiseFn = std::int32_t (*)();
using AnalogReadFullBufferFn = std::int32_t (*)(std::uint16_t* codes, float* values,
                                                std::int32_t length, std::uint64_t device_id);

// Owns one reference to the loaded library (an HMODULE); released when it goes.
class AnalogLibrary {
 public:
  AnalogLibrary() = default;
  explicit AnalogLibrary(void* module) : module_(module) {}
  AnalogLibrary(AnalogLibrary&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}
  AnalogLibrary& operator=(AnalogLibrary&& other) noexcept;
  AnalogLibrary(const AnalogLibrary&) = delete;
  AnalogLibrary& operator=(const AnalogLibrary&) = delete;
  ~AnalogLibrary() { reset(); }

  void reset();
  void* get() const { return module_; }

 private:
  void* module_ = nullptr;
};

// Stands for an initialised SDK: uninitialises it when it goes. Must be released before the
// library that holds its entry point.
class AnalogInitialisation {
 public:
  AnalogInitialisation() = default;
  explicit AnalogInitialisation(AnalogUninitialiseFn uninitialise) : uninitialise_(uninitialise) {}
  AnalogInitialisation(AnalogInitialisation&& other) noexcept
      : uninitialise_(std::exchange(other.uninitialise_, nullptr)) {}
  AnalogInitialisation& operator=(AnalogInitialisation&& other) noexcept;
  AnalogInitialisation(const AnalogInitialisation&) = delete;
  AnalogInitialisation& operator=(const AnalogInitialisation&) = delete;
  ~AnalogInitialisation() { reset(); }

  void reset();

 private:
  AnalogUninitialiseFn uninitialise_ = nullptr;
};

// A loaded and initialised SDK, in scan-code key-code mode, with exactly one accepted keyboard.
// Releasing it (or `unload_analog_sdk`) uninitialises the SDK, then releases the library.
struct AnalogSdk {
  AnalogSdk() = default;
  AnalogSdk(AnalogSdk&&) = default;
  // Assigning over a loaded SDK would release its library before uninitialising it (members are
  // assigned in declaration order); release the old one first instead.
  AnalogSdk& operator=(AnalogSdk&&) = delete;

  std::string keyboard_name;
  // The distinct devices counted at load: always 1.
  std::uint64_t devices = 0;
  // The only entry's id when the SDK listed exactly one entry, else 0 (the SDK's "any device").
  std::uint64_t device_id = 0;
  // Declared before `initialisation`, so it is released after it.
  AnalogLibrary library;
  AnalogInitialisation initialisation;
  AnalogReadFullBufferFn read_full_buffer_device = nullptr;
  // Filled by each read; kept here so a read allocates nothing.
  std::array<std::uint16_t, kAnalogBufferLength> codes{};
  std::array<float, kAnalogBufferLength> values{};
};

// A failed buffer read: the sentence of the SDK's result code, and the code.
struct AnalogReadError {
  std::string text;
  std::int32_t code = 0;
};

// The pairs of one read; the poller keeps one list from poll to poll.
using AnalogReadings = std::vector<std::pair<Control, float>>;

// The SDK's result code that means the keyboard went away.
inline constexpr std::int32_t kAnalogDeviceDisconnected = -1998;

// Loads the SDK from the two locations and brings up its one keyboard. Any outcome other than
// an `AnalogSdk` leaves nothing loaded or initialised.
std::expected<AnalogSdk, AnalogSdkStatus> load_analog_sdk();
// Clears `readings` and fills it with the W, A, S and D pairs of one buffer read, in buffer
// order; values as read.
std::expected<void, AnalogReadError> read_analog_buffer(AnalogSdk& sdk, AnalogReadings& readings);
// Uninitialises the SDK, then releases the library; a second call does nothing.
void unload_analog_sdk(AnalogSdk& sdk);
std::string analog_sdk_error_message(std::int32_t code);
// The number of different (vendor id, product id, name) triples.
std::size_t count_distinct_analog_devices(const std::vector<AnalogDeviceEntry>& entries);

}  // namespace capture
