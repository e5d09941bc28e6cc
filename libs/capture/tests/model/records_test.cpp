#include "capture/records.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace capture {
namespace {

TEST(Control, TextsAndScanCodes) {
  const std::pair<Control, const char*> texts[] = {{Control::W, "W"},
                                                   {Control::A, "A"},
                                                   {Control::S, "S"},
                                                   {Control::D, "D"},
                                                   {Control::Mouse1, "Mouse1"}};
  for (auto [c, t] : texts) {
    EXPECT_EQ(control_text(c), t);
    EXPECT_EQ(control_from_text(t), c);
  }
  EXPECT_EQ(control_from_text("w"), std::nullopt);
  EXPECT_EQ(control_from_scan_code(17), Control::W);
  EXPECT_EQ(control_from_scan_code(30), Control::A);
  EXPECT_EQ(control_from_scan_code(31), Control::S);
  EXPECT_EQ(control_from_scan_code(32), Control::D);
  EXPECT_EQ(control_from_scan_code(0x1C), std::nullopt);
  EXPECT_EQ(control_from_scan_code(0x111), std::nullopt);
}

TEST(RecordText, ConnectionEventWritesNullControlAndPressed) {
  const InputEvent e{1520, 7, 3, InputEventKind::Connected, std::nullopt, std::nullopt};
  EXPECT_EQ(to_json_text(e), R"({"timestampUs":1520,"sequence":7,"deviceId":3,"kind":"connected",)"
                             R"("control":null,"pressed":null,"source":"windows_raw_input"})");
}

TEST(RecordText, InputEventAndSamples) {
  EXPECT_EQ(to_json_text(InputEvent{42, 0, 1, InputEventKind::Input, Control::Mouse1, false}),
            R"({"timestampUs":42,"sequence":0,"deviceId":1,"kind":"input",)"
            R"("control":"Mouse1","pressed":false,"source":"windows_raw_input"})");
  EXPECT_EQ(to_json_text(AnalogSample{1000, 4, Control::D, 0.01f}),
            R"({"timestampUs":1000,"sequence":4,"control":"D","value":0.01})");
  EXPECT_EQ(to_json_text(AnalogSample{0, 0, Control::W, 1.0f}),
            R"({"timestampUs":0,"sequence":0,"control":"W","value":1.0})");
  EXPECT_EQ(to_json_text(AnalogSample{0, 0, Control::W, NAN}),
            R"({"timestampUs":0,"sequence":0,"control":"W","value":null})");
}

TEST(RecordText, DiagnosticsAndAdapter) {
  CaptureDiagnostics d;
  d.readErrors = 1;
  d.timestampRegressions = 2;
  d.overflow = true;
  d.droppedEvents = 3;
  d.repeatsIgnored = 4;
  d.deviceArrivals = 5;
  d.deviceRemovals = 6;
  d.delayedEvents = 7;
  d.maxQueueAgeMs = 8;
  EXPECT_EQ(to_json_text(d),
            R"({"readErrors":1,"timestampRegressions":2,"overflow":true,"droppedEvents":3,)"
            R"("repeatsIgnored":4,"deviceArrivals":5,"deviceRemovals":6,"delayedEvents":7,)"
            R"("maxQueueAgeMs":8})");

  AnalogCapture c;
  c.diagnostics.requestedIntervalUs = 1000;
  c.diagnostics.deadband = 0.01f;
  c.samples.push_back(AnalogSample{5, 0, Control::A, 0.25f});
  EXPECT_EQ(to_json_text(c),
            R"({"unit":"NORMALIZED","samples":[{"timestampUs":5,"sequence":0,"control":"A",)"
            R"("value":0.25}],"diagnostics":{"polls":0,"readErrors":0,"lastError":null,)"
            R"("samplesStored":0,"overflow":false,"droppedSamples":0,"deviceDisconnects":0,)"
            R"("unchangedPolls":0,"requestedIntervalUs":1000,"deadband":0.01,)"
            R"("pollIntervals":null}})");

  c.diagnostics.lastError = "Analog read failed";
  c.diagnostics.pollIntervals = LatencyStats{1, 2, 3, 4, 5, 6, 7};
  EXPECT_NE(to_json_text(c.diagnostics).find(R"("lastError":"Analog read failed")"),
            std::string::npos);
  EXPECT_NE(to_json_text(c.diagnostics)
                .find(R"("pollIntervals":{"minUs":1,"p5Us":2,"p25Us":3,"medianUs":4,)"
                      R"("p95Us":5,"p99Us":6,"maxUs":7}})"),
            std::string::npos);

  EXPECT_EQ(to_json_text(AdapterInfo{"windows_raw_input", AnalogCapability::ActuationOnly, false,
                                     std::nullopt}),
            R"({"id":"windows_raw_input","capability":"ACTUATION_ONLY",)"
            R"("physicalPosition":false,"travelUnit":null})");
  EXPECT_EQ(
      to_json_text(AdapterInfo{"x", AnalogCapability::FullAnalog, true, TravelUnit::Normalized}),
      R"({"id":"x","capability":"FULL_ANALOG","physicalPosition":true,)"
      R"("travelUnit":"NORMALIZED"})");
}

TEST(RecordValue, SortsKeysAndWidensFloats) {
  AnalogDiagnostics d;
  d.requestedIntervalUs = 1000;
  d.deadband = 0.01f;
  EXPECT_EQ(serialize(d).dump(),
            R"({"deadband":0.009999999776482582,"deviceDisconnects":0,"droppedSamples":0,)"
            R"("lastError":null,"overflow":false,"pollIntervals":null,"polls":0,)"
            R"("readErrors":0,"requestedIntervalUs":1000,"samplesStored":0,"unchangedPolls":0})");
  EXPECT_EQ(serialize(CaptureDiagnostics{}).dump(),
            R"({"delayedEvents":0,"deviceArrivals":0,"deviceRemovals":0,"droppedEvents":0,)"
            R"("maxQueueAgeMs":0,"overflow":false,"readErrors":0,"repeatsIgnored":0,)"
            R"("timestampRegressions":0})");
  EXPECT_EQ(serialize(LatencyStats{1, 2, 3, 4, 5, 6, 7}).dump(),
            R"({"maxUs":7,"medianUs":4,"minUs":1,"p25Us":3,"p5Us":2,"p95Us":5,"p99Us":6})");
  EXPECT_EQ(serialize(Control::Mouse1).dump(), R"("Mouse1")");
}

}  // namespace
}  // namespace capture
