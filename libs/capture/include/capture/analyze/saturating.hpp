// Saturating arithmetic for the analysis: capture times are unsigned microseconds, and input
// changes and analog frames are timestamped on different threads before they queue for the
// state lock, so a "later" time can be a few microseconds earlier than the one it is measured
// from. Differences stop at 0 and sums at the largest value instead of wrapping around.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>

namespace capture {

inline constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// later - earlier, or 0 when that would be negative.
constexpr std::uint64_t saturating_sub(std::uint64_t later, std::uint64_t earlier) {
  return later > earlier ? later - earlier : 0;
}

// a + b, or the largest value when that would overflow.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kMaxU64 - b ? kMaxU64 : a + b;
}

// The integer part of x: 0 for NaN and for anything not above 0, the largest value from 2^64 on.
template <std::floating_point F>
constexpr std::uint64_t saturating_to_u64(F x) {
  // 2^64 is exact in every binary floating-point type.
  constexpr F kTwoTo64 = static_cast<F>(18446744073709551616.0);
  if (!(x > F(0))) return 0;
  if (x >= kTwoTo64) return kMaxU64;
  return static_cast<std::uint64_t>(x);
}

}  // namespace capture
