// The installed program under Xvfb, driven through its page by WebKitWebDriver, as a user meets
// it; each run takes seconds, so this is a plain program that prints its figures:
// - start: from the moment the program's process starts (a wrapper records the wall clock just
//   before it executes the program) to the first frame drawn after both device tiles show their
//   connected status, and the part of it before the page's navigation began;
// - stop: from pressing Stop Capture after a 10-second capture with key presses and clicks in it
//   to the first frame drawn after the timeline shows the capture's spans.
// The build tree this was built in is installed into a temporary prefix first.
#include <curl/curl.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "installation.hpp"
#include "program_driver.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::json;
using tovrin_testing::shell_quote;

constexpr int kStartRuns = 7;
constexpr int kStopRuns = 3;
constexpr auto kCaptureLength = std::chrono::seconds(10);
// About 8.5 s of input: A and D strafes with a click after each, and a W tap.
constexpr int kInputRounds = 6;
constexpr const char* kInputRound =
    "keydown a sleep 0.35 keyup a click 1 keydown d sleep 0.3 keyup d click 1 sleep 0.2 "
    "keydown w sleep 0.25 keyup w sleep 0.3";

// Part of an async script that defines `ready` before it: waits until `ready()` holds, then for
// two frames, so that a frame showing the change has been drawn.
constexpr const char* kAfterFramesOnceReady = R"(
  await new Promise((resolve) => {
    if (ready()) return resolve();
    const watch = new MutationObserver(() => {
      if (ready()) { watch.disconnect(); resolve(); }
    });
    watch.observe(document, {subtree: true, childList: true, characterData: true, attributes: true});
  });
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
)";

constexpr const char* kTilesConnected =
    "const ready = () => [...document.querySelectorAll('.device-tile .device-status')]"
    "    .filter((s) => s.innerText.includes('Connected')).length === 2;";

constexpr const char* kTimelineSpans =
    "const ready = () => document.querySelector('.timeline .input-span') !== null;";

double percentile(std::vector<double> values, double fraction) {
  const auto rank = static_cast<std::size_t>(fraction * double(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + rank, values.end());
  return values[rank];
}

void print_figures(const char* name, const std::vector<double>& ms, const char* target) {
  std::printf("%-44s runs %zu  p50 %7.1f ms  max %7.1f ms  (target %s)\n", name, ms.size(),
              percentile(ms, 0.5), *std::max_element(ms.begin(), ms.end()), target);
}

// The wall-clock time in ms that the wrapper wrote. Bash writes $EPOCHREALTIME with the
// locale's decimal mark.
double stamp_ms(const fs::path& file) {
  std::string text = e2e::read_text(file);
  std::replace(text.begin(), text.end(), ',', '.');
  if (text.empty()) throw e2e::DriveError("the program's start was not recorded");
  return std::stod(text) * 1000.0;
}

struct StartFigures {
  double navigation_ms;  // to the moment the page's navigation began (its time origin)
  double dashboard_ms;
};

StartFigures start_to_dashboard(const std::string& display, const e2e::Installation& installation) {
  e2e::ProgramDriver p(display);
  const fs::path stamp = p.home() / "started";
  const fs::path wrapper = p.home() / "start-tovrin";
  std::ofstream(wrapper) << "#!/bin/bash\necho \"$EPOCHREALTIME\" >" << shell_quote(stamp.string())
                         << "\nexec " << shell_quote(installation.program().string())
                         << " \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  e2e::Launch launch;
  launch.program = wrapper.string();
  p.start(launch);
  const json drawn = p.async_script(
      std::string(kTilesConnected) + kAfterFramesOnceReady +
      "return [performance.timeOrigin, performance.timeOrigin + performance.now()];");
  if (!drawn.is_array()) throw e2e::DriveError("the Dashboard was not drawn: " + drawn.dump());
  const double started = stamp_ms(stamp);
  return {drawn[0].get<double>() - started, drawn[1].get<double>() - started};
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
    const json elapsed =
        p.async_script(std::string(kTimelineSpans) +
                       "const button = document.querySelector('.capture-button');"
                       "const pressed = performance.now();"
                       "button.click();" +
                       kAfterFramesOnceReady + "return performance.now() - pressed;");
    if (!elapsed.is_number()) throw e2e::DriveError("no timeline was drawn: " + elapsed.dump());
    ms.push_back(elapsed.get<double>());
  }
  return ms;
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  try {
    win32_tests::XvfbServer xvfb(e2e::kScreen);
    if (!xvfb.running()) throw e2e::DriveError(xvfb.failure());
    const e2e::Installation installation;
    if (!installation.failure().empty()) throw e2e::DriveError(installation.failure());

    std::vector<double> navigation, dashboard;
    for (int run = 0; run < kStartRuns; ++run) {
      const StartFigures figures = start_to_dashboard(xvfb.display(), installation);
      navigation.push_back(figures.navigation_ms);
      dashboard.push_back(figures.dashboard_ms);
    }
    print_figures("start to Dashboard with device status drawn", dashboard, "<= 1000 ms");
    print_figures("  of it, start to the page's navigation", navigation, "none");
    print_figures("Stop Capture (10 s capture) to timeline drawn",
                  stop_to_timeline_ms(xvfb.display(), installation), "<= 300 ms");
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "installed program benchmark: %s\n", failure.what());
    return 1;
  }
  return 0;
}
