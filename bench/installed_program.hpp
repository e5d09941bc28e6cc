// What the benchmarks of the installed program share: starting it through a wrapper that
// records the wall clock just before it executes the program, waiting in the page for a
// change to be drawn, and printing figures with the machine's load beside them.
#pragma once

#include <curl/curl.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "installation.hpp"
#include "program_driver.hpp"

namespace installed_bench {

// Part of an async script that defines `ready` before it: waits until `ready()` holds, then for
// two frames, so that a frame showing the change has been drawn.
inline constexpr const char* kAfterFramesOnceReady = R"(
  await new Promise((resolve) => {
    if (ready()) return resolve();
    const watch = new MutationObserver(() => {
      if (ready()) { watch.disconnect(); resolve(); }
    });
    watch.observe(document, {subtree: true, childList: true, characterData: true, attributes: true});
  });
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
)";

inline double percentile(std::vector<double> values, double fraction) {
  const auto rank = static_cast<std::size_t>(fraction * double(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + rank, values.end());
  return values[rank];
}

inline double load_average() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

inline void print_figures(const char* name, const std::vector<double>& ms, const char* target) {
  std::printf("%-48s runs %zu  p50 %7.1f ms  max %7.1f ms  (target %s; load %.1f)\n", name,
              ms.size(), percentile(ms, 0.5), *std::max_element(ms.begin(), ms.end()), target,
              load_average());
}

// Starts the installed program through a wrapper that writes the wall clock (ms) into a file
// just before it executes the program; answers that file.
inline std::filesystem::path start_stamped(e2e::ProgramDriver& p,
                                           const e2e::Installation& installation) {
  const std::filesystem::path stamp = p.home() / "started";
  const std::filesystem::path wrapper = p.home() / "start-tovrin";
  std::ofstream(wrapper) << "#!/bin/bash\necho \"$EPOCHREALTIME\" >"
                         << tovrin_testing::shell_quote(stamp.string()) << "\nexec "
                         << tovrin_testing::shell_quote(installation.program().string())
                         << " \"$@\"\n";
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  e2e::Launch launch;
  launch.program = wrapper.string();
  p.start(launch);
  return stamp;
}

// The wall-clock time in ms that the wrapper wrote. Bash writes $EPOCHREALTIME with the
// locale's decimal mark.
inline double stamp_ms(const std::filesystem::path& file) {
  std::string text = e2e::read_text(file);
  std::replace(text.begin(), text.end(), ',', '.');
  if (text.empty()) throw e2e::DriveError("the program's start was not recorded");
  return std::stod(text) * 1000.0;
}

// From the wrapper's stamp to the first frame drawn once `ready` (a script defining `ready`)
// holds; also the part of it before the page's navigation began (its time origin).
struct StartFigures {
  double navigation_ms;
  double drawn_ms;
};

inline StartFigures start_until_drawn(e2e::ProgramDriver& p, const e2e::Installation& installation,
                                      const std::string& ready) {
  const auto stamp = start_stamped(p, installation);
  const e2e::json drawn = p.async_script(
      ready + kAfterFramesOnceReady +
      "return [performance.timeOrigin, performance.timeOrigin + performance.now()];");
  if (!drawn.is_array()) throw e2e::DriveError("the page was not drawn: " + drawn.dump());
  const double started = stamp_ms(stamp);
  return {drawn[0].get<double>() - started, drawn[1].get<double>() - started};
}

// The ms from a click on `element` (a script expression) to the first frame drawn once `ready`
// (a script defining `ready`) holds, timed in the page.
inline double click_until_drawn(e2e::ProgramDriver& p, const std::string& ready,
                                const std::string& element) {
  const e2e::json elapsed =
      p.async_script(ready + "const target = " + element +
                     ";"
                     "const pressed = performance.now();"
                     "target.click();" +
                     kAfterFramesOnceReady + "return performance.now() - pressed;");
  if (!elapsed.is_number()) throw e2e::DriveError("nothing was drawn: " + elapsed.dump());
  return elapsed.get<double>();
}

// Runs `body` with an X server of its own and this build tree installed; a failure is printed
// under `name` and gives exit code 1.
inline int run_installed(
    const char* name,
    const std::function<void(const std::string& display, const e2e::Installation&)>& body) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  try {
    win32_tests::XvfbServer xvfb(e2e::kScreen);
    if (!xvfb.running()) throw e2e::DriveError(xvfb.failure());
    const e2e::Installation installation;
    if (!installation.failure().empty()) throw e2e::DriveError(installation.failure());
    body(xvfb.display(), installation);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s: %s\n", name, failure.what());
    return 1;
  }
  return 0;
}

}  // namespace installed_bench
