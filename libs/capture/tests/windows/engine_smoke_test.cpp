// The real engine on the real Windows calls, run under Wine: it starts, sees Wine's own HID
// keyboard and mouse, records W, A, S, D and a left click made with SendInput, and finishes
// into a complete capture folder; and its analog poller reports what it found where the SDK
// should be.
//
// Wine credits input injected with SendInput to one of its devices, so the raw-input receiver
// takes it as a real keyboard's and mouse's. Windows does not (injected input comes with no
// device), so on Windows this recording would not be the same; the test is for Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "analog_stand_in.hpp"
#include "capture/engine.hpp"
#include "tovrin_windows.h"

namespace capture {
namespace {

using namespace capture::testing;

// Long enough for a loaded machine, never waited out when things work.
constexpr auto kPatience = std::chrono::seconds(30);
constexpr DWORD kPollSpacingMs = 10;

// The scan codes of W, A, S and D (set 1).
constexpr WORD kScanW = 0x11, kScanA = 0x1E, kScanS = 0x1F, kScanD = 0x20;

std::unique_ptr<CaptureEngine> start(std::optional<std::filesystem::path> sessions = {}) {
  auto engine = start_engine(std::move(sessions));
  if (!engine) {
    ADD_FAILURE() << engine.error();
    return nullptr;
  }
  return std::move(*engine);
}

CaptureStatus status(CaptureEngine& engine) {
  auto s = status_snapshot(engine);
  if (!s) {
    ADD_FAILURE() << s.error();
    return {};
  }
  return *s;
}

// The engine's status once `ready` holds for it, or the last one seen when it never did.
CaptureStatus await_status(CaptureEngine& engine,
                           const std::function<bool(const CaptureStatus&)>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  CaptureStatus s = status(engine);
  while (!ready(s) && std::chrono::steady_clock::now() < deadline) {
    Sleep(kPollSpacingMs);
    s = status(engine);
  }
  return s;
}

INPUT key_input(WORD scan_code, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wScan = scan_code;
  in.ki.dwFlags = KEYEVENTF_SCANCODE | (up ? KEYEVENTF_KEYUP : 0);
  return in;
}

INPUT button_input(DWORD flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  return in;
}

class EngineSmokeTest : public ::testing::Test {
 protected:
  EngineSmokeTest() {
    StandIn::reset();
    places_.nowhere();
  }
  ~EngineSmokeTest() override { StandIn::reset(); }

  SdkPlaces places_;
};

TEST_F(EngineSmokeTest, RecordsInjectedInputIntoACompleteCaptureFolder) {
  TempDir dir;
  const auto sessions = dir.path() / "sessions";
  auto engine = start(sessions);
  ASSERT_NE(engine, nullptr);

  const CaptureStatus ready = await_status(*engine, [](const CaptureStatus& s) {
    return s.receiverReady && s.keyboards > 0 && s.mice > 0;
  });
  ASSERT_TRUE(ready.receiverReady);
  EXPECT_EQ(ready.keyboardNames, std::vector<std::string>{"Wine HID keyboard"});
  EXPECT_GE(ready.mice, 1u);
  EXPECT_FALSE(ready.error.has_value()) << *ready.error;

  ASSERT_TRUE(begin_recording(*engine, "cs2").has_value());
  std::vector<INPUT> inputs;
  for (WORD code : {kScanW, kScanA, kScanS, kScanD}) {
    inputs.push_back(key_input(code, false));
    inputs.push_back(key_input(code, true));
  }
  inputs.push_back(button_input(MOUSEEVENTF_LEFTDOWN));
  inputs.push_back(button_input(MOUSEEVENTF_LEFTUP));
  ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)),
            inputs.size());
  const CaptureStatus recorded =
      await_status(*engine, [&](const CaptureStatus& s) { return s.eventCount >= inputs.size(); });
  ASSERT_EQ(recorded.eventCount, inputs.size());

  auto finished = finish_capture(*engine);
  ASSERT_TRUE(finished.has_value()) << finished.error();
  const std::vector<std::pair<Control, bool>> expected = {
      {Control::W, true},      {Control::W, false},     {Control::A, true}, {Control::A, false},
      {Control::S, true},      {Control::S, false},     {Control::D, true}, {Control::D, false},
      {Control::Mouse1, true}, {Control::Mouse1, false}};
  std::vector<std::pair<Control, bool>> got;
  for (const InputEvent& e : finished->events)
    if (e.kind == InputEventKind::Input) got.emplace_back(*e.control, *e.pressed);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(finished->game, "cs2");
  engine.reset();

  // One capture folder, complete, with every event on its own line.
  std::vector<std::filesystem::path> folders;
  for (const auto& entry : std::filesystem::directory_iterator(sessions))
    folders.push_back(entry.path());
  ASSERT_EQ(folders.size(), 1u);
  const auto manifest = nlohmann::json::parse(read_file(folders[0] / "session.json"));
  EXPECT_EQ(manifest["complete"], true);
  EXPECT_EQ(manifest["game"], "cs2");
  EXPECT_EQ(manifest["eventCount"], inputs.size());
  EXPECT_TRUE(manifest["session"].is_object());
  const auto lines = read_lines(folders[0] / "events.ndjson");
  ASSERT_EQ(lines.size(), inputs.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], to_json_text(finished->events[i])) << i;
  EXPECT_EQ(read_file(folders[0] / "analog.ndjson"), "");
}

TEST_F(EngineSmokeTest, ThePollerReportsWhatItFoundWhereTheSdkShouldBe) {
  struct Case {
    const char* what;
    std::function<void(SdkPlaces&)> setup;
    std::optional<AnalogSdkStatus> state;  // none while an SDK is in use
    AnalogCapability capability;
  };
  const Case cases[] = {
      {"no SDK", [](SdkPlaces& p) { p.nowhere(); },
       AnalogSdkStatus{AnalogSdkStatus::Kind::NotInstalled, {}}, AnalogCapability::Unsupported},
      {"a file that is not an SDK", [](SdkPlaces& p) { p.unloadable(); },
       AnalogSdkStatus{AnalogSdkStatus::Kind::RestartRequired, {}}, AnalogCapability::Unsupported},
      {"the stand-in with a keyboard",
       [](SdkPlaces& p) {
         StandIn::keyboard();
         p.first_is(kStandInPath);
       },
       std::nullopt, AnalogCapability::PolledAnalog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn::reset();
    c.setup(places_);
    auto engine = start();
    ASSERT_NE(engine, nullptr);
    // The poller's first load has been made once it gave a reason or took an SDK.
    const CaptureStatus s = await_status(*engine, [](const CaptureStatus& s) {
      return s.analog.reason.has_value() || s.analog.capability != AnalogCapability::Unsupported;
    });
    EXPECT_EQ(s.analog.state, c.state);
    EXPECT_EQ(s.analog.capability, c.capability);
    if (!c.state) {
      EXPECT_EQ(s.analog.keyboardName, "Wooting 60HE");
    }
  }
}

}  // namespace
}  // namespace capture
