// The analog poller on the real engine and its threads, with the stand-in library, simulated
// devices and the manual clock (so every poll falls on an exact microsecond).
//
// Timeline of an accepted keyboard: the first load at 0, a 200 ms nap, then 20 ms naps while no
// analog capture runs (at 200, 220, ... ms). A recording begun at 310 ms is first polled at
// 320 ms, then every 1,000 µs.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "analog_fixture.hpp"
#include "analog_poller.hpp"

namespace capture {
namespace {

using namespace capture::testing;
using nlohmann::json;

constexpr std::uint64_t kBeginUs = 310'000;
constexpr std::uint64_t kFirstPollUs = 320'000;

constexpr const char* kInstallHint = "Install your keyboard's analog SDK to measure key travel.";
constexpr const char* kConnectHint = "Connect an analog keyboard to measure key travel.";
constexpr const char* kKeyboardChanged =
    "The analog keyboard changed. Stop and start a new capture.";
constexpr const char* kCoarseTimer =
    "A high-resolution timer was unavailable; poll spacing may be coarse.";
constexpr const char* kRazer =
    "Open Razer Synapse and connect a supported Huntsman analog keyboard.";
constexpr const char* kMonsGeekAkko =
    "MonsGeek/Akko live depth requires a verified model and key calibration. This build cannot "
    "capture it yet.";

// The analog status members that say whether a keyboard is in use.
json in_use(const char* name = "Wooting 60HE") {
  return {{"capability", "POLLED_ANALOG"},
          {"state", nullptr},
          {"devices", 1},
          {"keyboardName", name},
          {"travelUnit", "NORMALIZED"}};
}
json not_in_use(json state, json reason) {
  return {{"capability", "UNSUPPORTED"}, {"state", std::move(state)},
          {"reason", std::move(reason)}, {"devices", 0},
          {"keyboardName", nullptr},     {"travelUnit", nullptr}};
}

// Runs a function of the test inside chosen stand-in calls, on the poller's thread.
class StandInHook {
 public:
  explicit StandInHook(std::function<void(std::string_view)> body) : body_(std::move(body)) {
    tovrin_analog_stand_in_set_hook(&StandInHook::call, this);
  }
  ~StandInHook() { tovrin_analog_stand_in_set_hook(nullptr, nullptr); }
  StandInHook(const StandInHook&) = delete;
  StandInHook& operator=(const StandInHook&) = delete;

