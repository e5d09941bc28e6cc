// Engagement windows around Mouse1 presses, and the rule set fed only with what they cover.
#include <gtest/gtest.h>

#include "scenario.hpp"

namespace capture::scenario {
namespace {

TEST(Engagements, WindowsMergeWhenTheyOverlapOrTouch) {
  check_cases({
      {"touching windows form one engagement (the first lead cut at the start)",
       {click(1'000'000), click(6'000'000)},
       20'000'000,
       R"({"engagements":{"count":1,"durationUs":9000000,"leadUs":2000000,"trailUs":3000000}})"},
      {"one microsecond apart they are two",
       {click(1'000'000), click(6'000'001)},
       20'000'000,
       R"({"engagements":{"count":2,"durationUs":9000000}})"},
      {"overlapping windows count their union once",
       {click(10'000'000), click(11'000'000)},
       30'000'000,
       R"({"engagements":{"count":1,"durationUs":6000000}})"},
      {"the lead is cut at the start",
       {click(1'000'000)},
       20'000'000,
       R"({"engagements":{"count":1,"durationUs":4000000}})"},
      {"the last window is cut at the stop",
       {click(10'000'000)},
       11'000'000,
       R"({"engagements":{"count":1,"durationUs":3000000}})"},
      {"no Mouse1 press, no engagement",
       {press(A, 1'000'000), release(A, 1'100'000), press(D, 1'200'000)},
       5'000'000,
       R"({"engagements":{"count":0,"durationUs":0,
           "controls":[{"control":"A","presses":0},{"control":"D","presses":0}],
           "reversals":{"count":0},"clicks":{"total":0}},
           "reversals":{"count":1}})"},
  });
}

TEST(Engagements, WindowEdgesAreIncluded) {
  constexpr std::uint64_t kPress = 10'000'000;
  check_cases({
      {"2,000,000 µs before and 3,000,000 µs after the press are inside",
       {press(W, kPress - 2'000'000), click(kPress), release(W, kPress + 3'000'000)},
       20'000'000,
       R"({"engagements":{"controls":[{"control":"W","presses":1,
           "hold":{"minUs":5000000,"maxUs":5000000}}],"clicks":{"total":1,"whileMoving":1}}})"},
      {"3,000,001 µs after is outside",
       {press(W, kPress - 2'000'000), click(kPress), release(W, kPress + 3'000'001)},
       20'000'000,
       R"({"engagements":{"controls":[{"control":"W","presses":1,"hold":null}]},
           "controls":[{"control":"W","hold":{"minUs":5000001}}]})"},
      {"depths inside a window come from the frames inside it",
       {frame(kPress - 3'000'000, {{W, 0.9f}}), frame(kPress - 1'000'000, {{W, 0.4f}}),
        press(W, kPress - 999'000), click(kPress)},
       20'000'000,
       R"({"engagements":{"controls":[{"control":"W","actuationDepth":{"minUs":40,"maxUs":40},
           "depth":{"min":0.4,"max":0.4},"releaseVelocity":null}]},
           "controls":[{"control":"W","releaseVelocity":{"minUs":0,"maxUs":0},
                       "depth":{"min":0.4,"max":0.9}}]})"},
      // The poller's frame at the press's own instant can come before the press does.
      {"a frame 2,000,000 µs before is inside, a frame at the press's instant coming first",
       {frame(kPress - 2'000'000, {{W, 0.9f}}), frame(kPress, {{W, 0.5f}}), click(kPress)},
       20'000'000,
       R"({"engagements":{"controls":[{"control":"W","depth":{"min":0.5,"max":0.9}}]}})"},
      {"a change 2,000,000 µs before is inside, a frame at the press's instant coming first",
       {press(W, kPress - 2'000'000), frame(kPress, {}), click(kPress)},
       20'000'000,
       R"({"engagements":{"controls":[{"control":"W","presses":1}]}})"},
      {"2,000,001 µs before is outside",
       {press(W, kPress - 2'000'001), click(kPress), release(W, kPress + 1'000'000)},
       20'000'000,
       R"({"engagements":{"controls":[{"control":"W","presses":0,"hold":null}],
           "clicks":{"total":1,"whileMoving":0,"afterRelease":0,"withoutMovement":1}}})"},
  });
}

