// When the analysis listens: begin, the gate on time, the ends of a recording.
#include <gtest/gtest.h>

#include "scenario.hpp"

namespace capture::scenario {
namespace {

constexpr std::uint64_t kLimitUs = 2'700'000'000;

TEST(AnalyzerLifecycle, IgnoresEverythingOutsideARecording) {
  Analyzer analyzer;
  const std::pair<Control, float> half[] = {{A, 0.5f}};
  analyzer.on_input(5, A, true);
  analyzer.on_analog_frame(6, half);
  analyzer.stop_at(7);
  EXPECT_FALSE(analyzer.recording());
  EXPECT_EQ(analyzer.all().control_state(A).presses, 0u);
  EXPECT_FALSE(analyzer.analog_seen());
  EXPECT_EQ(analyzer.last(), 0u);
  EXPECT_FALSE(analyzer.last_activity());
}

TEST(AnalyzerLifecycle, IgnoresTimesBeforeTheStart) {
  Analyzer analyzer;
  analyzer.begin(kStart);
  const std::pair<Control, float> half[] = {{A, 0.5f}};
  analyzer.on_input(kStart - 1, A, true);
  analyzer.on_analog_frame(kStart - 1, half);
  EXPECT_EQ(analyzer.all().control_state(A).presses, 0u);
  EXPECT_FALSE(analyzer.analog_seen());
  analyzer.on_input(kStart, A, true);
  EXPECT_EQ(analyzer.all().control_state(A).presses, 1u);
}

TEST(AnalyzerLifecycle, BeginDiscardsThePreviousRecording) {
  Analyzer analyzer;
  play(analyzer, {frame(1'000, {{A, 0.5f}}), press(A, 2'000), release(A, 3'000), press(D, 4'000),
                  click(5'000)});
  analyzer.stop_at(kStart + 9'000'000);

  analyzer.begin(kStart + 20'000'000);
  EXPECT_TRUE(analyzer.recording());
  EXPECT_EQ(analyzer.start(), kStart + 20'000'000);
  EXPECT_EQ(analyzer.last(), kStart + 20'000'000);
  EXPECT_FALSE(analyzer.analog_seen());
  EXPECT_FALSE(analyzer.last_activity());
  EXPECT_EQ(analyzer.segments(), 0u);
  EXPECT_EQ(analyzer.active_us(), 0u);
  EXPECT_EQ(analyzer.all().reversal_count, 0u);
  EXPECT_FALSE(analyzer.all().last_released);
  EXPECT_FALSE(analyzer.all().latest_reading(A));
  EXPECT_EQ(analyzer.all().control_state(A).hold.count, 0u);
  EXPECT_EQ(analyzer.depth_reading_age().count, 0u);
  EXPECT_EQ(analyzer.engagement().count, 0u);
  EXPECT_FALSE(analyzer.engagement().window_end);
  EXPECT_TRUE(analyzer.engagement().pending.empty());
  EXPECT_TRUE(analyzer.engagement().click_times.empty());
}

TEST(AnalyzerLifecycle, TimeLimitStopEndsTheRecordingAtTheLimit) {
  Analyzer analyzer;
  play(analyzer, {press(A, 1'000'000), release(A, 1'100'000)});
  analyzer.stop_at(kStart + kLimitUs);
  EXPECT_FALSE(analyzer.recording());
  // Later calls, a second stop included, change nothing.
  analyzer.on_input(kStart + kLimitUs + 10, D, true);
  analyzer.stop_at(kStart + kLimitUs + 20);
  EXPECT_EQ(analyzer.last(), kStart + kLimitUs);

  const AnalysisSummary s = build_summary(analyzer);
  EXPECT_EQ(s.durationUs, kLimitUs);
  EXPECT_EQ(s.activity.activeDurationUs, 100'000u);
  EXPECT_EQ(s.activity.idleDurationUs, kLimitUs - 100'000);
  EXPECT_EQ(s.controls[1].control, D);
  EXPECT_EQ(s.controls[1].presses, 0u);
}

TEST(AnalyzerLifecycle, StopNeverMovesTheEndBackwards) {
  Analyzer analyzer;
  play(analyzer, {press(A, 5'000'000)});
  analyzer.stop_at(kStart + 1'000'000);
  EXPECT_EQ(build_summary(analyzer).durationUs, 5'000'000u);
}

TEST(AnalyzerLifecycle, FiguresStayAfterTheSummary) {
  Analyzer analyzer;
  play(analyzer, {press(A, 1'000'000), click(1'500'000)});
  analyzer.stop_at(kStart + 2'000'000);
  const AnalysisSummary first = build_summary(analyzer);
  EXPECT_FALSE(analyzer.recording());

  analyzer.on_input(kStart + 3'000'000, Control::Mouse1, true);
  const std::pair<Control, float> half[] = {{A, 0.5f}};
  analyzer.on_analog_frame(kStart + 3'000'000, half);
  EXPECT_EQ(analyzer.all().clicks_total, 1u);
  EXPECT_EQ(build_summary(analyzer), first);
}

}  // namespace
}  // namespace capture::scenario