 private:
  static void call(const char* entry_point, void* self) {
    static_cast<StandInHook*>(self)->body_(entry_point);
  }
  std::function<void(std::string_view)> body_;
};

constexpr std::string_view kRead = "wooting_analog_read_full_buffer_device";

class AnalogPollerTest : public AnalogEngineFixture {
 protected:
  // An accepted keyboard, a recording with analog capture begun at kBeginUs.
  CaptureEngine& start_recording() {
    StandIn::keyboard();
    plug_devices();
    auto& engine = start();
    at_us(kBeginUs);
    EXPECT_TRUE(begin_recording(engine, "cs2").has_value());
    return engine;
  }
};

// ---- Status rows --------------------------------------------------------------------------

struct Keyboard {
  std::u16string product;
  std::u16string path;
};

struct StatusRow {
  const char* name;
  std::function<void(SdkPlaces&)> sdk;
  std::vector<Keyboard> keyboards;
  json expected;
};

const Keyboard kWootingBoard{u"Wooting 60HE", u"\\\\?\\HID#VID_31E3&PID_1310&MI_00#1"};
const Keyboard kRazerBoard{u"Razer Huntsman V2 Analog", u"\\\\?\\HID#VID_1532&PID_0266#1"};
const Keyboard kMonsGeekBoard{u"MonsGeek M1W", u"\\\\?\\HID#VID_3151&PID_4015#1"};

void two_keyboards(SdkPlaces&) {
  tovrin_analog_stand_in_set_initialise_result(2);
  StandIn::devices({{kWootingVendor, kWooting60HeProduct, "Wooting 60HE", 1},
                    {kWootingVendor, 0x1312, "Wooting 80HE", 2}});
}

const StatusRow kStatusRows[] = {
    {"KeyboardAccepted",
     [](SdkPlaces&) { StandIn::keyboard(); },
     {kWootingBoard},
     [] {
       json j = in_use();
       j["reason"] = nullptr;
       return j;
     }()},
    {"NotInstalled",
     [](SdkPlaces& p) { p.nowhere(); },
     {kWootingBoard},
     not_in_use("NOT_INSTALLED", kInstallHint)},
    {"RestartRequired",
     [](SdkPlaces& p) { p.unloadable(); },
     {kWootingBoard},
     not_in_use("RESTART_REQUIRED", "Restart tovrin to finish analog setup.")},
    {"PluginMissing",
     [](SdkPlaces&) { tovrin_analog_stand_in_set_initialise_result(-1995); },
     {kWootingBoard},
     not_in_use("PLUGIN_MISSING", "Install Wootility to add your keyboard's analog plugin.")},
    {"NoDevice", [](SdkPlaces&) {}, {kWootingBoard}, not_in_use("NO_DEVICE", kConnectHint)},
    {"Incompatible",
     [](SdkPlaces&) { tovrin_analog_stand_in_set_version(2); },
     {kWootingBoard},
     not_in_use(
         {{"INCOMPATIBLE", "The installed Analog SDK reports major version 2; tovrin supports 0."}},
         "The installed Analog SDK reports major version 2; tovrin supports 0.")},
    {"Failed",
     two_keyboards,
     {kWootingBoard},
     not_in_use({{"FAILED",
                  "Connect one analog keyboard at a time to keep its measurements "
                  "separate."}},
                "Connect one analog keyboard at a time to keep its measurements separate.")},
    {"RazerWithNoDevice", [](SdkPlaces&) {}, {kRazerBoard}, not_in_use("NO_DEVICE", kRazer)},
    {"RazerWithoutSdk",
     [](SdkPlaces& p) { p.nowhere(); },
     {kRazerBoard},
     not_in_use("NOT_INSTALLED", kInstallHint)},
    {"RazerWithAnotherFailure",
     [](SdkPlaces&) { tovrin_analog_stand_in_set_initialise_result(-1995); },
     {kRazerBoard},
     not_in_use("PLUGIN_MISSING", "Install Wootility to add your keyboard's analog plugin.")},
    {"MonsGeekWithoutSdk",
     [](SdkPlaces& p) { p.nowhere(); },
     {kMonsGeekBoard, kWootingBoard},
     not_in_use("NO_DEVICE", std::string(kMonsGeekAkko) + " USB ID 3151:4015.")},
    {"MonsGeekBeforeRazer",
     [](SdkPlaces&) {},
     {kRazerBoard, kMonsGeekBoard},
     not_in_use("NO_DEVICE", std::string(kMonsGeekAkko) + " USB ID 3151:4015.")},
    {"AkkoIdsSortedOnce",
     two_keyboards,
     {{u"AKKO 5075B Plus", u"\\\\?\\HID#VID_3151&PID_4011&MI_00#1"},
      {u"akko 5075B Plus", u"\\\\?\\HID#VID_3151&PID_4011&MI_02#2"},
      {u"MonsGeek M1W", u"\\\\?\\HID#VID_3151&PID_4010#3"},
      kWootingBoard},
     not_in_use("NO_DEVICE", std::string(kMonsGeekAkko) + " USB ID 3151:4010, 3151:4011.")},
    {"AkkoWithoutUsbId",
     [](SdkPlaces&) {},
     {{u"Akko 3068", u"\\\\?\\BTHLE#Keyboard#1"}},
     not_in_use("NO_DEVICE", kMonsGeekAkko)},
    {"MonsGeekNextToAWorkingAnalogKeyboard",
     [](SdkPlaces&) { StandIn::keyboard(); },
     {kMonsGeekBoard, kWootingBoard},
     in_use()},
};

class AnalogStatusRows : public AnalogEngineFixture,
                         public ::testing::WithParamInterface<StatusRow> {};

TEST_P(AnalogStatusRows, ThePollerPublishesTheRow) {
  const StatusRow& row = GetParam();
  row.sdk(places_);
  std::uintptr_t handle = 1;
  for (const Keyboard& k : row.keyboards) plug_keyboard(handle++, k.path, k.product);
  plug_mouse(100);
  auto& engine = start();
  EXPECT_TRUE(json_contains(analog_status(engine), row.expected)) << analog_status(engine);
}

INSTANTIATE_TEST_SUITE_P(Rows, AnalogStatusRows, ::testing::ValuesIn(kStatusRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Loading --------------------------------------------------------------------------------

TEST_F(AnalogPollerTest, RetriesEveryTwoSecondsUntilAKeyboardAppears) {
  plug_devices();
  auto& engine = start();
  EXPECT_EQ(StandIn::loads(), 1);
  at_us(1'999'999);
  EXPECT_EQ(StandIn::loads(), 1);
  at_us(2'000'000);
  EXPECT_EQ(StandIn::loads(), 2);
  EXPECT_EQ(StandIn::calls("wooting_analog_uninitialise"), 2);

  at_us(2'500'000);
  StandIn::keyboard();
  at_us(3'999'999);
  EXPECT_TRUE(json_contains(analog_status(engine), not_in_use("NO_DEVICE", kConnectHint)));
  at_us(4'000'000);
  EXPECT_EQ(StandIn::loads(), 3);
  EXPECT_TRUE(json_contains(analog_status(engine), in_use()));
  // A kept keyboard is not loaded again, and is not read without an analog recording.
  at_us(10'000'000);
  EXPECT_EQ(StandIn::loads(), 3);
  EXPECT_EQ(StandIn::reads(), 0);
  EXPECT_TRUE(tovrin_analog_stand_in_initialised());
}

TEST_F(AnalogPollerTest, AnotherKeyboardDuringARecordingIsRefusedUntilTheRecordingEnds) {
  plug_devices(u"Board");
  auto& engine = start();
  at_us(100'000);
  ASSERT_TRUE(begin_recording(engine, "cs2").has_value());
  at_us(1'000'000);
  StandIn::keyboard();
  for (const std::uint64_t retry : {2'000'000, 4'000'000}) {
    at_us(retry);
    EXPECT_TRUE(json_contains(analog_status(engine), not_in_use("NO_DEVICE", kKeyboardChanged)));
  }
  EXPECT_EQ(StandIn::calls("wooting_analog_initialise"), 3);
  EXPECT_EQ(StandIn::calls("wooting_analog_uninitialise"), 3);
  EXPECT_FALSE(tovrin_analog_stand_in_initialised());

  at_us(5'000'000);
  EXPECT_EQ(finish(engine)["analog"], nullptr);
  at_us(6'000'000);
  EXPECT_TRUE(json_contains(analog_status(engine), in_use()));
  EXPECT_EQ(StandIn::reads(), 0);
}

TEST_F(AnalogPollerTest, AKeyboardAcceptedDuringARecordingWithoutAnalogGivesItNoReadings) {
  plug_devices(u"Wooting 60HE");
  auto& engine = start();
  at_us(100'000);
  ASSERT_TRUE(begin_recording(engine, "cs2").has_value());
  StandIn::keyboard();
  at_us(2'000'000);
  EXPECT_TRUE(json_contains(analog_status(engine), in_use()));
  at_us(3'000'000);
  EXPECT_EQ(StandIn::reads(), 0);
  EXPECT_EQ(finish(engine)["analog"], nullptr);

  // The next recording has analog capture.
  ASSERT_TRUE(begin_recording(engine, "cs2").has_value());
  at_us(3'100'000);
  EXPECT_GT(StandIn::reads(), 0);
}

TEST_F(AnalogPollerTest, ThePollerEndsOnAPoisonedLockAndUnloadsTheSdk) {
  StandIn::keyboard();
  plug_devices();
  auto& engine = start();
  try {
    auto held = engine.state->lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  at_us(300'000);
  EXPECT_EQ(StandIn::calls("wooting_analog_uninitialise"), 1);
  EXPECT_FALSE(tovrin_analog_stand_in_initialised());
}

// ---- Polling --------------------------------------------------------------------------------

TEST_F(AnalogPollerTest, AFinishedCaptureCarriesItsAnalogPartAndPollSpacing) {
  StandIn::buffer({{kW, 0.4f}, {kA, 0.0f}});
  auto& engine = start_recording();
  at_us(kFirstPollUs - 1);
  EXPECT_EQ(StandIn::reads(), 0);
  at_us(kFirstPollUs + 10'000);
  EXPECT_EQ(StandIn::reads(), 11);
  StandIn::buffer({{kW, 0.8f}});

  at_us(kFirstPollUs + 20'000);
  const json s = analog_status(engine);
  EXPECT_EQ(s["sampleCount"], 2);
  EXPECT_EQ(s["diagnostics"]["pollIntervals"], nullptr);

  const json c = finish(engine);
  const json samples = json::parse(R"([
    {"timestampUs":10000,"sequence":0,"control":"W","value":0.4},
    {"timestampUs":21000,"sequence":1,"control":"W","value":0.8}
  ])");
  EXPECT_EQ(c["analog"]["unit"], "NORMALIZED");
  EXPECT_EQ(c["analog"]["samples"], samples);
  const json d = c["analog"]["diagnostics"];
  EXPECT_EQ(d["polls"], 21);
  EXPECT_EQ(d["samplesStored"], 2);
  EXPECT_EQ(d["unchangedPolls"], 19);
  EXPECT_EQ(d["readErrors"], 0);
  EXPECT_EQ(d["requestedIntervalUs"], 1000);
  EXPECT_EQ(d["pollIntervals"]["minUs"], 1000);
  EXPECT_EQ(d["pollIntervals"]["medianUs"], 1000);
  EXPECT_EQ(d["pollIntervals"]["maxUs"], 1000);
  EXPECT_EQ(c["summary"]["analog"], true);
  // After the finish the status keeps the filled diagnostics; the keyboard stays in use.
  EXPECT_EQ(analog_status(engine)["diagnostics"]["pollIntervals"]["maxUs"], 1000);
  EXPECT_TRUE(json_contains(analog_status(engine), in_use()));
}

TEST_F(AnalogPollerTest, ALatePollStartsTheNextAtOnceAndIsNotMadeUp) {
  std::atomic<bool> late{false};
  StandInHook hook([&](std::string_view entry) {
    if (entry == kRead && late.exchange(false)) Sleep(5);
  });
  auto& engine = start_recording();
  at_us(kFirstPollUs + 2'000);
  late = true;  // the poll at +3 ms returns at +8 ms
  at_us(kFirstPollUs + 10'000);
  const json d = finish(engine)["analog"]["diagnostics"];
  // Polls at +0, +1, +2, +3 (late), +8, +9, +10 ms.
  EXPECT_EQ(d["polls"], 7);
  EXPECT_EQ(d["pollIntervals"]["minUs"], 1000);
  EXPECT_EQ(d["pollIntervals"]["maxUs"], 5000);
}

TEST_F(AnalogPollerTest, TheStateLockIsFreeWhileTheSdkLoadsAndReads) {
  std::atomic<bool> slow_read{false};
  StandInHook hook([&](std::string_view entry) {
    if (entry == "wooting_analog_initialise" || (entry == kRead && slow_read.exchange(false)))
      Sleep(50);
  });
  StandIn::keyboard();
  plug_devices();
  auto& engine = start();  // the poller now waits inside initialise
  EXPECT_EQ(analog_status(engine)["state"], "NOT_INSTALLED");
  at_us(50'000);
  EXPECT_TRUE(json_contains(analog_status(engine), in_use()));

  // The load took 50 ms, so the idle naps end at 250, 270, ... ms.
  at_us(kBeginUs);
  ASSERT_TRUE(begin_recording(engine, "cs2").has_value());
  slow_read = true;
  constexpr std::uint64_t kFirstPoll = 330'000;
  at_us(kFirstPoll + 10);  // inside the first read
  EXPECT_EQ(analog_status(engine)["diagnostics"]["polls"], 0);
  at_us(kFirstPoll + 50'000);  // that read ends, and the next poll follows at once
  EXPECT_EQ(analog_status(engine)["diagnostics"]["polls"], 2);
}

TEST_F(AnalogPollerTest, GivesUpAfter500FailedReadsAndTakesTheSameKeyboardBackInTheRecording) {
  StandIn::buffer({{kW, 0.5f}});
  auto& engine = start_recording();
  at_us(kFirstPollUs + 5'000);  // six good polls
  tovrin_analog_stand_in_fail_reads(kAnalogDeviceDisconnected, 500);

  const std::uint64_t last_failure = kFirstPollUs + 5'000 + 500 * 1'000;
  at_us(last_failure - 1);
  json s = analog_status(engine);
  EXPECT_TRUE(json_contains(s, in_use()));
  EXPECT_EQ(s["diagnostics"]["readErrors"], 499);
  EXPECT_EQ(s["diagnostics"]["deviceDisconnects"], 499);

  at_us(last_failure);
  s = analog_status(engine);
  EXPECT_TRUE(json_contains(s, not_in_use("NO_DEVICE", kConnectHint)));
  EXPECT_EQ(s["diagnostics"]["readErrors"], 500);
  EXPECT_EQ(s["diagnostics"]["deviceDisconnects"], 500);
  EXPECT_EQ(s["diagnostics"]["lastError"], "The analog device disconnected.");
  EXPECT_EQ(status(engine)["recording"], true);
  EXPECT_FALSE(tovrin_analog_stand_in_initialised());

  at_us(last_failure + 2'000'000 - 1);
  EXPECT_EQ(StandIn::loads(), 1);
  at_us(last_failure + 2'000'000);
  EXPECT_TRUE(json_contains(analog_status(engine), in_use()));
  // Polling resumes after the 200 ms nap that follows every load.
  const std::uint64_t resumed = last_failure + 2'200'000;
  at_us(resumed + 5'000);

  const json c = finish(engine);
  // The disconnect forgot the stored value, so the same travel is stored again.
  const json samples = json::array(
      {{{"timestampUs", kFirstPollUs - kBeginUs},
        {"sequence", 0},
        {"control", "W"},
        {"value", 0.5}},
       {{"timestampUs", resumed - kBeginUs}, {"sequence", 1}, {"control", "W"}, {"value", 0.5}}});
  EXPECT_EQ(c["analog"]["samples"], samples);
  const json d = c["analog"]["diagnostics"];
  EXPECT_EQ(d["polls"], 12);
  EXPECT_EQ(d["readErrors"], 500);
  EXPECT_EQ(d["pollIntervals"]["minUs"], 1000);
  EXPECT_EQ(d["pollIntervals"]["maxUs"], resumed - (kFirstPollUs + 5'000));
}

TEST_F(AnalogPollerTest, ASuccessfulReadStartsTheFailureCountAgain) {
  auto& engine = start_recording();
  at_us(kFirstPollUs);
  tovrin_analog_stand_in_fail_reads(-1997, 499);
  at_us(kFirstPollUs + 500'000);  // 499 failures, then one good read
  tovrin_analog_stand_in_fail_reads(-1997, 499);
  at_us(kFirstPollUs + 1'000'000);
  const json s = analog_status(engine);
  EXPECT_TRUE(json_contains(s, in_use()));
  EXPECT_EQ(s["diagnostics"]["readErrors"], 998);
  EXPECT_EQ(s["diagnostics"]["deviceDisconnects"], 0);
  EXPECT_EQ(s["diagnostics"]["lastError"], "The Analog SDK reported a failure.");
}

struct TimerFailure {
  const char* name;
  const char* function;
  std::uint32_t failures;
  json reason;
};

const TimerFailure kTimerFailures[] = {
    {"PlainTimer", "CreateWaitableTimerExW", 1, kCoarseTimer},
    {"NoTimer", "CreateWaitableTimerExW", 2, kCoarseTimer},
    {"TimerCannotBeSet", "SetWaitableTimer", 1'000, nullptr},
    {"TimerWaitFails", "WaitForSingleObject", 1'000, nullptr},
};

class AnalogTimerFailures : public AnalogPollerTest,
                            public ::testing::WithParamInterface<TimerFailure> {};

// Without its high-resolution timer (or when a timer call fails) the poller falls back to
// whole-millisecond sleeps, which the interval of 1,000 µs still fits.
TEST_P(AnalogTimerFailures, PollsStayPaced) {
  const TimerFailure& c = GetParam();
  sim::fail_next(c.function, c.failures, ERROR_NOT_ENOUGH_MEMORY);
  auto& engine = start_recording();
  EXPECT_EQ(analog_status(engine)["reason"], c.reason);
  at_us(kFirstPollUs + 10'000);
  const json d = finish(engine)["analog"]["diagnostics"];
  EXPECT_EQ(d["polls"], 11);
  EXPECT_EQ(d["pollIntervals"]["minUs"], 1000);
  EXPECT_EQ(d["pollIntervals"]["maxUs"], 1000);
}

INSTANTIATE_TEST_SUITE_P(Failures, AnalogTimerFailures, ::testing::ValuesIn(kTimerFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The 45-minute limit -------------------------------------------------------------------

TEST_F(AnalogPollerTest, PollingEndsWithTheRecordingsLimit) {
  std::atomic<bool> stall{false};
  StandInHook hook([&](std::string_view entry) {
    if (entry == kRead && stall.exchange(false)) Sleep(static_cast<DWORD>(kCaptureLimitUs / 1'000));
  });
  StandIn::buffer({{kD, 0.3f}});
  auto& engine = start_recording();
  at_us(kFirstPollUs);
  stall = true;  // the read at +1 ms returns 45 minutes later
  const std::uint64_t returned = kFirstPollUs + 1'000 + kCaptureLimitUs;
  at_us(returned + 100'000);
  const json s = status(engine);
  EXPECT_EQ(s["recording"], false);
  EXPECT_EQ(s["limitReached"], true);
  EXPECT_EQ(s["analog"]["diagnostics"]["polls"], 2);
  EXPECT_EQ(StandIn::reads(), 2);
  const json c = finish(engine);
  EXPECT_EQ(c["durationUs"], kCaptureLimitUs);
  EXPECT_EQ(c["summary"]["durationUs"], kCaptureLimitUs);
}

class AnalogFrameAtTheLimit : public ::testing::Test {
 protected:
  AnalogFrameAtTheLimit() {
    EXPECT_TRUE(state_.event_recorder.begin("cs2", kStart).has_value());
    state_.analyzer.begin(kStart);
    state_.analog_recorder.reset(kStart);
  }
  static constexpr std::uint64_t kStart = 1'000;
  static constexpr std::uint64_t kLimit = kStart + kCaptureLimitUs;
  CaptureState state_;
  const AnalogReadings reading_{{Control::W, 0.5f}};
};

TEST_F(AnalogFrameAtTheLimit, AReadingJustBeforeTheLimitIsKept) {
  record_analog_read(state_, kLimit - 1, {}, reading_);
  EXPECT_TRUE(state_.event_recorder.recording());
  EXPECT_EQ(state_.analog_recorder.diagnostics().polls, 1u);
  EXPECT_EQ(state_.analyzer.last(), kLimit - 1);
}

TEST_F(AnalogFrameAtTheLimit, AReadingAtTheLimitStopsTheRecordingAndIsNotFed) {
  record_analog_read(state_, kLimit, {}, reading_);
  EXPECT_FALSE(state_.event_recorder.recording());
  EXPECT_TRUE(state_.limit_reached);
  EXPECT_EQ(state_.analog_recorder.diagnostics().polls, 0u);
  EXPECT_EQ(state_.analog_recorder.sample_count(), 0u);
  EXPECT_FALSE(state_.analyzer.recording());
  EXPECT_EQ(state_.analyzer.last(), kLimit);
}

TEST_F(AnalogFrameAtTheLimit, AFailedReadBeyondTheLimitIsNotCounted) {
  record_analog_read(state_, kLimit + 5,
                     std::unexpected(AnalogReadError{"The Analog SDK reported a failure.", -1997}),
                     {});
  EXPECT_TRUE(state_.limit_reached);
  EXPECT_EQ(state_.analog_recorder.diagnostics().readErrors, 0u);
}

}  // namespace
}  // namespace capture

namespace capture {
namespace {

using namespace capture::testing;
using nlohmann::json;

TEST_F(AnalogPollerTest, ARecordingBegunWithoutAnalogNeverCarriesAnEarlierRecordingsSamples) {
  StandIn::buffer({{kW, 0.5f}});
  auto& engine = start_recording();
  at_us(kFirstPollUs + 5'000);
  {
    auto s = engine.state->lock();
    ASSERT_TRUE(s);
    // The limit stops this recording, which is never collected; then the keyboard is no
    // longer ready when the next recording begins.
    enforce_capture_limit(**s, (*s)->event_recorder.start() + kCaptureLimitUs);
    ASSERT_TRUE((*s)->analog_recorder.has_session());
    (*s)->analog_capability = AnalogCapability::Unsupported;
  }
  ASSERT_TRUE(begin_recording(engine, "cs2").has_value());
  key(1, kW);
  const json c = finish(engine);
  EXPECT_EQ(c["analog"], nullptr);
  EXPECT_EQ(c["events"].size(), 1u);
}

}  // namespace
}  // namespace capture
