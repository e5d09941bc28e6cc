// The managed capture engine: the running engine, or the text its start failed with. Set once in
// setup and never changed, so a failed engine is not retried while the program runs.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "capture/engine.hpp"

namespace app {

struct EngineSlot {
  std::variant<std::unique_ptr<capture::CaptureEngine>, std::string> engine;

  capture::CaptureEngine* running() const {
    const auto* held = std::get_if<std::unique_ptr<capture::CaptureEngine>>(&engine);
    return held != nullptr ? held->get() : nullptr;
  }
  const std::string* start_error() const { return std::get_if<std::string>(&engine); }
};

}  // namespace app
