// Fixed-width histogram of unsigned values and the latency statistics drawn from it.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace capture {

struct InputEvent;

// Seven figures in microseconds (for depth and velocity statistics: percent and travel per
// second). Optional wherever used: absent means nothing was measured.
struct LatencyStats {
  std::uint64_t minUs = 0;
  std::uint64_t p5Us = 0;
  std::uint64_t p25Us = 0;
  std::uint64_t medianUs = 0;
  std::uint64_t p95Us = 0;
  std::uint64_t p99Us = 0;
  std::uint64_t maxUs = 0;

  friend bool operator==(const LatencyStats&, const LatencyStats&) = default;
};

// Bin i counts the values v with i * width <= v < (i + 1) * width; larger values only count in
// `overflow`. The bins are allocated once, at construction; record() never allocates.
struct Histogram {
  std::vector<std::uint32_t> bins;
  std::uint64_t width = 1;
  std::uint64_t overflow = 0;
  std::uint64_t count = 0;
  std::uint64_t min = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t max = 0;

  // A width of 0 becomes 1.
  Histogram(std::size_t bin_count, std::uint64_t bin_width);

  void record(std::uint64_t v) {
    ++count;
    if (v < min) min = v;
    if (v > max) max = v;
    const std::uint64_t i = v / width;
    if (i < bins.size())
      ++bins[i];
    else
      ++overflow;
  }
};

// None for an empty histogram. min and max are exact; the quantiles are the lower edge of the
// bin where the running count reaches the rank, or `max` when the rank lies in the overflow.
std::optional<LatencyStats> latency_stats_from_histogram(const Histogram& h);

// Exact statistics of the gaps between consecutive input events (connection events skipped, a
// gap that would be negative counts as 0); none with fewer than two input events.
std::optional<LatencyStats> transition_interval_stats(std::span<const InputEvent> events);

}  // namespace capture
