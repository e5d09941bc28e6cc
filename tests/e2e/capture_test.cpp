// Recording with the real program: the Dashboard's devices, a capture made with XTest input and
// what it leaves on the timeline, on disk and on the Captures page.
#include <cctype>
#include <map>

#include "program_test.hpp"

namespace e2e {
namespace {

// One step of the input a test makes: a key held for a while, or a click of the left button.
struct Step {
  std::string control;  // "W", "A", "S", "D" or "Mouse1"
  int hold_ms = 0;
};

// A sequence that presses every control, with a click while a key is held.
const std::vector<Step> kSequence = {
    {"W", 180}, {"A", 120}, {"Mouse1"}, {"S", 90}, {"D", 150}, {"W", 60}, {"Mouse1"}, {"D", 70},
};

std::string key_name(const std::string& control) {
  std::string key = control;
  key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
  return key;
}

// The xdotool arguments that make `steps`, each after a short pause.
std::string xdotool_arguments(const std::vector<Step>& steps) {
  std::string arguments;
  for (const Step& step : steps) {
    arguments += "sleep 0.05 ";
    if (step.control == "Mouse1") {
      arguments += "click 1 ";
    } else {
      const std::string key = key_name(step.control);
      arguments += "keydown " + key + " sleep " + std::to_string(step.hold_ms / 1000.0) +
                   " keyup " + key + " ";
    }
  }
  return arguments;
}

std::map<std::string, int> presses_of(const std::vector<Step>& steps) {
  std::map<std::string, int> presses;
  for (const Step& step : steps) ++presses[step.control];
  return presses;
}

// The one folder the recordings left in the sessions folder.
std::filesystem::path only_capture(const ProgramDriver& p) {
  std::vector<std::filesystem::path> folders;
  std::error_code ignored;
  for (const auto& e : std::filesystem::directory_iterator(p.data_folder() / "sessions", ignored)) {
    folders.push_back(e.path());
  }
  if (folders.size() != 1) throw DriveError(std::to_string(folders.size()) + " capture folders");
  return folders.front();
}

class CaptureTest : public ProgramTest {
 protected:
  // Starts the program and waits until a capture can be started.
  void start_ready() {
    program().start();
    program().wait_until("return document.querySelector('.capture-button')?.disabled === false;",
                         "the capture button to be enabled");
  }

  void start_capture() {
    program().click_named("Start Capture");
    program().wait_until(
        "return document.querySelector('.capture-button')?.innerText.trim()"
        " === 'Stop Capture';",
        "the recording to start");
  }

