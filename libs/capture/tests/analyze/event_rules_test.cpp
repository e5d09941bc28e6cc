// The per-change rules, seen through the summary of short recordings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scenario.hpp"

namespace capture::scenario {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(ClickRules, EveryClickFallsInExactlyOneClass) {
  check_cases({
      {"while moving",
       {press(A, 1'000'000), click(1'100'000)},
       2'000'000,
       R"({"clicks":{"total":1,"whileMoving":1,"whileMovingAfterReversal":0,"afterRelease":0,
           "withoutMovement":0,"releaseToClick":null},"reversals":{"toClick":null}})"},
      {"while moving after a reversal",
       {press(A, 1'000'000), release(A, 1'100'000), press(D, 1'150'000), click(1'200'000)},
       2'000'000,
       R"({"clicks":{"total":1,"whileMoving":1,"whileMovingAfterReversal":1,"afterRelease":0,
           "withoutMovement":0},
           "reversals":{"count":1,"interval":{"minUs":50000,"medianUs":50000,"maxUs":50000},
                        "toClick":{"minUs":50000,"maxUs":50000}}})"},
      {"after a release",
       {press(A, 1'000'000), release(A, 1'100'000), click(1'130'000)},
       2'000'000,
       R"({"clicks":{"total":1,"whileMoving":0,"afterRelease":1,"withoutMovement":0,
           "releaseToClick":{"minUs":30000,"p5Us":30000,"maxUs":30000}}})"},
      {"without movement",
       {click(1'000'000)},
       2'000'000,
       R"({"clicks":{"total":1,"whileMoving":0,"afterRelease":0,"withoutMovement":1,
           "releaseToClick":null}})"},
      {"after a reversal whose key was released again",
       {press(A, 1'000'000), release(A, 1'100'000), press(D, 1'150'000), release(D, 1'180'000),
        click(1'200'000)},
       2'000'000,
       R"({"clicks":{"total":1,"whileMoving":0,"whileMovingAfterReversal":0,"afterRelease":1,
           "releaseToClick":{"minUs":20000,"maxUs":20000}},
           "reversals":{"toClick":{"minUs":50000,"maxUs":50000}}})"},
      {"two clicks after one reversal feed the reversal-to-click time once",
       {press(A, 1'000'000), release(A, 1'100'000), press(D, 1'150'000), click(1'200'000),
        click(1'900'000)},
       2'000'000,
       R"({"clicks":{"total":2,"whileMoving":2,"whileMovingAfterReversal":1},
           "reversals":{"count":1,"toClick":{"minUs":50000,"medianUs":50000,"maxUs":50000}}})"},
      {"a release 7 s before the click, with nothing in between, is forgotten",
       {press(A, 1'000'000), release(A, 1'100'000), click(8'100'000)},
       9'000'000,
       R"({"clicks":{"total":1,"afterRelease":0,"withoutMovement":1,"releaseToClick":null}})"},
      {"a key released without a press seen is still the last release",
       {release(D, 1'000'000), click(1'010'000)},
       2'000'000,
       R"({"clicks":{"afterRelease":1,"releaseToClick":{"minUs":10000}},
           "controls":[{"control":"D","presses":0,"hold":null}]})"},
  });
}

TEST(ReversalRules, OppositeKeysOnlyAndNoTimeLimit) {
  check_cases({
      {"release A, press D",
       {press(A, 1'000'000), release(A, 1'100'000), press(D, 1'300'000)},
       2'000'000,
       R"({"reversals":{"count":1,"interval":{"minUs":200000,"maxUs":200000},
           "partialReleases":null,"toClick":null},
           "overlaps":[{"control":"AD","count":0},{"control":"WS","count":0}]})"},
      {"release A, press A again, press D: a reversal and an overlap opened by D",
       {press(A, 1'000'000), release(A, 1'100'000), press(A, 1'200'000), press(D, 1'300'000),
        release(D, 1'400'000)},
       2'000'000,
       R"({"reversals":{"count":1,"interval":{"minUs":200000}},
           "overlaps":[{"control":"AD","count":1,"duration":{"minUs":100000,"maxUs":100000},
                        "olderReleasedFirst":0}]})"},
      {"release D, press D is no reversal",
       {press(D, 1'000'000), release(D, 1'100'000), press(D, 1'200'000)},
       2'000'000,
       R"({"reversals":{"count":0,"interval":null}})"},
      {"W and S reverse too",
       {press(W, 1'000'000), release(W, 1'100'000), press(S, 1'101'000)},
       2'000'000,
       R"({"reversals":{"count":1,"interval":{"minUs":1000}}})"},
      {"A then W is no reversal",
       {press(A, 1'000'000), release(A, 1'100'000), press(W, 1'101'000)},
       2'000'000,
       R"({"reversals":{"count":0}})"},
      {"a reversal 4.9 s after the release still counts",
       {press(A, 1'000'000), release(A, 1'100'000), press(D, 6'000'000)},
       7'000'000,
       R"({"reversals":{"count":1,"interval":{"minUs":4900000}}})"},
  });
}