TEST(Engagements, RunsOfInsideEventsStartAfresh) {
  // Two windows, [8 s, 13 s] and [16 s, 21 s], with A released in the first and D pressed in
  // the second: whether the reversal is seen depends on anything queued between them.
  const Steps without_gap_event = {press(A, 9'000'000), click(10'000'000), release(A, 12'000'000),
                                   press(D, 16'500'000), click(18'000'000)};
  Steps with_gap_event = without_gap_event;
  with_gap_event.insert(with_gap_event.begin() + 3, frame(14'000'000, {{W, 0.0f}}));

  check_cases({
      {"two windows with nothing queued between them form one run", without_gap_event, 30'000'000,
       R"({"engagements":{"count":2,"reversals":{"count":1,"interval":{"minUs":4500000}}}})"},
      {"an event outside the windows ends the run", with_gap_event, 30'000'000,
       R"({"engagements":{"count":2,"reversals":{"count":0}},"reversals":{"count":1}})"},
      {"a reversal whose release lies outside every window",
       {press(A, 6'500'000), release(A, 7'000'000), press(D, 9'000'000), click(10'000'000)},
       30'000'000,
       R"({"reversals":{"count":1},
           "engagements":{"reversals":{"count":0},"clicks":{"whileMoving":1},
                          "controls":[{"control":"A","presses":0},{"control":"D","presses":1}]}})"},
      {"an overlap cut by the end of a run keeps its count and gets no duration",
       {press(A, 9'000'000), press(D, 9'500'000), click(10'000'000), frame(14'000'000, {}),
        release(A, 16'500'000), click(18'000'000)},
       30'000'000,
       R"({"engagements":{"overlaps":[{"control":"AD","count":1,"duration":null,
                                       "olderReleasedFirst":0}]},
           "overlaps":[{"control":"AD","count":1,"duration":{"minUs":7000000},
                        "olderReleasedFirst":1}]})"},
  });
}

TEST(Engagements, ReadingsCarryOverBetweenRuns) {
  // Windows [8 s, 13 s] and [13.01 s, 18.01 s]; the frame at 13.005 s lies between them and is
  // never replayed, so the second run measures its first fall against the first run's last frame.
  check_cases({
      {"release velocity across two runs",
       {click(10'000'000), frame(12'990'000, {{W, 1.0f}}), frame(13'000'000, {{W, 1.0f}}),
        frame(13'005'000, {{W, 0.9f}}), frame(13'010'000, {{W, 0.0f}}), click(15'010'000)},
       30'000'000,
       R"({"controls":[{"control":"W","releaseVelocity":{"minUs":20,"maxUs":180}}],
           "engagements":{"count":2,"controls":[{"control":"W",
               "releaseVelocity":{"minUs":100,"maxUs":100},
               "depth":{"min":0.0,"max":1.0}}]}})"},
  });
}

TEST(Engagements, EventsAreReplayedOnlyOnceTheLeadHasPassed) {
  Analyzer analyzer;
  play(analyzer, {click(10'000'000)});
  const EventAnalyzer& events = analyzer.engagement().events;
  EXPECT_EQ(events.clicks_total, 0u);

  const std::pair<Control, float> rest[] = {{W, 0.0f}};
  analyzer.on_analog_frame(kStart + 12'000'000, rest);
  EXPECT_EQ(events.clicks_total, 0u) << "2,000,000 µs after the click: a press may still come";
  analyzer.on_analog_frame(kStart + 12'000'001, rest);
  EXPECT_EQ(events.clicks_total, 1u) << "2,000,001 µs after the click";
}

// The queue grows inside the receiver's handling of an input, with the engine's state locked:
// what the lead holds at the fastest input rate must fit in the room reserved at the start.
TEST(Engagements, TheLeadOfAnEightKilohertzKeyboardFitsWithoutGrowing) {
  Analyzer analyzer;
  analyzer.begin(kStart);
  const std::size_t room = analyzer.engagement().pending.capacity();
  const std::pair<Control, float> rest[] = {{A, 0.0f}};
  // Three seconds of a frame a millisecond and eight changes (A pressed and released in turn).
  for (std::uint64_t ms = 0; ms < 3'000; ++ms) {
    const std::uint64_t t = kStart + ms * 1'000;
    analyzer.on_analog_frame(t, rest);
    for (std::uint64_t i = 0; i < 8; ++i) analyzer.on_input(t + i * 125, A, i % 2 == 0);
  }
  EXPECT_GT(analyzer.engagement().pending.size(), 17'000u) << "the lead's two seconds wait";
  EXPECT_EQ(analyzer.engagement().pending.capacity(), room);
}

TEST(Engagements, TheSummaryReplaysWhatIsStillQueued) {
  check_cases({
      {"a click just before the stop",
       {press(A, 9'000'000), click(10'000'000), release(A, 10'100'000)},
       10'500'000,
       R"({"engagements":{"count":1,"durationUs":2500000,"clicks":{"total":1,"whileMoving":1},
           "controls":[{"control":"A","presses":1,"hold":{"minUs":1100000}}]}})"},
  });
}

}  // namespace
}  // namespace capture::scenario
