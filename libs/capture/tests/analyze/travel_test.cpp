#include "capture/analyze/travel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "capture/analyze/saturating.hpp"

namespace capture {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(DepthPercent, RoundsHalfAwayFromZeroInSinglePrecision) {
  struct Case {
    float reading;
    std::uint64_t percent;
  };
  const Case cases[] = {
      {0.0f, 0},
      {0.125f, 13},
      {0.5f, 50},
      {1.0f, 100},
      {1.25f, 125},
      {0.004f, 0},
      {-0.3f, 0},
      {-0.005f, 0},
      {kNaN, 0},
      {INFINITY, kMaxU64},
      {-INFINITY, 0},
      {1e30f, kMaxU64},
      // 0.005f * 100 is 0.4999999888 in double but rounds to 0.5f in single precision.
      {0.005f, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(depth_percent(c.reading), c.percent) << c.reading;
}

TEST(ReleaseVelocity, FallPerSecondInKeyTravels) {
  struct Case {
    Reading previous;
    Reading current;
    std::optional<std::uint64_t> velocity;
  };
  const Case cases[] = {
      {{1.0f, 0}, {0.0f, 10'000}, 100},  // full travel in 10 ms
      {{0.9f, 5}, {0.8f, 1'005}, 100},   // 0.099999964 in single precision
      {{0.3f, 0}, {0.0f, 1'000}, 300},
      {{0.5f, 0}, {0.0f, 1'000'000}, 1},  // 0.5 rounds away from zero
      {{0.4f, 0}, {0.0f, 1'000'000}, 0},
      {{0.5f, 0}, {0.5f, 1'000}, std::nullopt},      // no fall
      {{0.2f, 0}, {0.5f, 1'000}, std::nullopt},      // a rise
      {{0.5f, 1'000}, {0.0f, 1'000}, std::nullopt},  // no time passed
      {{0.5f, 2'000}, {0.0f, 1'000}, std::nullopt},  // time went back
      {{kNaN, 0}, {0.0f, 1'000}, std::nullopt},
      {{0.5f, 0}, {kNaN, 1'000}, std::nullopt},
      {{INFINITY, 0}, {0.0f, 1}, kMaxU64},
  };
  for (const Case& c : cases)
    EXPECT_EQ(release_velocity(c.previous, c.current), c.velocity)
        << c.previous.value << "@" << c.previous.time << " -> " << c.current.value << "@"
        << c.current.time;
}

TEST(Saturating, TimesAndConversions) {
  EXPECT_EQ(saturating_sub(5, 7), 0u);
  EXPECT_EQ(saturating_sub(7, 5), 2u);
  EXPECT_EQ(saturating_add(kMaxU64 - 1, 2), kMaxU64);
  EXPECT_EQ(saturating_add(1, 2), 3u);
  EXPECT_EQ(saturating_to_u64(18446744073709551616.0), kMaxU64);
  EXPECT_EQ(saturating_to_u64(18446744073709549568.0), 18446744073709549568u);  // below 2^64
  EXPECT_EQ(saturating_to_u64(std::nan("")), 0u);
  EXPECT_EQ(saturating_to_u64(-1.0), 0u);
}

}  // namespace
}  // namespace capture
