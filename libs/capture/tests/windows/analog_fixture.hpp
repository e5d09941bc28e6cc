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

#include "analog_stand_in.hpp"
#include "capture/analog_sdk.hpp"
#include "engine_fixture.hpp"
#include "replay_runner.hpp"

namespace capture::testing {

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
