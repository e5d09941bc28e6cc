// Active and idle time, segments, and the idle reset of the whole-recording rules.
#include <gtest/gtest.h>

#include "scenario.hpp"

namespace capture::scenario {
namespace {

TEST(Activity, GapsSplitActiveFromIdleTime) {
  check_cases({
      {"no input at all, stopped after 8 s",
       {},
       8'000'000,
       R"({"durationUs":8000000,"activity":{"activeDurationUs":0,"idleDurationUs":8000000,
           "segments":0,"idleGapThresholdUs":5000000}})"},
      {"a gap of exactly 5,000,000 µs with nothing held is active",
       {press(A, 1'000'000), release(A, 1'100'000), press(D, 6'100'000), release(D, 6'200'000)},
       6'200'000,
       R"({"activity":{"activeDurationUs":5200000,"idleDurationUs":1000000,"segments":1},
           "reversals":{"count":1}})"},
      {"a gap of 5,000,001 µs is idle, starts a segment and forgets the release",
       {press(A, 1'000'000), release(A, 1'100'000), press(D, 6'100'001), release(D, 6'200'001)},
       6'200'001,
       R"({"activity":{"activeDurationUs":200000,"idleDurationUs":6000001,"segments":2},
           "reversals":{"count":0}})"},
      {"a key held through a 30 s pause keeps the time active and the reversal pending",
       {press(A, 1'000'000), release(A, 1'100'000), press(D, 1'200'000), click(31'200'000)},
       31'200'000,
       R"({"activity":{"activeDurationUs":30200000,"idleDurationUs":1000000,"segments":1},
           "clicks":{"whileMoving":1,"whileMovingAfterReversal":1},
           "reversals":{"toClick":{"minUs":30000000,"medianUs":30000000,"maxUs":30000000}}})"},
      {"Mouse1 held through a long gap keeps it active",
       {press(Control::Mouse1, 1'000'000), release(Control::Mouse1, 9'000'000)},
       9'000'000,
       R"({"activity":{"activeDurationUs":8000000,"segments":1}})"},
      {"the first change 10 s after the start",
       {press(A, 10'000'000), release(A, 10'100'000)},
       12'000'000,
       R"({"activity":{"activeDurationUs":2000000,"idleDurationUs":10000000,"segments":1}})"},
      {"an idle end adds no segment",
       {press(A, 1'000'000), release(A, 1'100'000)},
       7'000'000,
       R"({"activity":{"activeDurationUs":100000,"idleDurationUs":6900000,"segments":1}})"},
      {"analog frames are not activity",
       {press(A, 1'000'000), release(A, 1'100'000), frame(3'000'000, {{A, 0.0f}}),
        frame(6'000'000, {{A, 0.0f}}), press(D, 6'100'001)},
       6'100'001,
       R"({"activity":{"activeDurationUs":100000,"segments":2},"reversals":{"count":0}})"},
  });
}

}  // namespace
}  // namespace capture::scenario
