// Releasing a capture engine under the platform layer's manual clock.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "capture/engine.hpp"
#include "win32/testing.hpp"

namespace tovrin_testing {

// The poller and the writer nap on the virtual clock, so their joins return only as time moves
// on: the release runs on a thread of its own while the caller advances the clock in steps.
inline void release_on_manual_clock(std::unique_ptr<capture::CaptureEngine>& engine) {
  if (!engine) return;
  std::atomic<bool> done{false};
  std::thread releaser([&] {
    engine.reset();
    done = true;
  });
  while (!done) win32::testing::advance_by(std::chrono::milliseconds(50));
  releaser.join();
}

}  // namespace tovrin_testing
