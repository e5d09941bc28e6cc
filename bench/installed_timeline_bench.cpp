// The input timeline of the installed program on the full capture (250,000 events, 1,000,000
// samples, opened at start-up on the Dashboard), under Xvfb, driven through its page by
// WebKitWebDriver; a plain program that prints its figures. It takes the page benchmark's
// sequence of steps (apps/desktop/page/bench: the same helpers in the page, read from there and
// run once the page has loaded), each once the page has drawn ahead: scroll steps of half a view,
// jumps across the capture, the window changes through the Time window list, Previous/Next in the
// 60 s window pressed after it settles and back to back, the densest 60 s window; beside them the
// timing floor and a fixed loop in the same engine.
//
// What the page benchmark's MiniBrowser cannot show is the program's own web context: every 30 s
// the web process measures its footprint, and past half of its memory limit it releases memory
// on the page's main thread for a second or two, so a step taken then is slow. The sequence takes
// a few minutes, so several of those measurements fall inside it, and the web process's resident
// memory is read after every step.
// The build tree this was built in is installed into a temporary prefix first.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "full_capture.hpp"
#include "installed_program.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::json;
using namespace installed_bench;

constexpr const char* kStepGoal = "<= 100 ms";
// Where WebKit's memory relief starts by default on a machine with 3 GB or more: half of its
// default limit, the machine's memory at most 3 GB.
constexpr double kEngineReliefMb = 1536;
constexpr std::uint64_t kWindowUs = 60'000'000;

// The 60 s window a user stepping through the capture would meet with the most changes in it
// (the earliest of equals), as the page benchmark chooses it in its own capture.
struct Densest {
  std::uint64_t from_s = 0;
  std::size_t events = 0;
};

Densest densest_minute() {
  std::map<std::uint64_t, std::size_t> per_minute;
  for (const auto& event : bench_capture::full_capture_events()) {
    ++per_minute[event.timestampUs / kWindowUs];
  }
  Densest densest;
  for (const auto& [minute, count] : per_minute) {
    if (count > densest.events) densest = {minute * kWindowUs / 1'000'000, count};
  }
  return densest;
}

// The resident memory in MB of the program's largest web process; the driver's process group
// holds the program and every helper process it started.
double web_process_resident_mb(const e2e::ProgramDriver& p) {
  double most = 0;
  // The kernel keeps 15 characters of a command's name.
  for (const pid_t pid : p.processes("WebKitWebProces")) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) != 0) continue;
      most = std::max(most, std::stod(line.substr(6)) / 1024.0);
      break;
    }
  }
  return most;
}

// The program's web process may hold the machine's memory before WebKit releases memory at
// once, which it starts at half of that limit.
double program_relief_mb() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_bytes = sysconf(_SC_PAGESIZE);
  return static_cast<double>(pages) * static_cast<double>(page_bytes) / (1024.0 * 1024.0) / 2;
}

std::string with_thousands(std::size_t value) {
  std::string digits = std::to_string(value);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

// The page's helpers, and the steps taken through them, with what every step leaves behind.
class TimelineSequence {
 public:
  explicit TimelineSequence(e2e::ProgramDriver& p) : p_(p) {
    const std::string helpers = e2e::read_text(fs::path(TOVRIN_PAGE_BENCH_DIR) / kHelpersFile);
    if (helpers.empty()) throw e2e::DriveError(std::string("no page helpers in ") + kHelpersFile);
    p_.script(helpers);
    plan_ = p_.script("return window.__bench.plan;");
    most_resident_mb_ = web_process_resident_mb(p_);
  }

  const json& plan() const { return plan_; }

  // A helper's answer: `window.__bench[name](...args)`.
  json call(const std::string& name, const std::vector<json>& args = {}) {
    json call_args = json::array({name});
    for (const json& arg : args) call_args.push_back(arg);
    const json answer = p_.async_script(
        "const [name, ...rest] = args; return await window.__bench[name](...rest);", call_args);
    if (answer.is_object() && answer.contains("error")) {
      throw e2e::DriveError("the page's " + name + " failed: " + answer["error"].dump());
    }
    return answer;
  }

  // One timed step, taken once the page has drawn ahead unless `settled` is false; answers its ms.
  double step(const std::string& name, const std::vector<json>& args = {}, bool settled = true) {
    if (settled) ahead_ms_.push_back(call("settle").get<double>());
    const json result = call(name, args);
    if (!result.is_object() || !result.contains("ms")) {
      throw e2e::DriveError("the page's " + name + " timed nothing: " + result.dump());
    }
    most_resident_mb_ = std::max(most_resident_mb_, web_process_resident_mb(p_));
    most_elements_ = std::max(most_elements_, result["elements"].get<std::size_t>());
    most_drawn_ = std::max(most_drawn_, result["allElements"].get<std::size_t>());
    last_elements_ = result["elements"].get<std::size_t>();
    return result["ms"].get<double>();
  }

  const std::vector<double>& ahead_ms() const { return ahead_ms_; }
  double most_resident_mb() const { return most_resident_mb_; }
  std::size_t most_elements() const { return most_elements_; }
  std::size_t most_drawn() const { return most_drawn_; }
  std::size_t last_elements() const { return last_elements_; }

 private:
  static constexpr const char* kHelpersFile = "timeline-page-helpers.js";

  e2e::ProgramDriver& p_;
  json plan_;
  std::vector<double> ahead_ms_;
  double most_resident_mb_ = 0;
  std::size_t most_elements_ = 0;
  std::size_t most_drawn_ = 0;
  std::size_t last_elements_ = 0;
};

struct Figures {
  double peer_ms = 0;
  std::vector<double> floor, scroll, jumps, changes, steps, hasty, ahead;
  std::vector<std::string> windows;
  double densest_ms = 0;
  std::size_t densest_elements = 0;
};

Figures measure(TimelineSequence& sequence, const Densest& densest) {
  const json& plan = sequence.plan();
  Figures figures;
  figures.peer_ms = sequence.call("peer").get<double>();
  // Measured once the page has drawn ahead, like every step below.
  sequence.call("settle");
  for (int i = 0; i < plan["floorRuns"].get<int>(); ++i) {
    figures.floor.push_back(sequence.step("floor", {}, false));
  }
  for (int i = 0; i < plan["scrollSteps"].get<int>(); ++i) {
    figures.scroll.push_back(sequence.step("scrollHalfView"));
  }
  for (const auto& at : plan["jumps"]) figures.jumps.push_back(sequence.step("jump", {at}));
  for (const auto& label : plan["windows"]) {
    figures.windows.push_back(label.get<std::string>());
    figures.changes.push_back(sequence.step("chooseWindow", {label}));
  }
  sequence.step("timeFrom", {plan["stepsFromS"]}, false);
  const auto presses = [&](int count, bool settled, std::vector<double>& into) {
    for (int i = 0; i < count; ++i) {
      const char* name = i < count / 2 ? "Next time window" : "Previous time window";
      into.push_back(sequence.step("press", {name}, settled));
    }
  };
  presses(plan["steps"].get<int>(), true, figures.steps);
  // The same steps pressed as soon as the last one is drawn: what drawing ahead cannot help.
  presses(plan["hastySteps"].get<int>(), false, figures.hasty);
  figures.ahead = sequence.ahead_ms();
  figures.densest_ms = sequence.step("timeFrom", {densest.from_s});
  figures.densest_elements = sequence.last_elements();
  return figures;
}

void print_value(const char* name, const std::string& value) {
  std::printf("%-48s %s\n", name, value.c_str());
}

}  // namespace

