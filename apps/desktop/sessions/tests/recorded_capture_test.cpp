// A capture recorded by the real engine (simulated devices, the stand-in analog library, the
// manual clock) and written by its session writer opens with the content the stop answered.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "analog_fixture.hpp"
#include "sessions/capture_library.hpp"

namespace sessions {
namespace {

using namespace capture::testing;
using nlohmann::json;

// The stop answers 32-bit floats in their shortest form (0.01); the manifest's session object
// holds them widened to double (0.009999999776482582). Both name the same float.
json floats_as_float(json v) {
  if (v.is_number_float()) return static_cast<double>(static_cast<float>(v.get<double>()));
  if (v.is_structured())
    for (auto& child : v) child = floats_as_float(std::move(child));
  return v;
}

class RecordedCapture : public AnalogEngineFixture {
 protected:
  std::filesystem::path sessions() const { return dir_.path() / "sessions"; }
  TempDir dir_;
};

TEST_F(RecordedCapture, OpensWithTheContentTheStopAnswered) {
  StandIn::keyboard();
  plug_devices();
  auto& engine = start(sessions());
  at_us(310'000);
  ASSERT_TRUE(begin_recording(engine, "cs2").has_value());
  StandIn::buffer({{kW, 0.4f}});
  key(1, kW);
  at_us(330'000);
  buttons(2, RI_MOUSE_LEFT_BUTTON_DOWN);
  StandIn::buffer({{kW, 0.8f}, {kD, 0.25f}});
  at_us(1'200'000);
  buttons(2, RI_MOUSE_LEFT_BUTTON_UP);
  key(1, kD);
  at_us(2'700'000);  // a writer pass has appended lines by now
  StandIn::buffer({{kD, 0.0f}});
  key(1, kW, true);
  key(1, kD, true);
  at_us(2'800'000);

  const auto stopped = capture::finish_capture(engine);
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  const std::string finished_text = capture::to_json_text(*stopped);
  const json finished = json::parse(finished_text);
  ASSERT_FALSE(finished["analog"].is_null());
  ASSERT_GE(finished["events"].size(), 6u);
  ASSERT_GE(finished["analog"]["samples"].size(), 3u);

  const auto list = list_captures(sessions(), 20);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].complete);
  EXPECT_EQ(list[0].game, "cs2");
  EXPECT_EQ(list[0].eventCount, finished["events"].size());
  EXPECT_EQ(list[0].sampleCount, finished["analog"]["samples"].size());
  EXPECT_TRUE(list[0].analog);

  const auto opened = read_capture(sessions(), list[0].id);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(floats_as_float(*opened), floats_as_float(finished));
  // The events and samples come back exactly, floats included.
  EXPECT_EQ((*opened)["events"], finished["events"]);
  EXPECT_EQ((*opened)["analog"]["samples"], finished["analog"]["samples"]);

  // The stop's answer keeps the record's key order; the opened capture sorts its keys.
  const auto text = read_capture_text(sessions(), list[0].id);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, opened->dump());
  EXPECT_TRUE(text->starts_with(R"({"analog":{"diagnostics":{)")) << text->substr(0, 40);
  EXPECT_TRUE(finished_text.starts_with(R"({"game":"cs2")")) << finished_text.substr(0, 40);
}

}  // namespace
}  // namespace sessions
