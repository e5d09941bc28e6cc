#include "capture/histogram.hpp"

#include <algorithm>
#include <array>

#include "capture/mul_div.hpp"
#include "capture/records.hpp"

namespace capture {

namespace {

constexpr std::array<std::uint64_t, 5> kQuantiles = {5, 25, 50, 95, 99};

// count * q / 100 rounded up, at least 1; in 128 bits so no count can overflow it.
std::uint64_t quantile_rank(std::uint64_t count, std::uint64_t q) {
  const MulDiv scaled = mul_div(count, q, 100);
  const std::uint64_t rank = scaled.quotient + (scaled.remainder != 0 ? 1 : 0);
  return std::max<std::uint64_t>(rank, 1);
}

}  // namespace

Histogram::Histogram(std::size_t bin_count, std::uint64_t bin_width)
    : bins(bin_count, 0), width(bin_width == 0 ? 1 : bin_width) {}

std::optional<LatencyStats> latency_stats_from_histogram(const Histogram& h) {
  if (h.count == 0) return std::nullopt;
  std::array<std::uint64_t, kQuantiles.size()> figures{};
  for (std::size_t k = 0; k < kQuantiles.size(); ++k) {
    const std::uint64_t rank = quantile_rank(h.count, kQuantiles[k]);
    std::uint64_t figure = h.max;
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < h.bins.size(); ++i) {
      running += h.bins[i];
      if (running >= rank) {
        figure = static_cast<std::uint64_t>(i) * h.width;
        break;
      }
    }
    figures[k] = figure;
  }
  return LatencyStats{h.min, figures[0], figures[1], figures[2], figures[3], figures[4], h.max};
}

std::optional<LatencyStats> transition_interval_stats(std::span<const InputEvent> events) {
  std::vector<std::uint64_t> intervals;
  intervals.reserve(events.size());
  std::optional<std::uint64_t> previous;
  for (const InputEvent& e : events) {
    if (e.kind != InputEventKind::Input) continue;
    if (previous) intervals.push_back(e.timestampUs > *previous ? e.timestampUs - *previous : 0);
    previous = e.timestampUs;
  }
  if (intervals.empty()) return std::nullopt;
  std::sort(intervals.begin(), intervals.end());
  const std::uint64_t n = intervals.size();
  std::array<std::uint64_t, kQuantiles.size()> figures{};
  for (std::size_t k = 0; k < kQuantiles.size(); ++k)
    figures[k] = intervals[quantile_rank(n, kQuantiles[k]) - 1];
  return LatencyStats{intervals.front(), figures[0], figures[1],      figures[2],
                      figures[3],        figures[4], intervals.back()};
}

}  // namespace capture