int main() {
  return run_installed("installed timeline benchmark", [](const std::string& display,
                                                          const e2e::Installation& installation) {
    const double load_before = load_average();
    const Densest densest = densest_minute();
    e2e::ProgramDriver p(display);
    if (!bench_capture::write_full_capture(p.data_folder() / "sessions")) {
      throw e2e::DriveError("the full capture could not be written");
    }
    e2e::Launch launch;
    launch.program = installation.program().string();
    p.start(launch);
    p.wait_until("return document.querySelector('.timeline .input-span') !== null;",
                 "the full capture's timeline");

    const auto began = std::chrono::steady_clock::now();
    TimelineSequence sequence(p);
    const Figures figures = measure(sequence, densest);
    const double run_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double load_after = load_average();

    std::printf("installed timeline benchmark: %s events, %s depth samples, the program's window\n",
                with_thousands(bench_capture::kFullEvents).c_str(),
                with_thousands(bench_capture::kFullSamples).c_str());
    print_figures("scroll step of half a view", figures.scroll, kStepGoal);
    print_figures("scroll jump across the capture", figures.jumps, kStepGoal);
    print_figures("window change through the Time window list", figures.changes, kStepGoal);
    std::string each;
    for (std::size_t i = 0; i < figures.changes.size(); ++i) {
      char ms[32];
      std::snprintf(ms, sizeof ms, " %.0f ms", figures.changes[i]);
      each += (i == 0 ? "" : ", ") + figures.windows[i] + ms;
    }
    std::printf("  each: %s\n", each.c_str());
    print_figures("Previous/Next in the 60 s window", figures.steps, kStepGoal);
    print_figures("  the same pressed back to back", figures.hasty, "none");
    print_figures("  drawing ahead before a step, until still", figures.ahead, "none");
    print_value(("elements, densest 60 s window (from " + std::to_string(densest.from_s) + " s, " +
                 with_thousands(densest.events) + " events)")
                    .c_str(),
                std::to_string(figures.densest_elements) + "  (drawn in " +
                    std::to_string(static_cast<int>(figures.densest_ms + 0.5)) + " ms)");
    print_value("most elements seen in the timeline", std::to_string(sequence.most_elements()));
    print_value("most elements drawn, out of sight included",
                std::to_string(sequence.most_drawn()));
    char line[200];
    const double relief_mb = program_relief_mb();
    std::snprintf(line, sizeof line,
                  "%.0f MB  (the program's relief from %.0f MB, half the machine's memory%s; "
                  "WebKit's default from %.0f MB)",
                  sequence.most_resident_mb(), relief_mb,
                  sequence.most_resident_mb() >= relief_mb ? ", past it" : "", kEngineReliefMb);
    print_value("web process resident memory, most after a step", line);
    print_figures("floor: one attribute changed, its frame drawn", figures.floor, "the floor");
    std::snprintf(line, sizeof line, "%.1f ms", figures.peer_ms);
    print_value("peer: 10^8 additions in the engine", line);
    std::snprintf(line, sizeof line, "%.0f s", run_s);
    print_value("the sequence's run", line);
    std::snprintf(line, sizeof line, "%.1f -> %.1f", load_before, load_after);
    print_value("load average (1 min) before -> after", line);
  });
}
