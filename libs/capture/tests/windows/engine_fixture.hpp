// Runs the real engine and its threads on the platform layer's simulated devices and manual
// clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture/analog_sdk.hpp"
#include "capture/engine.hpp"
#include "tovrin_testing/engine_release.hpp"
#include "tovrin_windows.h"
#include "win32/testing.hpp"

namespace capture::testing {

namespace sim = win32::testing;

inline HANDLE device(std::uintptr_t n) {
  return reinterpret_cast<HANDLE>(n);
}

inline constexpr USHORT kW = 0x11, kA = 0x1E, kS = 0x1F, kD = 0x20;

class EngineFixture : public ::testing::Test {
 protected:
  // The analog library is looked for where none can be, so a real one installed on the machine
  // never changes what the tests see.
  EngineFixture() {
    sim::use_manual_clock();
    set_analog_sdk_locations({"/nonexistent/tovrin-tests/libwooting_analog_sdk.so",
                              "/nonexistent/tovrin-tests/second/libwooting_analog_sdk.so"});
  }
  ~EngineFixture() override {
    stop_engine();
    set_analog_sdk_locations(default_analog_sdk_locations());
  }

  static void plug_keyboard(std::uintptr_t n,
                            std::u16string path = u"\\\\?\\HID#VID_31E3&PID_1322&MI_00#7&1a2b#0",
                            std::optional<std::u16string> product = u"Wooting 60HE") {
    sim::plug({device(n), RIM_TYPEKEYBOARD, std::move(path), std::move(product)});
  }
  static void plug_mouse(std::uintptr_t n) {
    sim::plug({device(n), RIM_TYPEMOUSE, u"\\\\?\\HID#VID_046D&PID_C08B#0", u"G502"});
  }

  // Starts the engine and waits until its threads run.
  CaptureEngine& start(std::optional<std::filesystem::path> sessions = {}) {
    auto engine = start_engine(sessions);
    if (!engine) {
      ADD_FAILURE() << engine.error();
      std::abort();
    }
    sim::await_threads(sessions ? 3 : 2);
    engine_ = std::move(*engine);
    return *engine_;
  }

  // Releases the engine. Its poller and writer nap on the virtual clock, so time moves on
  // until their joins return.
  void stop_engine() { tovrin_testing::release_on_manual_clock(engine_); }

  static void at_us(std::uint64_t t) { sim::advance_to(std::chrono::microseconds(t)); }

  static void key(std::uintptr_t n, USHORT code, bool up = false, USHORT extra = 0,
                  DWORD age_ms = 0) {
    sim::key(device(n), code, static_cast<USHORT>((up ? RI_KEY_BREAK : 0) | extra), age_ms);
    sim::settle();
  }
  static void buttons(std::uintptr_t n, USHORT flags) {
    sim::mouse(device(n), flags);
    sim::settle();
  }

  static nlohmann::json status(CaptureEngine& engine) {
    auto s = status_snapshot(engine);
    if (!s) {
      ADD_FAILURE() << s.error();
      return nullptr;
    }
    return nlohmann::json::parse(to_json_text(*s));
  }
  static nlohmann::json finish(CaptureEngine& engine) {
    auto c = finish_capture(engine);
    if (!c) {
      ADD_FAILURE() << c.error();
      return nullptr;
    }
    return nlohmann::json::parse(to_json_text(*c));
  }

  sim::SimScope scope_;
  std::unique_ptr<CaptureEngine> engine_;
};

}  // namespace capture::testing