TEST(ReversalRules, PartialReleaseNeedsTheReleasedKeyOffItsRest) {
  check_cases({
      {"released key still at 0.3 when the opposite is pressed",
       {press(A, 1'000'000), frame(1'001'000, {{A, 0.8f}}), release(A, 1'100'000),
        frame(1'101'000, {{A, 0.3f}}), press(D, 1'102'000)},
       2'000'000,
       R"({"reversals":{"count":1,"partialReleases":1}})"},
      {"released key back at rest",
       {press(A, 1'000'000), frame(1'001'000, {{A, 0.8f}}), release(A, 1'100'000),
        frame(1'101'000, {{A, 0.0f}}), press(D, 1'102'000)},
       2'000'000,
       R"({"reversals":{"count":1,"partialReleases":0}})"},
      {"a reversal before the first frame looks up no reading",
       {press(A, 1'000'000), release(A, 1'100'000), press(D, 1'102'000),
        frame(1'200'000, {{A, 0.5f}})},
       2'000'000,
       R"({"reversals":{"count":1,"partialReleases":0}})"},
  });
}

TEST(OverlapRules, EitherReleaseClosesTheOverlap) {
  check_cases({
      {"older key released first",
       {press(A, 1'000'000), press(D, 1'100'000), release(A, 1'200'000)},
       2'000'000,
       R"({"overlaps":[{"control":"AD","count":1,"duration":{"minUs":100000,"maxUs":100000},
                        "olderReleasedFirst":1,"newerDeeperAtStart":null},
                       {"control":"WS","count":0,"duration":null}]})"},
      {"newer key released first",
       {press(A, 1'000'000), press(D, 1'100'000), release(D, 1'250'000), release(A, 1'300'000)},
       2'000'000,
       R"({"overlaps":[{"control":"AD","count":1,"duration":{"minUs":150000,"maxUs":150000},
                        "olderReleasedFirst":0}]})"},
      {"W and S overlap in their own pair",
       {press(S, 1'000'000), press(W, 1'100'000), release(S, 1'200'000)},
       2'000'000,
       R"({"overlaps":[{"control":"AD","count":0},
                       {"control":"WS","count":1,"olderReleasedFirst":1}]})"},
      {"an overlap still open at the end has a count but no duration",
       {press(A, 1'000'000), press(D, 1'100'000)},
       2'000'000,
       R"({"overlaps":[{"control":"AD","count":1,"duration":null}]})"},
  });
}

TEST(OverlapRules, NewerDeeperAtStartIsStrict) {
  const auto overlap_at = [](float older, float newer) {
    return Steps{press(A, 1'000'000), frame(1'099'000, {{A, older}, {D, newer}}),
                 press(D, 1'100'000)};
  };
  check_cases({
      {"newer deeper", overlap_at(0.4f, 0.5f), 2'000'000,
       R"({"overlaps":[{"control":"AD","count":1,"newerDeeperAtStart":1}]})"},
      {"equal readings", overlap_at(0.5f, 0.5f), 2'000'000,
       R"({"overlaps":[{"control":"AD","count":1,"newerDeeperAtStart":0}]})"},
      {"newer shallower", overlap_at(0.6f, 0.5f), 2'000'000,
       R"({"overlaps":[{"control":"AD","count":1,"newerDeeperAtStart":0}]})"},
  });
}

