#include "capture/analog_recorder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace capture {
namespace {

using Reading = std::vector<std::pair<Control, float>>;

class AnalogRecorderTest : public ::testing::Test {
 protected:
  AnalogRecorder rec{kSampleCapacity, kAnalogDeadband, kAnalogPollIntervalUs};
  std::uint64_t t = 10'000;

  void SetUp() override { rec.reset(t); }
  void poll(const Reading& r) {
    t += 1'000;
    rec.record_poll(t, r);
  }
  std::vector<float> values_of(Control c) const {
    std::vector<float> out;
    for (std::size_t i = 0; i < rec.samples().size(); ++i)
      if (rec.samples()[i].control == c) out.push_back(rec.samples()[i].value);
    return out;
  }
};

TEST_F(AnalogRecorderTest, DeadbandIsDecidedInSinglePrecision) {
  struct Case {
    float last;
    float next;
    bool stored;
  };
  const Case cases[] = {
      {0.50f, 0.505f, false}, {0.50f, 0.52f, true}, {0.50f, 0.51f, false}, {0.29f, 0.30f, true},
      {0.005f, 0.0f, true},   {0.0f, 0.004f, true}, {0.40f, 0.40f, false}, {0.40f, 0.39f, true},
  };
  for (const Case& c : cases) {
    AnalogRecorder r(kSampleCapacity, kAnalogDeadband, kAnalogPollIntervalUs);
    r.reset(0);
    // Reach `last` from rest in one stored step (or stay at rest for 0.0).
    const Reading first{{Control::W, c.last}};
    r.record_poll(1, first);
    const std::size_t before = r.sample_count();
    const Reading second{{Control::W, c.next}};
    r.record_poll(2, second);
    EXPECT_EQ(r.sample_count() - before, c.stored ? 1u : 0u) << c.last << " -> " << c.next;
  }
}

TEST_F(AnalogRecorderTest, ControlsStartAtRestAndMissingControlsReadZero) {
  poll({{Control::W, 0.0f}, {Control::D, 0.4f}});
  poll({{Control::W, 0.0f}});  // D missing: 0.0, which leaves the stored 0.4
  poll({});
  EXPECT_EQ(values_of(Control::W), std::vector<float>{});
  EXPECT_EQ(values_of(Control::D), (std::vector<float>{0.4f, 0.0f}));
  EXPECT_EQ(rec.diagnostics().unchangedPolls, 1u);
  EXPECT_EQ(rec.diagnostics().polls, 3u);
  EXPECT_EQ(rec.diagnostics().samplesStored, 2u);
}

TEST_F(AnalogRecorderTest, ValuesAreClampedAndTheFirstPairOfAControlWins) {
  poll({{Control::A, 1.3f}, {Control::S, -0.2f}, {Control::A, 0.2f}});
  poll({{Control::S, 0.5f}});
  EXPECT_EQ(values_of(Control::A), (std::vector<float>{1.0f, 0.0f}));
  EXPECT_EQ(values_of(Control::S), (std::vector<float>{0.5f}));
}

TEST_F(AnalogRecorderTest, NanIsStoredWhenLeavingRestAndWrittenAsIs) {
  poll({{Control::W, NAN}});
  ASSERT_EQ(rec.sample_count(), 1u);
  EXPECT_TRUE(std::isnan(rec.samples()[0].value));
}

TEST_F(AnalogRecorderTest, OnePollWithManyChangesOrNoneCountsOnce) {
  poll({{Control::W, 0.5f}, {Control::A, 0.5f}, {Control::S, 0.5f}, {Control::D, 0.5f}});
  poll({{Control::W, 0.5f}, {Control::A, 0.5f}, {Control::S, 0.5f}, {Control::D, 0.5f}});
  EXPECT_EQ(rec.diagnostics().unchangedPolls, 1u);
  EXPECT_EQ(rec.sample_count(), 4u);
  // Samples are numbered and timed per poll, controls in W, A, S, D order.
  EXPECT_EQ(rec.samples()[3], (AnalogSample{1'000, 3, Control::D, 0.5f}));
}

TEST_F(AnalogRecorderTest, PollSpacingAndPollIntervals) {
  poll({});
  auto single = rec.finish();
  EXPECT_EQ(single.diagnostics.pollIntervals, std::nullopt);

  rec.reset(0);
  rec.record_poll(100, {});
  rec.record_poll(1'100, {});
  rec.record_poll(1'050, {});   // earlier than the previous poll: a spacing of 0
  rec.record_poll(31'050, {});  // 30,000 µs: overflow of the 20,001-bin histogram
  const AnalogCapture c = rec.finish();
  ASSERT_TRUE(c.diagnostics.pollIntervals);
  EXPECT_EQ(*c.diagnostics.pollIntervals, (LatencyStats{0, 0, 0, 1'000, 30'000, 30'000, 30'000}));
  // The recorder keeps the filled diagnostics for the status until the next reset.
  EXPECT_EQ(rec.diagnostics().pollIntervals, c.diagnostics.pollIntervals);
}

TEST_F(AnalogRecorderTest, IgnoresPollsBeforeTheStartAndAfterAStop) {
  rec.record_poll(t - 1, Reading{{Control::W, 0.7f}});
  EXPECT_EQ(rec.diagnostics().polls, 0u);
  poll({{Control::W, 0.7f}});
  rec.stop();
  poll({{Control::W, 0.1f}});
  EXPECT_EQ(rec.diagnostics().polls, 1u);
  EXPECT_TRUE(rec.has_session());
  const AnalogCapture c = rec.finish();
  EXPECT_EQ(c.samples.size(), 1u);
  EXPECT_EQ(c.unit, TravelUnit::Normalized);
  EXPECT_FALSE(rec.has_session());
  EXPECT_EQ(rec.sample_count(), 0u);
}

TEST_F(AnalogRecorderTest, ReadErrorsAndDisconnects) {
  poll({{Control::W, 0.6f}});
  rec.record_read_error("first", false);
  rec.record_read_error("device gone", true);
  EXPECT_EQ(rec.diagnostics().readErrors, 2u);
  EXPECT_EQ(rec.diagnostics().deviceDisconnects, 1u);
  EXPECT_EQ(rec.diagnostics().lastError, "device gone");
  // After the disconnect W is compared with rest again, so the same 0.6 is stored again.
  poll({{Control::W, 0.6f}});
  EXPECT_EQ(values_of(Control::W), (std::vector<float>{0.6f, 0.6f}));

  rec.stop();
  rec.record_read_error("while stopped", true);
  EXPECT_EQ(rec.diagnostics().readErrors, 2u);
  EXPECT_EQ(rec.diagnostics().deviceDisconnects, 1u);
  EXPECT_EQ(rec.diagnostics().lastError, "device gone");
}

TEST_F(AnalogRecorderTest, ResetStartsAfreshButKeepsTheRequestedInterval) {
  poll({{Control::W, 0.6f}});
  rec.record_read_error("x", true);
  rec.reset(50'000);
  const AnalogDiagnostics& d = rec.diagnostics();
  EXPECT_EQ(d.polls, 0u);
  EXPECT_EQ(d.readErrors, 0u);
  EXPECT_EQ(d.lastError, std::nullopt);
  EXPECT_EQ(d.requestedIntervalUs, 1'000u);
  EXPECT_EQ(d.deadband, 0.01f);
  EXPECT_EQ(rec.sample_count(), 0u);
  rec.record_poll(50'500, Reading{{Control::W, 0.6f}});
  EXPECT_EQ(rec.samples()[0], (AnalogSample{500, 0, Control::W, 0.6f}));
}

TEST(AnalogRecorderCapacity, TheOldestGivesWayAndIsCounted) {
  AnalogRecorder rec(kSampleCapacity, kAnalogDeadband, kAnalogPollIntervalUs);
  rec.reset(0);
  // Alternate W between rest and full travel so every poll stores one sample.
  const Reading up{{Control::W, 1.0f}};
  const Reading down{{Control::W, 0.0f}};
  for (std::uint64_t i = 0; i <= kSampleCapacity; ++i) rec.record_poll(i, i % 2 == 0 ? up : down);
  EXPECT_EQ(rec.sample_count(), kSampleCapacity);
  EXPECT_EQ(rec.samples()[0].sequence, 1u);
  EXPECT_TRUE(rec.diagnostics().overflow);
  EXPECT_EQ(rec.diagnostics().droppedSamples, 1u);
  EXPECT_EQ(rec.diagnostics().samplesStored, kSampleCapacity + 1);
}

}  // namespace
}  // namespace capture
