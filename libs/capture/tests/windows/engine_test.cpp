#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "engine_fixture.hpp"
#include "tovrin_testing/temp_dir.hpp"

namespace capture {
namespace {

using namespace capture::testing;
using nlohmann::json;
using tovrin_testing::TempDir;

class EngineTest : public EngineFixture {};

TEST_F(EngineTest, StartFailuresNameTheirStepAndLeaveNoThread) {
  struct Case {
    const char* function;
    DWORD error;
    const char* text;
  };
  const Case cases[] = {
      {"RegisterClassW", ERROR_CLASS_ALREADY_EXISTS,
       "RegisterClassW: Class already exists. (os error 1410)"},
      {"CreateWindowExW", ERROR_NOT_ENOUGH_MEMORY,
       "CreateWindowExW: Not enough memory resources are available to process this command. "
       "(os error 8)"},
      {"RegisterRawInputDevices", ERROR_INVALID_PARAMETER,
       "RegisterRawInputDevices: The parameter is incorrect. (os error 87)"},
      {"GetRawInputDeviceList", ERROR_INVALID_PARAMETER,
       "Device enumeration: The parameter is incorrect. (os error 87)"},
  };
  for (const Case& c : cases) {
    sim::fail_next(c.function, 1, c.error);
    auto engine = start_engine(std::nullopt);
    ASSERT_FALSE(engine.has_value()) << c.function;
    EXPECT_EQ(engine.error(), c.text);
    EXPECT_EQ(sim::layer_thread_count(), 0u) << c.function;
    sim::clear_failures();
  }
}

TEST_F(EngineTest, AZeroCounterFrequencyIsRefused) {
  sim::set_counter_frequency(0);
  auto engine = start_engine(std::nullopt);
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error(), "High-resolution clock unavailable.");
  EXPECT_EQ(sim::layer_thread_count(), 0u);
}

TEST_F(EngineTest, StatusBeforeAnyRecording) {
  plug_keyboard(1);
  plug_mouse(2);
  auto& engine = start();
  const json s = status(engine);
  EXPECT_EQ(s["recording"], false);
  EXPECT_EQ(s["hasSession"], false);
  EXPECT_EQ(s["elapsedUs"], 0);
  EXPECT_EQ(s["eventCount"], 0);
  EXPECT_EQ(s["limitUs"], 2'700'000'000ull);
  EXPECT_EQ(s["capacity"], 250'000);
  EXPECT_EQ(s["keyboards"], 1);
  EXPECT_EQ(s["mice"], 1);
  EXPECT_EQ(s["keyboardNames"], json({"Wooting 60HE"}));
  EXPECT_EQ(s["keyboardUsbIds"], json({"31e3:1322"}));
  EXPECT_EQ(s["receiverReady"], true);
  EXPECT_EQ(s["error"], nullptr);
  EXPECT_EQ(s["adapter"], json::parse(R"({"id":"windows_raw_input","capability":"ACTUATION_ONLY",)"
                                      R"("physicalPosition":false,"travelUnit":null})"));
  EXPECT_EQ(s["analog"]["capacity"], 1'000'000);
  EXPECT_EQ(s["analog"]["state"], "NOT_INSTALLED");
  EXPECT_EQ(s["sessionDirectory"], nullptr);
  EXPECT_EQ(s["storageError"], nullptr);
}

TEST_F(EngineTest, BeginRefusals) {
  plug_keyboard(1);
  auto& engine = start();
  auto refused = begin_recording(engine, "cs2");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "A keyboard and Mouse Input must be connected.");
  EXPECT_EQ(status(engine)["hasSession"], false);

  plug_mouse(2);
  sim::settle();
  refused = begin_recording(engine, "CS2");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Unknown game selection.");
  ASSERT_TRUE(begin_recording(engine, "cs2").has_value());
  refused = begin_recording(engine, "nonsense");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Capture is already running.");

  auto none = finish_capture(engine);
  ASSERT_TRUE(none.has_value());
  none = finish_capture(engine);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "No capture is available.");
}

TEST_F(EngineTest, RecordsChangesOnceWithTheirTimesAndDevices) {
  plug_keyboard(1);
  plug_mouse(2);
  auto& engine = start();
  at_us(1'000'000);
  ASSERT_TRUE(begin_recording(engine, "valorant").has_value());
  at_us(1'000'500);
  key(1, kW);
  at_us(1'030'000);
  key(1, kW);  // auto-repeat
  key(1, kW);
  key(1, kW, false, RI_KEY_E0);  // an extended key with W's make code
  key(1, kA, false, RI_KEY_E1);
  key(1, 0x1C);  // Enter: not tracked
  at_us(1'100'000);
  key(1, kW, true);
  at_us(1'200'000);
  buttons(2, RI_MOUSE_LEFT_BUTTON_DOWN | RI_MOUSE_LEFT_BUTTON_UP);
  buttons(2, 0x0004);  // right button down
  buttons(2, 0);       // movement only

  const json s = status(engine);
  EXPECT_EQ(s["recording"], true);
  EXPECT_EQ(s["eventCount"], 4);
  EXPECT_EQ(s["diagnostics"]["repeatsIgnored"], 2);
  EXPECT_EQ(s["elapsedUs"], 200'000);

  at_us(1'500'000);
  const json c = finish(engine);
  EXPECT_EQ(c["game"], "valorant");
  EXPECT_EQ(c["durationUs"], 500'000);
  const json expected = json::parse(R"([
    {"timestampUs":500,"sequence":0,"deviceId":1,"kind":"input","control":"W","pressed":true,"source":"windows_raw_input"},
    {"timestampUs":100000,"sequence":1,"deviceId":1,"kind":"input","control":"W","pressed":false,"source":"windows_raw_input"},
    {"timestampUs":200000,"sequence":2,"deviceId":2,"kind":"input","control":"Mouse1","pressed":true,"source":"windows_raw_input"},
    {"timestampUs":200000,"sequence":3,"deviceId":2,"kind":"input","control":"Mouse1","pressed":false,"source":"windows_raw_input"}
  ])");
  EXPECT_EQ(c["events"], expected);
  EXPECT_EQ(c["transitionIntervals"]["minUs"], 0);
  EXPECT_EQ(c["transitionIntervals"]["maxUs"], 100'000);
  EXPECT_EQ(c["analog"], nullptr);
  ASSERT_TRUE(c["summary"].is_object());
  EXPECT_EQ(c["summary"]["keyboardNames"], json({"Wooting 60HE"}));

  const json after = status(engine);
  EXPECT_EQ(after["hasSession"], false);
  EXPECT_EQ(after["eventCount"], 0);
}

TEST_F(EngineTest, ReadErrorsAndQueueAge) {
  plug_keyboard(1);
  plug_mouse(2);
  auto& engine = start();
  key(1, kW);                  // before any recording: nothing counts
  sim::key(device(9), kW, 0);  // a handle in no device list
  sim::settle();
  ASSERT_TRUE(begin_recording(engine, "cs2").has_value());
  sim::key(device(9), kA, 0);
  sim::settle();
  const std::uint8_t hid_payload[8] = {};
  sim::record(device(1), RIM_TYPEHID, sim::kKeyboardUsage, hid_payload);  // ignored
  sim::settle();
  at_us(5'000'000);
  key(1, kS, false, 0, 51);
  const json d = status(engine)["diagnostics"];
  EXPECT_EQ(d["readErrors"], 1);
  EXPECT_EQ(d["delayedEvents"], 1);
  EXPECT_EQ(d["maxQueueAgeMs"], 51);
}

TEST_F(EngineTest, TheLimitStopsTheRecordingThroughAStatus) {
  plug_keyboard(1);
  plug_mouse(2);
  auto& engine = start();
  at_us(10);
  ASSERT_TRUE(begin_recording(engine, "cs2").has_value());
  key(1, kD);
  at_us(10 + kCaptureLimitUs + 777);
  const json s = status(engine);
  EXPECT_EQ(s["recording"], false);
  EXPECT_EQ(s["hasSession"], true);
  EXPECT_EQ(s["limitReached"], true);
  EXPECT_EQ(s["elapsedUs"], kCaptureLimitUs);
  key(1, kD, true);  // after the stop: not recorded
  const json c = finish(engine);
  EXPECT_EQ(c["durationUs"], kCaptureLimitUs);
  EXPECT_EQ(c["events"].size(), 1u);
  EXPECT_EQ(status(engine)["limitReached"], true);
  // A new recording clears the mark.
  ASSERT_TRUE(begin_recording(engine, "cs2").has_value());
  EXPECT_EQ(status(engine)["limitReached"], false);
}

TEST_F(EngineTest, TheLimitStopsTheRecordingThroughAnInputMessage) {
  plug_keyboard(1);
  plug_mouse(2);
  auto& engine = start();
  ASSERT_TRUE(begin_recording(engine, "cs2").has_value());
  at_us(kCaptureLimitUs - 1);
  key(1, kW);
  at_us(kCaptureLimitUs);
  key(1, kW, true);  // reaches the limit first, so it is not recorded
  const auto s = engine.state->lock();
  ASSERT_TRUE(s);
  EXPECT_FALSE((*s)->event_recorder.recording());
  EXPECT_TRUE((*s)->limit_reached);
  EXPECT_EQ((*s)->event_recorder.event_count(), 1u);
  EXPECT_EQ((*s)->event_recorder.end(), kCaptureLimitUs);
}

TEST_F(EngineTest, TheLimitAppliesBeforeTheFinishAndBeforeAConnectionEventIsStored) {
  struct Case {
    const char* name;
    void (*after_the_limit)();
  };
  const Case cases[] = {
      {"nothing between the limit and the stop", [] {}},
      {"a keyboard removed after the limit", [] { sim::unplug(device(1)); }},
      {"a keyboard plugged in after the limit", [] { plug_keyboard(3); }},
  };
  plug_keyboard(1);
  plug_mouse(2);
  auto& engine = start();
  std::uint64_t t = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (status(engine)["keyboards"] == 0) {
      plug_keyboard(1);  // back after the previous case removed it
      sim::settle();
    }
    ASSERT_TRUE(begin_recording(engine, "cs2").has_value());
    key(1, kD);
    t += kCaptureLimitUs + 300'000'000;  // stopped at 50 minutes
    at_us(t);
    c.after_the_limit();
    sim::settle();
    const json finished = finish(engine);
    EXPECT_EQ(finished["durationUs"], kCaptureLimitUs);
    EXPECT_EQ(finished["summary"]["durationUs"], kCaptureLimitUs);
    EXPECT_EQ(finished["events"].size(), 1u);
    EXPECT_EQ(finished["diagnostics"]["deviceArrivals"], 0);
    EXPECT_EQ(finished["diagnostics"]["deviceRemovals"], 0);
    EXPECT_EQ(status(engine)["limitReached"], true);
  }
}

TEST_F(EngineTest, UnplugAndReplugGiveNewIdsAndConnectionEvents) {
  plug_keyboard(1);
  plug_mouse(2);
  auto& engine = start();
  ASSERT_TRUE(begin_recording(engine, "cs2").has_value());
  key(1, kA);
  at_us(1'000);
  sim::unplug(device(1));
  sim::settle();
  EXPECT_EQ(status(engine)["keyboards"], 0);
  at_us(2'000);
  plug_keyboard(1);
  sim::settle();
  key(1, kA);  // the key still held is stored again as a press, under the new id
  const json c = finish(engine);
  ASSERT_EQ(c["events"].size(), 4u);
  EXPECT_EQ(c["events"][1]["kind"], "disconnected");
  EXPECT_EQ(c["events"][1]["deviceId"], 1);
  EXPECT_EQ(c["events"][2]["kind"], "connected");
  EXPECT_EQ(c["events"][2]["deviceId"], 3);
  EXPECT_EQ(c["events"][3]["deviceId"], 3);
  EXPECT_EQ(c["events"][3]["pressed"], true);
  EXPECT_EQ(c["diagnostics"]["deviceArrivals"], 1);
  EXPECT_EQ(c["diagnostics"]["deviceRemovals"], 1);
}

TEST_F(EngineTest, ControlsHeldOnARemovedDeviceAreReleasedInTheAnalysis) {
  plug_keyboard(1);
  plug_mouse(2);
  auto& engine = start();
  ASSERT_TRUE(begin_recording(engine, "cs2").has_value());
  at_us(1'000'000);
  key(1, kA);
  buttons(2, RI_MOUSE_LEFT_BUTTON_DOWN);
  at_us(2'000'000);
  sim::unplug(device(1));  // A and Mouse1 still down on the devices that go
  sim::unplug(device(2));
  sim::settle();
  plug_keyboard(3);
  plug_mouse(4);
  sim::settle();
  at_us(2'500'000);
  key(3, kD);
  at_us(2'600'000);
  key(3, kD, true);
  at_us(70'000'000);
  buttons(4, RI_MOUSE_LEFT_BUTTON_DOWN | RI_MOUSE_LEFT_BUTTON_UP);
  const json c = finish(engine);

  const json& summary = c["summary"];
  EXPECT_EQ(summary["overlaps"][0]["control"], "AD");
  EXPECT_EQ(summary["overlaps"][0]["count"], 0) << "D pressed after A's keyboard was gone";
  EXPECT_EQ(summary["reversals"]["count"], 1);
  EXPECT_EQ(summary["controls"][0]["control"], "A");
  const json& hold = summary["controls"][0]["hold"];
  EXPECT_TRUE(hold.is_object() && hold["maxUs"] == 1'000'000) << "A held until the removal";
  // Nothing is held through the minute before the second click, so it is idle time.
  EXPECT_EQ(summary["clicks"]["whileMoving"], 1) << "only the first click, with A down";
  EXPECT_EQ(summary["clicks"]["withoutMovement"], 1);
  EXPECT_EQ(summary["activity"]["segments"], 2);
  // The releases reach only the analysis; no event is stored for them.
  std::vector<std::string> kinds;
  for (const json& e : c["events"])
    kinds.push_back(e["kind"] == "input"
                        ? e["control"].get<std::string>() + (e["pressed"] == true ? " down" : " up")
                        : e["kind"].get<std::string>());
  EXPECT_EQ(kinds, (std::vector<std::string>{"A down", "Mouse1 down", "disconnected",
                                             "disconnected", "connected", "connected", "D down",
                                             "D up", "Mouse1 down", "Mouse1 up"}));
}

TEST_F(EngineTest, KeyboardNamesAndUsbIds) {
  // Two collections of one keyboard, one keyboard without a readable product string, one
  // virtual keyboard without USB ids, and a name that needs cleaning.
  plug_keyboard(1, u"\\\\?\\HID#VID_31E3&PID_1322&MI_00#7&1a2b#0", u"Wooting 60HE");
  plug_keyboard(2, u"\\\\?\\HID#VID_31E3&PID_1322&MI_02#7&1a2b#1", u"Wooting 60HE");
  plug_keyboard(3, u"\\\\?\\hid#vid_1532&pid_0266#0", std::nullopt);
  plug_keyboard(4, u"\\\\?\\ROOT#VIRTUAL#0", u"  Virtual\tKeys  ");
  plug_keyboard(5, u"\\\\?\\HID#VID_AAAA&PID_BBBB#0", std::u16string(100, u'k') + u"  ");
  plug_mouse(6);
  auto& engine = start();
  const json s = status(engine);
  EXPECT_EQ(s["keyboards"], 5);
  EXPECT_EQ(s["keyboardNames"], json({"VirtualKeys", "Wooting 60HE", std::string(80, 'k')}));
  EXPECT_EQ(s["keyboardUsbIds"], json({"31e3:1322", "aaaa:bbbb"}));
}

TEST_F(EngineTest, AReplacedRegistrationLosesTheConnection) {
  plug_keyboard(1);
  plug_mouse(2);
  auto& engine = start();
  sim::replace_registration({0x01, 0x06, RIDEV_INPUTSINK, nullptr});
  const json s = status(engine);
  EXPECT_EQ(s["receiverReady"], false);
  EXPECT_EQ(s["error"], "Input receiver lost its connection. Restart tovrin.");
  auto refused = begin_recording(engine, "cs2");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Input receiver lost its connection. Restart tovrin.");
}

TEST_F(EngineTest, APoisonedStateLockMakesEveryCommandUnavailable) {
  plug_keyboard(1);
  plug_mouse(2);
  auto& engine = start();
  try {
    auto held = engine.state->lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(begin_recording(engine, "cs2").error(), "Native state unavailable.");
  EXPECT_EQ(status_snapshot(engine).error(), "Native state unavailable.");
  EXPECT_EQ(finish_capture(engine).error(), "Native state unavailable.");
  // The receiver keeps running through input; shutdown still completes.
  key(1, kW);
}

TEST_F(EngineTest, ShutdownDuringARecordingStopsItWithOneMoreReadError) {
  plug_keyboard(1);
  plug_mouse(2);
  auto& engine = start();
  ASSERT_TRUE(begin_recording(engine, "cs2").has_value());
  at_us(3'000);
  SharedState state = engine.state;
  stop_engine();
  EXPECT_EQ(sim::layer_thread_count(), 0u);
  auto s = state->lock();
  ASSERT_TRUE(s);
  EXPECT_FALSE((*s)->event_recorder.recording());
  EXPECT_FALSE((*s)->receiver_ready);
  // Stopped when the loop ended, after the writer and the poller were joined.
  EXPECT_GE((*s)->event_recorder.end(), 3'000u);
  EXPECT_EQ((*s)->event_recorder.diagnostics().readErrors, 1u);
}

}  // namespace
}  // namespace capture

namespace capture {
namespace {

using namespace capture::testing;

// The names of this process's threads, as the system shows them.
std::set<std::string> thread_names() {
  std::set<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

TEST_F(EngineTest, ShutdownEndsTheWriterThenThePollerThenTheReceiver) {
  TempDir dir;
  plug_keyboard(1);
  plug_mouse(2);
  start(dir.path());
  // The system keeps 15 bytes of a thread's name.
  const std::vector<std::string> engine_threads = {"tovrin-session-", "tovrin-analog",
                                                   "tovrin-raw-inpu"};
  for (const auto& name : engine_threads) ASSERT_TRUE(thread_names().contains(name)) << name;

  std::atomic<bool> done{false};
  std::thread releaser([&] {
    engine_.reset();
    done = true;
  });
  std::vector<std::string> ended;
  while (!done || ended.size() < engine_threads.size()) {
    sim::advance_by(std::chrono::milliseconds(10));
    const auto alive = thread_names();
    for (const auto& name : engine_threads)
      if (!alive.contains(name) && std::find(ended.begin(), ended.end(), name) == ended.end())
        ended.push_back(name);
  }
  releaser.join();
  EXPECT_EQ(ended, engine_threads);
}

}  // namespace
}  // namespace capture
