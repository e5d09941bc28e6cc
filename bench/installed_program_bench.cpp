// The installed program under Xvfb, driven through its page by WebKitWebDriver, as a user meets
// it; each run takes seconds, so this is a plain program that prints its figures:
// - start: from the moment the program's process starts (a wrapper records the wall clock just
//   before it executes the program) to the first frame drawn after both device tiles show their
//   connected status, and the part of it before the page's navigation began;
// - stop: from pressing Stop Capture after a 10-second capture with key presses and clicks in it
//   to the first frame drawn after the timeline shows the capture's spans.
// The build tree this was built in is installed into a temporary prefix first.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "installed_program.hpp"

namespace {

using e2e::json;
using namespace installed_bench;

constexpr int kStartRuns = 7;
constexpr int kStopRuns = 3;
constexpr auto kCaptureLength = std::chrono::seconds(10);
// About 8.5 s of input: A and D strafes with a click after each, and a W tap.
constexpr int kInputRounds = 6;
constexpr const char* kInputRound =
    "keydown a sleep 0.35 keyup a click 1 keydown d sleep 0.3 keyup d click 1 sleep 0.2 "
    "keydown w sleep 0.25 keyup w sleep 0.3";

constexpr const char* kTilesConnected =
    "const ready = () => [...document.querySelectorAll('.device-tile .device-status')]"
    "    .filter((s) => s.innerText.includes('Connected')).length === 2;";

constexpr const char* kTimelineSpans =
    "const ready = () => document.querySelector('.timeline .input-span') !== null;";

StartFigures start_to_dashboard(const std::string& display, const e2e::Installation& installation) {
  e2e::ProgramDriver p(display);
  return start_until_drawn(p, installation, kTilesConnected);
}

// One program, several captures: each starts, records kCaptureLength with input, and is stopped
// by a press timed in the page.
std::vector<double> stop_to_timeline_ms(const std::string& display,
                                        const e2e::Installation& installation) {
  e2e::ProgramDriver p(display);
  e2e::Launch launch;
  launch.program = installation.program().string();
  p.start(launch);
  p.wait_until(std::string(kTilesConnected) + "return ready();", "both devices connected");
  std::vector<double> ms;
  for (int run = 0; run < kStopRuns; ++run) {
    p.wait_until("return document.querySelector('.capture-button')?.disabled === false;",
                 "the capture button enabled");
    p.click_named("Start Capture");
    p.wait_until(
        "return document.querySelector('.capture-button')?.innerText.trim() === 'Stop Capture';",
        "the capture recording");
    const auto recording = e2e::Clock::now();
    std::string input;
    for (int round = 0; round < kInputRounds; ++round) input += std::string(" ") + kInputRound;
    p.xdotool(input);
    std::this_thread::sleep_until(recording + kCaptureLength);
    ms.push_back(click_until_drawn(p, kTimelineSpans, "document.querySelector('.capture-button')"));
  }
  return ms;
}

}  // namespace

int main() {
  return run_installed("installed program benchmark", [](const std::string& display,
                                                         const e2e::Installation& installation) {
    std::vector<double> navigation, dashboard;
    for (int run = 0; run < kStartRuns; ++run) {
      const StartFigures figures = start_to_dashboard(display, installation);
      navigation.push_back(figures.navigation_ms);
      dashboard.push_back(figures.drawn_ms);
    }
    print_figures("start to Dashboard with device status drawn", dashboard, "<= 1000 ms");
    print_figures("  of it, start to the page's navigation", navigation, "none");
    print_figures("Stop Capture (10 s capture) to timeline drawn",
                  stop_to_timeline_ms(display, installation), "<= 300 ms");
  });
}
