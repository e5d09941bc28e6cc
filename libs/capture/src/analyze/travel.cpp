#include "capture/analyze/travel.hpp"

#include <cmath>

#include "capture/analyze/saturating.hpp"

namespace capture {

namespace {

constexpr float kPercent = 100.0f;
constexpr double kMicrosecondsPerSecond = 1'000'000.0;

}  // namespace

std::uint64_t depth_percent(float reading) {
  // Kept in single precision: 0.005f * 100 rounds to 0.5f and so to 1, where double
  // arithmetic would give 0.4999999888 and 0.
  const float scaled = reading * kPercent;
  return saturating_to_u64(std::round(scaled));
}

std::optional<std::uint64_t> release_velocity(Reading previous, Reading current) {
  // NaN on either side fails the comparison, so a NaN reading never yields a velocity.
  if (!(previous.value > current.value) || current.time <= previous.time) return std::nullopt;
  const double fall = static_cast<double>(previous.value - current.value);
  const double seconds = static_cast<double>(current.time - previous.time) / kMicrosecondsPerSecond;
  return saturating_to_u64(std::round(fall / seconds));
}

}  // namespace capture
