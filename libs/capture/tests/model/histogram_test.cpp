#include "capture/histogram.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "capture/records.hpp"

namespace capture {
namespace {

TEST(Histogram, StartsEmptyAndWidthZeroActsAsOne) {
  Histogram h(4, 0);
  EXPECT_EQ(h.width, 1u);
  EXPECT_EQ(h.count, 0u);
  EXPECT_EQ(h.min, UINT64_MAX);
  EXPECT_EQ(h.max, 0u);
  EXPECT_EQ(latency_stats_from_histogram(h), std::nullopt);
  h.record(3);
  h.record(4);  // bins x width: overflow
  EXPECT_EQ(h.bins, (std::vector<std::uint32_t>{0, 0, 0, 1}));
  EXPECT_EQ(h.overflow, 1u);
  EXPECT_EQ(h.count, 2u);
}

TEST(Histogram, QuantilesAreBinEdgesWhileMinAndMaxAreExact) {
  Histogram h(10, 1000);
  h.record(1500);
  EXPECT_EQ(latency_stats_from_histogram(h),
            (LatencyStats{1500, 1000, 1000, 1000, 1000, 1000, 1500}));
}

TEST(Histogram, RanksAmongTheOverflowReportTheMaximum) {
  Histogram h(10, 1);
  for (std::uint64_t v : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) h.record(v);
  for (int i = 0; i < 90; ++i) h.record(10'000 + i);
  // Ranks 5 and 25 lie among the overflowed values.
  const auto s = latency_stats_from_histogram(h);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->minUs, 0u);
  EXPECT_EQ(s->p5Us, 4u);
  EXPECT_EQ(s->p25Us, 10'089u);
  EXPECT_EQ(s->p99Us, 10'089u);
  EXPECT_EQ(s->maxUs, 10'089u);
}

TEST(Histogram, RankIsRoundedUpAndAtLeastOne) {
  Histogram h(100, 1);
  for (std::uint64_t v = 1; v <= 3; ++v) h.record(v);
  // ranks: ceil(3*5/100)=1, ceil(3*25/100)=1, ceil(1.5)=2, ceil(2.85)=3, ceil(2.97)=3
  EXPECT_EQ(latency_stats_from_histogram(h), (LatencyStats{1, 1, 1, 2, 3, 3, 3}));
}

InputEvent input_at(std::uint64_t t) {
  return InputEvent{t, 0, 1, InputEventKind::Input, Control::W, true};
}
InputEvent connection_at(std::uint64_t t) {
  return InputEvent{t, 0, 1, InputEventKind::Connected, std::nullopt, std::nullopt};
}

TEST(TransitionIntervals, Table) {
  struct Case {
    const char* name;
    std::vector<InputEvent> events;
    std::optional<LatencyStats> expected;
  };
  const Case cases[] = {
      {"no events", {}, std::nullopt},
      {"one input event", {input_at(5)}, std::nullopt},
      {"connections only", {connection_at(1), connection_at(9)}, std::nullopt},
      {"two input events",
       {input_at(100), input_at(350)},
       LatencyStats{250, 250, 250, 250, 250, 250, 250}},
      {"10, 20, 30",
       {input_at(0), input_at(10), input_at(30), input_at(60)},
       LatencyStats{10, 10, 10, 20, 30, 30, 30}},
      {"a connection does not split an interval",
       {input_at(0), connection_at(3), input_at(10)},
       LatencyStats{10, 10, 10, 10, 10, 10, 10}},
      {"a regression counts as zero",
       {input_at(50), input_at(40), input_at(60)},
       LatencyStats{0, 0, 0, 0, 20, 20, 20}},
  };
  for (const Case& c : cases) EXPECT_EQ(transition_interval_stats(c.events), c.expected) << c.name;
}

}  // namespace
}  // namespace capture
