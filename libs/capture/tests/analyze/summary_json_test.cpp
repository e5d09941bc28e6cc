// The summary's two JSON forms, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "capture/analyze/summary.hpp"
#include "scenario.hpp"

namespace capture::scenario {
namespace {

constexpr std::uint64_t kEightSeconds = 8'000'000;

// An analog keyboard polled once a millisecond with every key at rest.
Steps frames_at_rest(std::uint64_t until) {
  Steps steps;
  for (std::uint64_t at = 0; at <= until; at += 1'000)
    steps.push_back(frame(
        at, {{Control::W, 0.0f}, {Control::A, 0.0f}, {Control::S, 0.0f}, {Control::D, 0.0f}}));
  return steps;
}

std::string untouched_controls_text() {
  std::string out = "[";
  for (const char* c : {"A", "D", "S", "W"}) {
    if (out.size() > 1) out += ",";
    out += std::string(R"({"control":")") + c +
           R"(","presses":0,"hold":null,"depth":null,"actuationDepth":null,"resetDepth":null,)"
           R"("releaseVelocity":null})";
  }
  return out + "]";
}

std::string untouched_controls_value() {
  std::string out = "[";
  for (const char* c : {"A", "D", "S", "W"}) {
    if (out.size() > 1) out += ",";
    out += std::string(R"({"actuationDepth":null,"control":")") + c +
           R"(","depth":null,"hold":null,"presses":0,"releaseVelocity":null,"resetDepth":null})";
  }
  return out + "]";
}

// The figures of an empty recording; `analog_zero` is "0" with analog frames, else "null".
std::string empty_summary_text(const std::string& analog_zero, bool analog) {
  const std::string clicks =
      R"({"total":0,"whileMoving":0,"whileMovingAfterReversal":0,"afterRelease":0,)"
      R"("withoutMovement":0,"releaseToClick":null})";
  const std::string reversals =
      R"({"count":0,"interval":null,"partialReleases":)" + analog_zero + R"(,"toClick":null})";
  const std::string overlaps =
      R"([{"control":"AD","count":0,"duration":null,"olderReleasedFirst":0,"newerDeeperAtStart":)" +
      analog_zero +
      R"(},{"control":"WS","count":0,"duration":null,"olderReleasedFirst":0,"newerDeeperAtStart":)" +
      analog_zero + "}]";
  return R"({"durationUs":8000000,"activity":{"activeDurationUs":0,"idleDurationUs":8000000,)"
         R"("segments":0,"idleGapThresholdUs":5000000},"controls":)" +
         untouched_controls_text() + R"(,"clicks":)" + clicks + R"(,"reversals":)" + reversals +
         R"(,"overlaps":)" + overlaps +
         R"(,"engagements":{"count":0,"durationUs":0,"leadUs":2000000,"trailUs":3000000,)"
         R"("controls":)" +
         untouched_controls_text() + R"(,"clicks":)" + clicks + R"(,"reversals":)" + reversals +
         R"(,"overlaps":)" + overlaps + R"(},"analog":)" + (analog ? "true" : "false") +
         R"(,"depthReadingAgeUs":null})";
}

std::string empty_summary_value(const std::string& analog_zero, bool analog) {
  const std::string clicks = R"({"afterRelease":0,"releaseToClick":null,"total":0,"whileMoving":0,)"
                             R"("whileMovingAfterReversal":0,"withoutMovement":0})";
  const std::string reversals =
      R"({"count":0,"interval":null,"partialReleases":)" + analog_zero + R"(,"toClick":null})";
  const std::string overlaps =
      R"([{"control":"AD","count":0,"duration":null,"newerDeeperAtStart":)" + analog_zero +
      R"(,"olderReleasedFirst":0},{"control":"WS","count":0,"duration":null,)"
      R"("newerDeeperAtStart":)" +
      analog_zero + R"(,"olderReleasedFirst":0}])";
  return R"({"activity":{"activeDurationUs":0,"idleDurationUs":8000000,)"
         R"("idleGapThresholdUs":5000000,"segments":0},"analog":)" +
         std::string(analog ? "true" : "false") + R"(,"clicks":)" + clicks + R"(,"controls":)" +
         untouched_controls_value() +
         R"(,"depthReadingAgeUs":null,"durationUs":8000000,)"
         R"("engagements":{"clicks":)" +
         clicks + R"(,"controls":)" + untouched_controls_value() +
         R"(,"count":0,"durationUs":0,"leadUs":2000000,"overlaps":)" + overlaps +
         R"(,"reversals":)" + reversals + R"(,"trailUs":3000000},"overlaps":)" + overlaps +
         R"(,"reversals":)" + reversals + "}";
}

