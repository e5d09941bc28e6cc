// Figures drawn from analog key travel: the depth of a reading in whole percent and the speed at
// which a key comes back up between two readings.
#pragma once

#include <cstdint>
#include <optional>

namespace capture {

// One analog reading of a key: travel from 0.0 (at rest) to 1.0 (fully pressed), and its time.
struct Reading {
  float value = 0.0f;
  std::uint64_t time = 0;

  friend bool operator==(const Reading&, const Reading&) = default;
};

// The reading times 100 in single precision, rounded half away from zero, saturated (NaN and
// negative readings give 0). A reading beyond full travel gives more than 100.
std::uint64_t depth_percent(float reading);

// Full key travels per second by which the reading fell from `previous` to `current`, rounded half
// away from zero and saturated; none unless the reading fell and time moved forward.
std::optional<std::uint64_t> release_velocity(Reading previous, Reading current);

}  // namespace capture
