#include "capture/event_recorder.hpp"

#include <gtest/gtest.h>

namespace capture {
namespace {

class EventRecorderTest : public ::testing::Test {
 protected:
  EventRecorder rec{kEventCapacity};
  void begin(std::uint64_t now = 1'000) { ASSERT_TRUE(rec.begin("cs2", now).has_value()); }
};

TEST_F(EventRecorderTest, BeginRefusals) {
  struct Case {
    bool running;
    const char* game;
    const char* error;
  };
  const Case cases[] = {
      {false, "CS2", "Unknown game selection."},
      {false, "", "Unknown game selection."},
      {false, "valorant ", "Unknown game selection."},
      {true, "cs2", "Capture is already running."},
      {true, "not a game", "Capture is already running."},
  };
  for (const Case& c : cases) {
    EventRecorder r(16);
    if (c.running) {
      ASSERT_TRUE(r.begin("valorant", 5).has_value());
    }
    const auto result = r.begin(c.game, 10);
    ASSERT_FALSE(result.has_value()) << c.game;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(r.recording(), c.running);
    EXPECT_EQ(r.game(), c.running ? "valorant" : "unknown");
    EXPECT_EQ(r.start(), c.running ? 5u : 0u);
  }
  for (const char* game : {"cs2", "valorant", "unknown"}) {
    EventRecorder r(16);
    EXPECT_TRUE(r.begin(game, 0).has_value()) << game;
  }
}

TEST_F(EventRecorderTest, IgnoresChangesWhileIdleOrBeforeTheStart) {
  EXPECT_FALSE(rec.record_input(2'000, 1, Control::W, true, 0));
  begin(1'000);
  EXPECT_FALSE(rec.record_input(999, 1, Control::W, true, 99));
  EXPECT_EQ(rec.event_count(), 0u);
  EXPECT_EQ(rec.diagnostics(), CaptureDiagnostics{});
  // The ignored press left no key state behind: the same press is stored now.
  EXPECT_TRUE(rec.record_input(1'000, 1, Control::W, true, 0));
  EXPECT_EQ(rec.events()[0].timestampUs, 0u);
}

TEST_F(EventRecorderTest, AutoRepeatStoresOnePressAndKeyStatesArePerDevice) {
  begin();
  EXPECT_TRUE(rec.record_input(1'100, 1, Control::A, true, 0));
  EXPECT_FALSE(rec.record_input(1'200, 1, Control::A, true, 0));
  EXPECT_FALSE(rec.record_input(1'300, 1, Control::A, true, 0));
  EXPECT_TRUE(rec.record_input(1'350, 2, Control::A, true, 0));  // a second keyboard
  EXPECT_TRUE(rec.record_input(1'400, 1, Control::A, false, 0));
  EXPECT_TRUE(rec.record_input(1'500, 3, Control::D, false, 0));  // release without a press
  EXPECT_EQ(rec.diagnostics().repeatsIgnored, 2u);
  ASSERT_EQ(rec.event_count(), 4u);
  const InputEvent& first = rec.events()[0];
  EXPECT_EQ(first, (InputEvent{100, 0, 1, InputEventKind::Input, Control::A, true}));
  EXPECT_EQ(rec.events()[3], (InputEvent{500, 3, 3, InputEventKind::Input, Control::D, false}));
}

TEST_F(EventRecorderTest, QueueAgeAboveFiftyMsIsDelayed) {
  begin();
  rec.record_input(1'001, 1, Control::W, true, 50);
  EXPECT_EQ(rec.diagnostics().delayedEvents, 0u);
  rec.record_input(1'002, 1, Control::W, false, 51);
  EXPECT_EQ(rec.diagnostics().delayedEvents, 1u);
  rec.record_input(1'003, 1, Control::W, true, 7);
  EXPECT_EQ(rec.diagnostics().maxQueueAgeMs, 51u);
  // A repeat is not stored, so its age counts for nothing.
  rec.record_input(1'004, 1, Control::W, true, 900);
  EXPECT_EQ(rec.diagnostics().maxQueueAgeMs, 51u);
}

TEST_F(EventRecorderTest, RegressionsAreCountedAndStoredInArrivalOrder) {
  begin(1'000);
  rec.record_input(1'500, 1, Control::W, true, 0);
  rec.record_input(1'200, 1, Control::S, true, 0);
  rec.record_input(1'200, 1, Control::A, true, 0);  // equal time: no regression
  EXPECT_EQ(rec.diagnostics().timestampRegressions, 1u);
  EXPECT_EQ(rec.events()[1].timestampUs, 200u);
}

TEST(EventRecorderCapacity, TheOldestGivesWayAndIsCounted) {
  EventRecorder rec(kEventCapacity);
  ASSERT_TRUE(rec.begin("unknown", 0).has_value());
  for (std::uint32_t i = 0; i <= kEventCapacity; ++i)
    ASSERT_TRUE(rec.record_input(i, 1, Control::W, i % 2 == 0, 0));
  EXPECT_EQ(rec.event_count(), kEventCapacity);
  EXPECT_EQ(rec.events()[0].sequence, 1u);
  EXPECT_EQ(rec.events().back().sequence, kEventCapacity);
  EXPECT_TRUE(rec.diagnostics().overflow);
  EXPECT_EQ(rec.diagnostics().droppedEvents, 1u);
  auto finished = rec.finish(kEventCapacity);
  ASSERT_TRUE(finished.has_value());
  ASSERT_EQ(finished->events.size(), kEventCapacity);
  // Oldest first across the ring's wrap.
  for (std::size_t i = 0; i < finished->events.size(); ++i)
    ASSERT_EQ(finished->events[i].sequence, i + 1);
}

TEST_F(EventRecorderTest, ConnectionsForgetKeyStatesAndCountOnlyWhileRecording) {
  rec.record_connection(10, 4, true);  // idle: nothing stored or counted
  begin(1'000);
  EXPECT_TRUE(rec.record_input(1'100, 4, Control::W, true, 0));
  rec.record_connection(1'200, 4, false);
  EXPECT_TRUE(rec.record_input(1'250, 5, Control::W, true, 0));
  rec.record_connection(1'300, 4, true);
  // The key still held on the returning device is stored again as a press.
  EXPECT_TRUE(rec.record_input(1'400, 4, Control::W, true, 0));
  EXPECT_EQ(rec.diagnostics().deviceArrivals, 1u);
  EXPECT_EQ(rec.diagnostics().deviceRemovals, 1u);
  ASSERT_EQ(rec.event_count(), 5u);
  EXPECT_EQ(rec.events()[1],
            (InputEvent{200, 1, 4, InputEventKind::Disconnected, std::nullopt, std::nullopt}));
  EXPECT_EQ(rec.events()[3].kind, InputEventKind::Connected);
  // Device 5's state survived device 4's removal.
  EXPECT_FALSE(rec.record_input(1'500, 5, Control::W, true, 0));
}

TEST_F(EventRecorderTest, ARemovalDuringARecordingAnswersWhatTheDeviceHeldDown) {
  const auto held = [](const HeldControls& h) { return std::vector<Control>(h.begin(), h.end()); };
  begin(0);
  rec.record_input(10, 1, Control::D, true, 0);
  rec.record_input(11, 1, Control::Mouse1, true, 0);
  rec.record_input(12, 1, Control::W, true, 0);
  rec.record_input(13, 1, Control::W, false, 0);
  rec.record_input(14, 2, Control::A, true, 0);
  EXPECT_TRUE(rec.record_connection(20, 3, true).empty());
  EXPECT_EQ(held(rec.record_connection(30, 1, false)),
            (std::vector<Control>{Control::D, Control::Mouse1}));
  EXPECT_TRUE(rec.record_connection(31, 1, false).empty()) << "already forgotten";
  rec.stop_at(40);
  EXPECT_TRUE(rec.record_connection(50, 2, false).empty()) << "not recording";
}

TEST_F(EventRecorderTest, ConnectionWhileIdleForgetsStatesForTheNextRecordingToo) {
  begin(0);
  rec.record_input(10, 1, Control::D, true, 0);
  rec.stop_at(20);
  rec.record_connection(30, 1, false);
  EXPECT_EQ(rec.event_count(), 1u);
  EXPECT_EQ(rec.diagnostics().deviceRemovals, 0u);
}

TEST_F(EventRecorderTest, StopThenFinishReportsTheStopTimeAndKeepsEventsUntilCollected) {
  begin(1'000);
  rec.record_input(1'100, 1, Control::W, true, 0);
  rec.stop_at(5'000);
  EXPECT_FALSE(rec.recording());
  EXPECT_TRUE(rec.has_session());
  EXPECT_FALSE(rec.record_input(5'100, 1, Control::S, true, 0));
  EXPECT_EQ(rec.event_count(), 1u);
  rec.stop_at(6'000);  // a second stop changes nothing
  auto finished = rec.finish(9'000);
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->game, "cs2");
  EXPECT_EQ(finished->durationUs, 4'000u);
  EXPECT_EQ(finished->events.size(), 1u);
  EXPECT_EQ(rec.event_count(), 0u);
  EXPECT_FALSE(rec.has_session());
  auto again = rec.finish(9'500);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "No capture is available.");
}

TEST_F(EventRecorderTest, FinishWhileRecordingEndsNowAndKeepsDiagnosticsUntilTheNextBegin) {
  auto none = rec.finish(0);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "No capture is available.");
  begin(1'000);
  rec.record_input(1'100, 1, Control::W, true, 0);
  rec.record_input(1'200, 1, Control::W, true, 0);
  auto finished = rec.finish(3'500);
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->durationUs, 2'500u);
  EXPECT_EQ(finished->diagnostics.repeatsIgnored, 1u);
  EXPECT_EQ(rec.diagnostics().repeatsIgnored, 1u);
  // A fresh recording starts from zero, its sequence too, and key states are gone.
  begin(4'000);
  EXPECT_EQ(rec.diagnostics(), CaptureDiagnostics{});
  EXPECT_TRUE(rec.record_input(4'001, 1, Control::W, true, 0));
  EXPECT_EQ(rec.events()[0].sequence, 0u);
}

TEST_F(EventRecorderTest, BeginAfterAStopDiscardsTheUncollectedRecording) {
  begin(0);
  rec.record_input(10, 1, Control::W, true, 0);
  rec.stop_at(20);
  ASSERT_TRUE(rec.begin("valorant", 100).has_value());
  EXPECT_EQ(rec.event_count(), 0u);
  EXPECT_EQ(rec.game(), "valorant");
  EXPECT_EQ(rec.end(), 100u);
}

TEST_F(EventRecorderTest, ReadErrorsCountOnlyWhileRecording) {
  rec.count_read_error();
  begin();
  rec.count_read_error();
  rec.stop_at(2'000);
  rec.count_read_error();
  EXPECT_EQ(rec.diagnostics().readErrors, 1u);
}

}  // namespace
}  // namespace capture
