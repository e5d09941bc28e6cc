// Opening the largest capture in the installed program under Xvfb, driven through its page by
// WebKitWebDriver, as a user meets it; a plain program that prints its figures:
// - start to the timeline drawn with a full capture (250,000 events, 1,000,000 samples) as the
//   newest complete capture, beside start to the empty timeline with no capture at all, in
//   the same run; the difference is what opening the capture costs at start-up;
// - pressing that capture's row on the Captures page to its timeline drawn on the Dashboard
//   (the capture is marked interrupted there, so that start-up opens nothing and the timeline
//   that appears is the one opened from the row).
// The build tree this was built in is installed into a temporary prefix first.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "full_capture.hpp"
#include "installed_program.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::json;
using namespace installed_bench;

constexpr int kRuns = 3;

constexpr const char* kEmptyTimeline =
    "const ready = () => document.querySelector('.timeline.timeline-empty') !== null;";
constexpr const char* kTimelineSpans =
    "const ready = () => document.querySelector('.timeline .input-span') !== null;";

// Writes the full capture into the program's library; `complete` false marks it interrupted.
void put_full_capture(const e2e::ProgramDriver& p, bool complete) {
  const fs::path sessions = p.data_folder() / "sessions";
  const auto id = bench_capture::write_full_capture(sessions);
  if (!id) throw e2e::DriveError("the full capture could not be written");
  if (complete) return;
  const fs::path manifest = sessions / *id / "session.json";
  json value = json::parse(e2e::read_text(manifest));
  value["complete"] = false;
  std::ofstream(manifest, std::ios::trunc) << value.dump();
}

double open_from_captures_page(const std::string& display, const e2e::Installation& installation) {
  e2e::ProgramDriver p(display);
  put_full_capture(p, false);
  start_until_drawn(p, installation, kEmptyTimeline);
  p.click_named("Captures");
  p.wait_until("return document.querySelector('.capture-row') !== null;", "the capture's row");
  return click_until_drawn(p, kTimelineSpans, "document.querySelector('.capture-row')");
}

}  // namespace

int main() {
  return run_installed("installed capture benchmark", [](const std::string& display,
                                                         const e2e::Installation& installation) {
    std::vector<double> empty, full, cost, from_row;
    for (int run = 0; run < kRuns; ++run) {
      {
        e2e::ProgramDriver p(display);
        empty.push_back(start_until_drawn(p, installation, kEmptyTimeline).drawn_ms);
      }
      {
        e2e::ProgramDriver p(display);
        put_full_capture(p, true);
        full.push_back(start_until_drawn(p, installation, kTimelineSpans).drawn_ms);
      }
      cost.push_back(full.back() - empty.back());
      from_row.push_back(open_from_captures_page(display, installation));
    }
    print_figures("start to empty timeline, no capture", empty, "the floor");
    print_figures("start to timeline of the full capture", full, "none");
    print_figures("  opening it at start-up (full - empty)", cost, "<= 2800 ms");
    print_figures("Captures page row to its timeline drawn", from_row, "<= 2800 ms");
  });
}
