// The analog tests' set-up: the loader pointed at the stand-in library (or at nothing), the
// stand-in's answers, and the real engine on the manual clock.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "capture/analog_sdk.hpp"
#include "engine_fixture.hpp"
#include "replay_runner.hpp"
#include "temp_dir.hpp"
#include "tovrin_testing/analog_sdk_stand_in.hpp"

namespace capture {

// Failure messages show a status as the capture status writes it.
inline void PrintTo(const AnalogSdkStatus& status, std::ostream* out) {
  *out << to_json_text(status);
}

}  // namespace capture

namespace capture::testing {

inline const std::filesystem::path kStandInPath = TOVRIN_ANALOG_STAND_IN;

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

  std::filesystem::path missing() const { return dir_.path() / "missing" / "libsdk.so"; }
  std::filesystem::path second() const { return dir_.path() / "libwooting_analog_sdk.so"; }

  // No library at either location.
  void nowhere() { set_analog_sdk_locations({missing(), second()}); }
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

// The engine with its poller loading from the stand-in (by default with no device connected).
class AnalogEngineFixture : public EngineFixture {
 protected:
  AnalogEngineFixture() {
    StandIn::reset();
    StandIn::no_device();
    places_.first_is(kStandInPath);
  }
  ~AnalogEngineFixture() override {
    // The poller must be gone before the locations and the stand-in change under it.
    stop_engine();
    StandIn::reset();
  }

  // A keyboard as the raw-input side sees it, and a mouse, so recordings can begin.
  void plug_devices(std::u16string product = u"Wooting 60HE") {
    plug_keyboard(1, u"\\\\?\\HID#VID_31E3&PID_1310&MI_00#7&1a2b#0", std::move(product));
    plug_mouse(2);
  }

  static nlohmann::json analog_status(CaptureEngine& engine) { return status(engine)["analog"]; }

  SdkPlaces places_;
};

}  // namespace capture::testing
