// The clock behind every time the layer gives out, real or virtual, and the due list of the
// virtual clock: the sleeps, timers and time-outs that win32::testing::advance_to fires.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

#include "layer.hpp"

namespace win32::detail {

inline constexpr std::int64_t kRealCounterFrequency = 10'000'000;
inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr std::int64_t kNanosPerMilli = 1'000'000;

// Read without the layer mutex; written by test control only.
struct ClockState {
  std::atomic<bool> manual{false};
  std::atomic<std::int64_t> virtual_ns{0};
  std::atomic<std::int64_t> frequency{kRealCounterFrequency};
};
ClockState& clock_state();

// Nanoseconds on CLOCK_MONOTONIC, or the virtual time.
std::int64_t now_ns();
// The tick count in milliseconds.
std::uint64_t tick_ms();

// A virtual-clock wait: fires at `due_ns`, ties broken by `sequence` (the order of adding).
using DueKey = std::pair<std::int64_t, std::uint64_t>;
// `fire` runs with the layer mutex held, when the virtual time reaches due_ns; it must not block.
DueKey add_due(const Lock& lock, std::int64_t due_ns, std::function<void()> fire);
void cancel_due(const Lock& lock, const DueKey& key);
// Moves the virtual time to `target_ns`, firing what falls due on the way (see advance_to).
void advance_virtual_time(Lock& lock, const ThreadRecord* caller, std::int64_t target_ns);
// Forgets every pending wait (reset).
void clear_due(const Lock& lock);

}  // namespace win32::detail