TEST(DepthRules, ActuationAndResetDepthInPercent) {
  check_cases({
      {"0.125 reads 13, 0.05 reads 5",
       {frame(999'000, {{W, 0.125f}}), press(W, 1'000'000), frame(1'099'000, {{W, 0.05f}}),
        release(W, 1'100'000)},
       2'000'000,
       R"({"controls":[{"control":"W","presses":1,
           "actuationDepth":{"minUs":13,"p5Us":13,"medianUs":13,"maxUs":13},
           "resetDepth":{"minUs":5,"maxUs":5},"hold":{"minUs":100000}}]})"},
      {"a press at rest reads 0",
       {frame(999'000, {{W, 0.0f}}), press(W, 1'000'000)},
       2'000'000,
       R"({"controls":[{"control":"W","actuationDepth":{"minUs":0,"maxUs":0},
           "resetDepth":null}]})"},
      {"1.25 reads 125, beyond the last bin",
       {frame(999'000, {{W, 1.25f}}), press(W, 1'000'000)},
       2'000'000,
       R"({"controls":[{"control":"W","actuationDepth":{"minUs":125,"p5Us":125,"maxUs":125}}]})"},
      {"before the first frame nothing is looked up",
       {press(W, 1'000'000), release(W, 1'100'000), frame(1'200'000, {{W, 0.5f}})},
       2'000'000,
       R"({"analog":true,"depthReadingAgeUs":null,
           "controls":[{"control":"W","presses":1,"actuationDepth":null,"resetDepth":null}]})"},
      {"the reading's age at each key change",
       {frame(1'000'000, {{W, 0.5f}}), press(W, 1'002'500), frame(1'003'000, {{W, 0.0f}}),
        release(W, 1'010'000)},
       2'000'000,
       R"({"depthReadingAgeUs":{"minUs":2500,"p5Us":2000,"medianUs":2000,"p95Us":7000,
           "maxUs":7000}})"},
  });
}

TEST(DepthRules, DepthRangeAndReleaseVelocity) {
  check_cases({
      {"pressed to the bottom and back to rest",
       {frame(1'000'000, {{W, 0.0f}}), frame(1'001'000, {{W, 1.0f}}),
        frame(1'011'000, {{W, 0.0f}})},
       2'000'000,
       R"({"controls":[{"control":"W","depth":{"min":0.0,"max":1.0,"reachedRest":true,
           "reachedBottom":true},"releaseVelocity":{"minUs":100,"maxUs":100}},
           {"control":"A","depth":null,"releaseVelocity":null}]})"},
      {"pressed only to 0.6",
       {frame(1'000'000, {{W, 0.6f}})},
       2'000'000,
       R"({"controls":[{"control":"W","depth":{"min":0.6,"max":0.6,"reachedRest":false,
           "reachedBottom":false}}]})"},
      {"a frame updates the keys it does not mention",
       {frame(1'000'000, {{W, 0.9f}, {A, 0.3f}}), frame(1'001'000, {{W, 0.8f}})},
       2'000'000,
       R"({"controls":[{"control":"W","depth":{"min":0.8,"max":0.9},
                        "releaseVelocity":{"minUs":100,"maxUs":100}},
                       {"control":"A","depth":{"min":0.0,"max":0.3,"reachedRest":true},
                        "releaseVelocity":{"minUs":300,"maxUs":300}}]})"},
      {"the first pair of a control counts",
       {frame(1'000'000, {{W, 0.4f}, {W, 0.9f}})},
       2'000'000,
       R"({"controls":[{"control":"W","depth":{"min":0.4,"max":0.4}}]})"},
      {"a NaN reading leaves the range alone, gives no velocity and reads 0 at a press",
       {frame(1'000'000, {{W, 0.5f}}), frame(1'001'000, {{W, kNaN}}), press(W, 1'002'000),
        frame(1'003'000, {{W, 0.2f}})},
       2'000'000,
       R"({"controls":[{"control":"W","depth":{"min":0.2,"max":0.5},
           "releaseVelocity":null,"actuationDepth":{"minUs":0,"maxUs":0}}]})"},
      {"a rise is no release",
       {frame(1'000'000, {{W, 0.2f}}), frame(1'001'000, {{W, 0.7f}})},
       2'000'000,
       R"({"controls":[{"control":"W","releaseVelocity":null}]})"},
  });
}

TEST(DepthRules, DepthBeyondFullTravelCountsAsOverflow) {
  Analyzer analyzer;
  play(analyzer, {frame(999'000, {{W, 1.25f}}), press(W, 1'000'000)});
  const Histogram& actuation = analyzer.all().control_state(W).actuation_depth;
  EXPECT_EQ(actuation.count, 1u);
  EXPECT_EQ(actuation.overflow, 1u);
}

TEST(DepthRules, NaNReadingIsTheLatestReading) {
  Analyzer analyzer;
  play(analyzer, {frame(1'000'000, {{W, 0.5f}}), frame(1'001'000, {{W, kNaN}})});
  const auto& latest = analyzer.all().latest_reading(W);
  ASSERT_TRUE(latest);
  EXPECT_TRUE(std::isnan(latest->value));
  EXPECT_EQ(latest->time, kStart + 1'001'000);
  EXPECT_EQ(analyzer.all().control_state(W).min_depth, 0.5f);
  EXPECT_EQ(analyzer.all().control_state(W).max_depth, 0.5f);
}

}  // namespace
}  // namespace capture::scenario
