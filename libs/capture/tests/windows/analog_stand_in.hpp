// The analog SDK stand-in as the tests use it: its controls, its files and the loader's places.
// Needs no platform-layer test control, so the binding's tests run on Windows too.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "capture/analog_sdk.hpp"
#include "tovrin_testing/analog_sdk_stand_in.hpp"
#include "tovrin_testing/program_files.hpp"
#include "tovrin_testing/temp_dir.hpp"

namespace capture {

// Failure messages show a status as the capture status writes it.
inline void PrintTo(const AnalogSdkStatus& status, std::ostream* out) {
  *out << to_json_text(status);
}

}  // namespace capture

namespace capture::testing {

using tovrin_testing::read_file;
using tovrin_testing::read_lines;
using tovrin_testing::TempDir;

inline const std::filesystem::path kStandInPath =
    tovrin::testing::program_file(TOVRIN_ANALOG_STAND_IN);

inline constexpr std::uint16_t kWootingVendor = 0x31E3;
inline constexpr std::uint16_t kWooting60HeProduct = 0x1310;
inline constexpr std::uint64_t kWootingDeviceId = 42;

// The stand-in's controls in the form the tests use.
struct StandIn {
  static void reset() { tovrin_analog_stand_in_reset(); }
  static void devices(const std::vector<TovrinStandInDevice>& list) {
    tovrin_analog_stand_in_set_devices(list.data(), static_cast<std::int32_t>(list.size()));
  }
  // An SDK with exactly this keyboard connected.
  static void keyboard(const char* name = "Wooting 60HE", std::uint64_t id = kWootingDeviceId) {
    tovrin_analog_stand_in_set_initialise_result(1);
    devices({{kWootingVendor, kWooting60HeProduct, name, id}});
  }
  static void no_device() {
    tovrin_analog_stand_in_set_initialise_result(0);
    devices({});
  }
  static void buffer(const std::vector<std::pair<std::uint16_t, float>>& pairs) {
    std::vector<std::uint16_t> codes;
    std::vector<float> values;
    for (const auto& [code, value] : pairs) {
      codes.push_back(code);
      values.push_back(value);
    }
    tovrin_analog_stand_in_set_buffer(codes.data(), values.data(),
                                      static_cast<std::int32_t>(pairs.size()));
  }
  static std::int64_t calls(const char* entry_point) {
    return tovrin_analog_stand_in_calls(entry_point);
  }
  static std::int64_t reads() { return calls("wooting_analog_read_full_buffer_device"); }
  static std::int64_t loads() { return calls("wooting_analog_version"); }
};

// Where the loader looks; the folder holds nothing unless a test puts a file there.
class SdkPlaces {
 public:
  SdkPlaces() { nowhere(); }
  ~SdkPlaces() { set_analog_sdk_locations(default_analog_sdk_locations()); }
  SdkPlaces(const SdkPlaces&) = delete;
  SdkPlaces& operator=(const SdkPlaces&) = delete;

#ifdef _WIN32
  std::filesystem::path missing() const {
    return dir_.path() / "missing" / "sdk.dll";
  }
  std::filesystem::path second() const {
    return dir_.path() / "wooting_analog_sdk.dll";
  }
#else
  std::filesystem::path missing() const {
    return dir_.path() / "missing" / "libsdk.so";
  }
  std::filesystem::path second() const {
    return dir_.path() / "libwooting_analog_sdk.so";
  }
#endif

  // No library at either location.
  void nowhere() {
    set_analog_sdk_locations({missing(), second()});
  }
  // The first location names `library`.
  void first_is(const std::filesystem::path& library) {
    set_analog_sdk_locations({library, second()});
  }
  // A file at the second location that is no loadable library.
  void unloadable() {
    nowhere();
    std::ofstream(second()) << "not a library\n";
  }

 private:
  TempDir dir_;
};

}  // namespace capture::testing