TEST(SummaryJson, EmptyRecordingWithoutAnalog) {
  const AnalysisSummary s = summarize({}, kEightSeconds);
  EXPECT_EQ(to_json_text(s), empty_summary_text("null", false));
  EXPECT_EQ(serialize(s).dump(), empty_summary_value("null", false));
}

TEST(SummaryJson, EmptyRecordingWithAnalogFrames) {
  const AnalysisSummary s = summarize(frames_at_rest(kEightSeconds), kEightSeconds);
  EXPECT_EQ(to_json_text(s), empty_summary_text("0", true));
  EXPECT_EQ(serialize(s).dump(), empty_summary_value("0", true));
}

TEST(SummaryJson, KeyboardNamesAppearOnlyWhenThereAreAny) {
  AnalysisSummary s = summarize({}, kEightSeconds);
  EXPECT_EQ(to_json_text(s).find("keyboardNames"), std::string::npos);
  EXPECT_FALSE(serialize(s).contains("keyboardNames"));

  s.keyboardNames = {"Analog Keyboard", "Ke\"y"};
  EXPECT_EQ(
      to_json_text(s).rfind(
          R"({"durationUs":8000000,"keyboardNames":["Analog Keyboard","Ke\"y"],"activity":)", 0),
      0u);
  const std::string value = serialize(s).dump();
  EXPECT_NE(value.find(R"(,"keyboardNames":["Analog Keyboard","Ke\"y"],"overlaps":)"),
            std::string::npos);
}

TEST(SummaryJson, DepthFloatsShortestInTheAnswerAndWidenedInTheValue) {
  const DepthRange range{0.35f, 1.0f, false, true};
  EXPECT_EQ(to_json_text(range),
            R"({"min":0.35,"max":1.0,"reachedRest":false,"reachedBottom":true})");
  EXPECT_EQ(serialize(range).dump(),
            R"({"max":1.0,"min":0.3499999940395355,"reachedBottom":true,"reachedRest":false})");

  const DepthRange broken{NAN, INFINITY, false, true};
  EXPECT_EQ(to_json_text(broken),
            R"({"min":null,"max":null,"reachedRest":false,"reachedBottom":true})");
  EXPECT_TRUE(serialize(broken)["min"].is_null());
}

TEST(SummaryJson, FiguresOfARecordingInBothForms) {
  const AnalysisSummary s =
      summarize({frame(999'000, {{Control::A, 0.35f}}), press(Control::A, 1'000'000),
                 release(Control::A, 1'100'000), press(Control::D, 1'200'000)},
                2'000'000);
  const std::string a =
      R"({"control":"A","presses":1,)"
      R"("hold":{"minUs":100000,"p5Us":100000,"p25Us":100000,"medianUs":100000,"p95Us":100000,"p99Us":100000,"maxUs":100000},)"
      R"("depth":{"min":0.35,"max":0.35,"reachedRest":false,"reachedBottom":false},)"
      R"("actuationDepth":{"minUs":35,"p5Us":35,"p25Us":35,"medianUs":35,"p95Us":35,"p99Us":35,"maxUs":35},)"
      R"("resetDepth":{"minUs":35,"p5Us":35,"p25Us":35,"medianUs":35,"p95Us":35,"p99Us":35,"maxUs":35},)"
      R"("releaseVelocity":null})";
  EXPECT_NE(to_json_text(s).find(a), std::string::npos) << to_json_text(s);
  const nlohmann::json value = serialize(s)["controls"][0];
  EXPECT_EQ(
      value["depth"].dump(),
      R"({"max":0.3499999940395355,"min":0.3499999940395355,"reachedBottom":false,"reachedRest":false})");
  EXPECT_EQ(value["actuationDepth"]["medianUs"], 35);
}

}  // namespace
}  // namespace capture::scenario