  // The drawn spans and edges of each lane, by lane label.
  json timeline_marks() {
    return program().script(
        "const lanes = {};"
        "for (const lane of document.querySelectorAll('.timeline .lane')) {"
        "  const marks = (css) => lane.querySelectorAll('.mark-strip:not(.stowed) ' + css).length;"
        "  lanes[lane.querySelector('.lane-label').innerText.trim()] = {"
        "    active: marks('.input-span.active'), down: marks('.edge.down'),"
        "    up: marks('.edge.up')};"
        "}"
        "return lanes;");
  }
};

// The x11 driver lists Xvfb's XTEST keyboard and pointer; the stand-in SDK names the analog
// keyboard, which the keyboard tile shows.
TEST_F(CaptureTest, TheDashboardShowsBothDevicesConnected) {
  ProgramDriver& p = program();
  p.start();
  const json tiles = p.wait_for(
      "const tiles = [...document.querySelectorAll('.device-tile')].map((t) => t.innerText);"
      "return tiles.length === 2 && tiles.every((t) => t.includes('Connected')) ? tiles : null;");
  ASSERT_TRUE(tiles.is_array()) << p.text_of(".device-section");
  EXPECT_EQ(tiles[0].get<std::string>().substr(0, std::string(kAnalogKeyboard).size()),
            kAnalogKeyboard);
  EXPECT_NE(tiles[1].get<std::string>().find("Mouse Input"), std::string::npos);
  EXPECT_FALSE(p.named("Start Capture").empty());
  EXPECT_TRUE(
      p.truthy(p.wait_for("return document.querySelector('.capture-button')?.disabled === false;")))
      << "the capture button stays disabled with both devices connected";
  screenshot("dashboard");
}

// A capture made with real input: one active span with a press and a release edge per press on
// the timeline, the stream on disk in the order it was made, and the Captures page that lists
// it and opens it again.
TEST_F(CaptureTest, ACaptureShowsOnTheTimelineOnDiskAndOnTheCapturesPage) {
  ProgramDriver& p = program();
  start_ready();
  start_capture();
  p.xdotool(xdotool_arguments(kSequence));
  screenshot("dashboard-recording");
  p.click_named("Stop Capture");

  const std::map<std::string, std::string> lanes = {
      {"W", "W"}, {"A", "A"}, {"S", "S"}, {"D", "D"}, {"Mouse1", "M1"}};
  const auto presses = presses_of(kSequence);
  json marks;
  const auto every_lane_drawn = [&] {
    marks = timeline_marks();
    for (const auto& [control, label] : lanes) {
      if (!marks.contains(label) || marks[label]["active"] != presses.at(control)) return false;
    }
    return true;
  };
  const auto give_up = Clock::now() + kWaitLimit;
  while (!every_lane_drawn() && Clock::now() < give_up) std::this_thread::sleep_for(kPollPause);
  for (const auto& [control, label] : lanes) {
    SCOPED_TRACE(control);
    ASSERT_TRUE(marks.contains(label)) << marks.dump();
    EXPECT_EQ(marks[label]["active"], presses.at(control)) << marks.dump();
    EXPECT_EQ(marks[label]["down"], presses.at(control)) << marks.dump();
    EXPECT_EQ(marks[label]["up"], presses.at(control)) << marks.dump();
  }
  p.wait_until(
      "return document.querySelector('.capture-button')?.innerText.trim() !=="
      " 'Please wait…';",
      "the capture to be stopped");
  screenshot("dashboard-capture");

  // On disk: a finished manifest and one stream line per press and release, in order.
  const auto folder = only_capture(p);
  const json manifest = json::parse(read_text(folder / "session.json"));
  EXPECT_EQ(manifest["complete"], true);
  EXPECT_EQ(manifest["id"], folder.filename().string());
  const auto lines = read_lines(folder / "events.ndjson");
  std::vector<std::pair<std::string, bool>> recorded;
  std::int64_t previous = -1;
  for (const auto& line : lines) {
    const json event = json::parse(line);
    if (event["kind"] != "input") continue;
    recorded.emplace_back(event["control"], event["pressed"]);
    EXPECT_GT(event["timestampUs"].get<std::int64_t>(), previous) << line;
    previous = event["timestampUs"];
  }
  std::vector<std::pair<std::string, bool>> made;
  for (const Step& step : kSequence) {
    made.emplace_back(step.control, true);
    made.emplace_back(step.control, false);
  }
  EXPECT_EQ(recorded, made);
  EXPECT_EQ(manifest["eventCount"], lines.size());

  // After a new start, the Captures page lists it and opening it shows it on the Dashboard.
  p.end_program();
  p.start();
  p.click_named("Captures");
  const std::string row = p.find(".capture-row");
  ASSERT_FALSE(row.empty()) << p.text_of(".captures-panel");
  EXPECT_EQ(p.script("return document.querySelectorAll('.capture-row').length;"), 1);
  EXPECT_EQ(p.script("return document.querySelector('.capture-row .capture-edges').innerText;"),
            std::to_string(lines.size()));
  screenshot("captures");
  p.click(row);
  p.wait_until(
      "return document.querySelector('.workspace')?.getAttribute('aria-label') ==="
      " 'Dashboard';",
      "the opened capture to show on the Dashboard");
  EXPECT_TRUE(ProgramDriver::truthy(p.wait_for(
      "return document.querySelectorAll("
      "'.timeline .mark-strip:not(.stowed) .input-span.active').length === arguments[0];",
      {kSequence.size()})))
      << timeline_marks().dump();
}

// Closing the window ends the program; a recording under way is left as it stood, its manifest
// not completed, and the Captures page marks it.
TEST_F(CaptureTest, ClosingTheWindowDuringARecordingLeavesItIncomplete) {
  ProgramDriver& p = program();
  start_ready();
  start_capture();
  p.xdotool(xdotool_arguments({{"W", 100}, {"Mouse1"}, {"D", 80}}));
  const auto folder = only_capture(p);
  // The writer copies the records to disk as the recording runs.
  const auto give_up = Clock::now() + kWaitLimit;
  while (read_lines(folder / "events.ndjson").size() < 6 && Clock::now() < give_up) {
    std::this_thread::sleep_for(kPollPause);
  }
  // The window goes while the click is answered, so the click's own answer may be an error.
  p.command("POST", "/element/" + p.named("Close window") + "/click", json::object());
  const auto closed_by = Clock::now() + kWaitLimit;
  while (p.running() && Clock::now() < closed_by) std::this_thread::sleep_for(kPollPause);
  ASSERT_FALSE(p.running()) << "the program outlived its window";

  const json manifest = json::parse(read_text(folder / "session.json"));
  EXPECT_EQ(manifest["complete"], false) << manifest.dump();
  EXPECT_EQ(read_lines(folder / "events.ndjson").size(), 6u);

  p.end_program();
  p.start();
  p.click_named("Captures");
  ASSERT_FALSE(p.find(".capture-row").empty()) << p.text_of(".captures-panel");
  EXPECT_EQ(p.text_of(".capture-row .capture-status"), "Interrupted");
  screenshot("captures-interrupted");
}

}  // namespace
}  // namespace e2e
