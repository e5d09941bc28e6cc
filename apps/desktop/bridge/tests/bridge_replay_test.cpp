// The commands as the page calls them, through bridge-replay: the real command handler, setup
// step and managed states on a headless shell, the capture engine on simulated devices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tovrin_testing/command_output.hpp"
#include "tovrin_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::string_literals;

using tovrin_testing::TempDir;

using ReplayRun = tovrin_testing::CommandOutput;
// Shell-quotes each path and argument, because the run line goes through the shell.
std::string quote(const std::string& s) {
  return tovrin_testing::shell_quote(s);
}

// Runs bridge-replay on `script` with `options` ("--data DIR" and the like) and the
// environment `env` ("XDG_CONFIG_HOME=..." prefixes).
ReplayRun replay(const std::string& script, const std::string& options, const fs::path& scratch,
                 const std::string& env = "") {
  // The script is written to the same file on every call, so each replay overwrites the previous
  // script.
  const fs::path file = scratch / "script.ndjson";
  std::ofstream(file) << script;
  // The environment prefix comes first, so its assignments apply only to this one run.
  return tovrin_testing::run_command(env + " " + quote(TOVRIN_BRIDGE_REPLAY) + " " + options + " " +
                                     quote(file.string()));
}

// Plugs a keyboard as device 1 and a mouse as device 2 at time 0; most scripts begin with these
// two lines.
constexpr const char* kDevices =
    "{\"at\":0,\"plug\":\"keyboard\",\"device\":1}\n{\"at\":0,\"plug\":\"mouse\",\"device\":2}\n";

// Each case: script lines after the devices, and the exact lines printed.
struct Case {
  const char* name;
  std::string script;
  std::vector<std::string> expected;
  // Prints only the case name, so a failing case is reported by name rather than by its contents.
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class BridgeScripts : public ::testing::TestWithParam<Case> {};

TEST_P(BridgeScripts, AnswerAsThePageExpects) {
  TempDir scratch;
  // Data goes to scratch/data and XDG_CONFIG_HOME points into scratch/config, so the run keeps its
  // files inside the scratch folder.
  const ReplayRun run =
      replay(std::string(kDevices) + GetParam().script,
             "--data " + quote((scratch.path() / "data").string()), scratch.path(),
             "XDG_CONFIG_HOME=" + quote((scratch.path() / "config").string()));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.lines, GetParam().expected);
}

// args_text passes the arguments as raw text rather than as a JSON value; here it sets gameChosen
// while leaving the earlier changes in place.
const std::string kArgsText =
    R"({"at":1,"call":"set_preferences","args_text":"{\"preferences\":{\"gameChosen\":true}}"})";

// Case by case: names match only exactly; preferences merge the given changes into what is stored,
// and a refused change leaves it as it was; timings append in order, and an array [0.5,1200] is
// accepted as an observation; autostart answers the state read back; capture arguments are checked
// before the engine; a null dialog line is a cancel answered as null, a fail line is the dialog's
// error, an import with no queued dialog answers null, and an export missing name fails before any
// dialog.
INSTANTIATE_TEST_SUITE_P(
    Commands, BridgeScripts,
    ::testing::Values(
        Case{"names_match_exactly",
             R"({"at":1,"call":"app_version"}
{"at":1,"call":"App_version"}
{"at":1,"call":"app_version "}
{"at":1,"call":"dance"}
)",
             {R"({"at":1,"call":"app_version","ok":"0.1.20"})",
              R"({"at":1,"call":"App_version","refused":"Command App_version not found"})",
              R"({"at":1,"call":"app_version ","refused":"Command app_version  not found"})",
              R"({"at":1,"call":"dance","refused":"Command dance not found"})"}},
        Case{
            "preferences_round_trip",
            R"({"at":1,"call":"preferences"}
{"at":1,"call":"set_preferences","args":{"preferences":{"game":"valorant","autoUpdateCheck":false}}}
)" + kArgsText + R"(
{"at":1,"call":"set_preferences","args":{"preferences":[1]}}
{"at":1,"call":"set_preferences","args":{}}
{"at":1,"call":"preferences"}
)",
            {R"({"at":1,"call":"preferences","ok":{"game":"unknown","autoUpdateCheck":true,"gameChosen":false}})",
             R"({"at":1,"call":"set_preferences","ok":{"game":"valorant","autoUpdateCheck":false,"gameChosen":false}})",
             R"({"at":1,"call":"set_preferences","ok":{"game":"valorant","autoUpdateCheck":false,"gameChosen":true}})",
             R"({"at":1,"call":"set_preferences","error":"invalid args `preferences` for command `set_preferences`: invalid type: an array, expected struct Changes"})",
             R"({"at":1,"call":"set_preferences","error":"invalid args `preferences` for command `set_preferences`: command set_preferences missing required key preferences"})",
             R"({"at":1,"call":"preferences","ok":{"game":"valorant","autoUpdateCheck":false,"gameChosen":true}})"}},
        Case{
            "timings",
            R"({"at":1,"call":"analysis_timings"}
{"at":1,"call":"record_analysis_timing","args":{"observation":[0.5,1200]}}
{"at":1,"call":"record_analysis_timing","args":{"observation":{"workload":2,"ms":900}}}
{"at":1,"call":"record_analysis_timing","args":{"observation":{"workload":0.5}}}
{"at":1,"call":"record_analysis_timing","args":{"observation":"fast"}}
{"at":1,"call":"analysis_timings"}
)",
            {R"({"at":1,"call":"analysis_timings","ok":[]})",
             R"({"at":1,"call":"record_analysis_timing","ok":[{"workload":0.5,"ms":1200}]})",
             R"({"at":1,"call":"record_analysis_timing","ok":[{"workload":0.5,"ms":1200},{"workload":2.0,"ms":900}]})",
             R"({"at":1,"call":"record_analysis_timing","error":"invalid args `observation` for command `record_analysis_timing`: missing field `ms`"})",
             R"({"at":1,"call":"record_analysis_timing","error":"invalid args `observation` for command `record_analysis_timing`: invalid type: a string, expected struct Observation"})",
             R"({"at":1,"call":"analysis_timings","ok":[{"workload":0.5,"ms":1200},{"workload":2.0,"ms":900}]})"}},
        Case{
            "autostart_reads_back",
            R"({"at":1,"call":"autostart_enabled"}
{"at":1,"call":"set_autostart","args":{"enabled":true}}
{"at":1,"call":"set_autostart","args":{"enabled":true}}
{"at":1,"call":"autostart_enabled"}
{"at":1,"call":"set_autostart","args":{"enabled":"yes"}}
{"at":1,"call":"set_autostart","args":{"enabled":false}}
)",
            {R"({"at":1,"call":"autostart_enabled","ok":false})",
             R"({"at":1,"call":"set_autostart","ok":true})",
             R"({"at":1,"call":"set_autostart","ok":true})",
             R"({"at":1,"call":"autostart_enabled","ok":true})",
             R"({"at":1,"call":"set_autostart","error":"invalid args `enabled` for command `set_autostart`: invalid type: a string, expected a boolean"})",
             R"({"at":1,"call":"set_autostart","ok":false})"}},
        Case{
            "capture_arguments_before_the_engine",
            R"({"at":1,"call":"start_capture","args":{}}
{"at":1,"call":"start_capture","args":{"game":7}}
{"at":1,"call":"start_capture","args":{"game":"chess"}}
{"at":1,"call":"open_capture","args":{"id":"../x"}}
{"at":1,"call":"open_capture","args":{}}
)",
            {R"({"at":1,"call":"start_capture","error":"invalid args `game` for command `start_capture`: command start_capture missing required key game"})",
             R"({"at":1,"call":"start_capture","error":"invalid args `game` for command `start_capture`: invalid type: a whole number, expected a string"})",
             R"({"at":1,"call":"start_capture","error":"Unknown game selection."})",
             R"({"at":1,"call":"open_capture","error":"That is not a capture tovrin recorded."})",
             R"({"at":1,"call":"open_capture","error":"invalid args `id` for command `open_capture`: command open_capture missing required key id"})"}},
        Case{
            "timeline_dialogs",
            R"({"at":1,"dialog":null}
{"at":1,"call":"export_timeline","args":{"session":{"b":1,"a":[true]},"name":"x.json"}}
{"at":1,"dialog":{"fail":"no portal"}}
{"at":1,"call":"import_timeline"}
{"at":1,"call":"import_timeline"}
{"at":1,"call":"export_timeline","args":{"session":{}}}
)",
            {R"({"at":1,"call":"export_timeline","ok":null})",
             R"({"at":1,"call":"import_timeline","error":"The file dialog could not be opened: no portal"})",
             R"({"at":1,"call":"import_timeline","ok":null})",
             R"({"at":1,"call":"export_timeline","error":"invalid args `name` for command `export_timeline`: command export_timeline missing required key name"})"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every folder command fails with its own text for the settings or the captures folder, while
// capture_status still answers, because the engine does not need the data folder.
TEST(BridgeReplay, WithoutADataFolderTheFolderCommandsSaySo) {
  TempDir scratch;
  const ReplayRun run = replay(std::string(kDevices) + R"({"at":1,"call":"preferences"}
{"at":1,"call":"set_preferences","args":{"preferences":{}}}
{"at":1,"call":"analysis_timings"}
{"at":1,"call":"recent_captures"}
{"at":1,"call":"open_capture","args":{"id":"session-1"}}
{"at":1,"call":"capture_status"}
)",
                               "--no-data", scratch.path());
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 6u);
  const char* settings = "tovrin could not find where its settings are kept.";
  const char* captures = "tovrin could not find where its captures are kept.";
  EXPECT_EQ(json::parse(run.lines[0])["error"], settings);
  EXPECT_EQ(json::parse(run.lines[1])["error"], settings);
  EXPECT_EQ(json::parse(run.lines[2])["error"], settings);
  EXPECT_EQ(json::parse(run.lines[3])["error"], captures);
  EXPECT_EQ(json::parse(run.lines[4])["error"], captures);
  EXPECT_EQ(json::parse(run.lines[5])["ok"]["receiverReady"], true);
}

TEST(BridgeReplay, AFailedEngineAnswersItsStartErrorEveryTime) {
  TempDir scratch;
  // The fail line makes the engine's start fail; the start error is printed once at time 0 and
  // then answered by every capture command, while argument errors still come first and app_version
  // is unaffected.
  const ReplayRun run = replay(R"({"at":0,"fail":"RegisterClassW","error":1410}
{"at":1,"call":"start_capture","args":{}}
{"at":1,"call":"start_capture","args":{"game":"cs2"}}
{"at":1,"call":"capture_status"}
{"at":1,"call":"stop_capture"}
{"at":2,"call":"capture_status"}
{"at":2,"call":"app_version"}
)",
                               "--no-data", scratch.path());
  ASSERT_EQ(run.exit_code, 0);
  // The text joins the failing call, the system's message and its error number, in the form shown.
  const std::string error = "RegisterClassW: Class already exists. (os error 1410)";
  const std::vector<std::string> expected = {
      R"({"at":0,"start_error":")" + error + R"("})",
      R"({"at":1,"call":"start_capture","error":"invalid args `game` for command `start_capture`: command start_capture missing required key game"})",
      R"({"at":1,"call":"start_capture","error":")" + error + R"("})",
      R"({"at":1,"call":"capture_status","error":")" + error + R"("})",
      R"({"at":1,"call":"stop_capture","error":")" + error + R"("})",
      R"({"at":2,"call":"capture_status","error":")" + error + R"("})",
      R"({"at":2,"call":"app_version","ok":"0.1.20"})",
  };
  EXPECT_EQ(run.lines, expected);
}

// Files in the data folder before the run: a text, or none for a named pipe; a file that
// claims a length is the text followed by a hole up to that length (a sparse file, which takes
// no disk).
struct DataFile {
  // Relative to the data folder; parent folders are created as needed.
  const char* path;
  // A file with no text is made as a named pipe.
  std::optional<std::string> text;
  // Zero keeps the file at its text's length; any other value extends it with a hole to that size.
  std::uint64_t claims = 0;
};

// Two to the 40th bytes; the files are sparse, so they need no disk.
constexpr std::uint64_t kTerabyte = std::uint64_t(1) << 40;

struct DataCase {
  const char* name;
  std::vector<DataFile> files;
  std::string script;  // "@DATA@" stands for the data folder
  std::vector<std::string> expected;
  friend void PrintTo(const DataCase& c, std::ostream* out) { *out << c.name; }
};

std::string with_data(std::string text, const fs::path& data) {
  // Replaces every occurrence, because a script can name the data folder more than once.
  for (auto at = text.find("@DATA@"); at != std::string::npos; at = text.find("@DATA@"))
    text.replace(at, 6, data.string());
  return text;
}

class BridgeData : public ::testing::TestWithParam<DataCase> {};

// A reader that waits for a writer of a named pipe blocks the program: after a few seconds each
// pipe is opened for writing from here, which lets the run end and the test fail, not hang.
TEST_P(BridgeData, ReadsWhatTheDataFolderHolds) {
  TempDir scratch;
  const fs::path data = scratch.path() / "data";
  std::vector<fs::path> pipes;
  for (const auto& f : GetParam().files) {
    const fs::path path = data / f.path;
    fs::create_directories(path.parent_path());
    if (f.text) {
      // The stream is closed at the end of this statement, before resize_file extends the file.
      std::ofstream(path, std::ios::binary) << *f.text;
      if (f.claims > 0) fs::resize_file(path, f.claims);
    } else {
      // Mode 0600 gives the owner read and write access; a reader that opens the pipe waits until
      // a writer opens it.
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      pipes.push_back(path);
    }
  }
  std::atomic<bool> done{false};
  std::atomic<bool> released{false};
  // Checks every 100 ms; after 20 seconds it opens each pipe for writing without blocking, which
  // succeeds only when some reader has the pipe open, so a stuck read is released and marked.
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (std::chrono::steady_clock::now() < deadline) continue;
      for (const auto& pipe : pipes) {
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
          // Stays false unless some pipe had a reader waiting past the deadline, which is what the
          // later expectation reports.
          released = true;
          ::close(writer);
        }
      }
    }
  });
  const ReplayRun run = replay(std::string(kDevices) + with_data(GetParam().script, data),
                               "--data " + quote(data.string()), scratch.path(),
                               "XDG_CONFIG_HOME=" + quote((scratch.path() / "config").string()));
  // Set only after the run returns; joining the watchdog before the checks keeps released stable
  // while it is read.
  done = true;
  watchdog.join();
  EXPECT_FALSE(released) << "the program waited for a writer of a named pipe";
  EXPECT_EQ(run.exit_code, 0);
  std::vector<std::string> expected;
  // Expected lines can quote the data folder too, so they get the same substitution as the script.
  for (const auto& line : GetParam().expected) expected.push_back(with_data(line, data));
  EXPECT_EQ(run.lines, expected);
}

// Also written as session-6's manifest in the file cases, where it is always made unreadable, so
// only session-7 is ever listed.
const std::string kManifest7 =
    R"({"id":"session-7","startedEpochS":7,"game":"cs2","complete":true,"durationUs":5})";
// What open_capture answers for session-7 when its event stream reads as [2], with keys in sorted
// order.
const std::string kOpened7 =
    R"({"analog":null,"diagnostics":{},"durationUs":5,"events":[[2]],"game":"cs2","summary":null,"transitionIntervals":null})";
// Every reader of the data folder's files, in turn.
const std::string kReadEverything = R"({"at":1,"call":"preferences"}
{"at":1,"call":"analysis_timings"}
{"at":1,"call":"recent_captures"}
{"at":1,"call":"open_capture","args":{"id":"session-6"}}
{"at":1,"call":"open_capture","args":{"id":"session-7"}}
{"at":1,"dialog":"@DATA@/t.json"}
{"at":1,"call":"import_timeline"}
)";
// What preferences answers when its file cannot be read.
const std::string kDefaultPreferences =
    R"({"game":"unknown","autoUpdateCheck":true,"gameChosen":false})";

// In the zero-filled case, the event line with a NUL is dropped while the next line is kept; a
// timeline or argument text with a trailing NUL is a parse error. In the pipe case, each pipe
// reads as its file's unreadable case without waiting, and a save over the pipe's path is read
// back afterwards. In the terabyte case, the stored sign-in file is also oversized at start-up. In
// the last two cases, workloads are written back in shortest form, such as 1e-7 and 1e21, and when
// observation is given twice at the top level only the value kept is checked.
INSTANTIATE_TEST_SUITE_P(
    Files, BridgeData,
    ::testing::Values(
        // A crash can leave a zero-filled tail; nothing, not even a NUL, may follow a value.
        DataCase{
            "zero_filled_tails",
            {{"preferences.json", "{\"game\":\"valorant\"}\0garbage"s},
             {"analysis-timings.json", "[{\"workload\":0.5,\"ms\":1200}]\n\0\0\0"s},
             {"sessions/session-6/session.json", kManifest7 + "\0"s},
             {"sessions/session-7/session.json", kManifest7},
             {"sessions/session-7/events.ndjson", "[1]\0\n[2]\n"s},
             {"t.json", "{\"kind\":\"tovrin.timeline\",\"version\":1,\"session\":{}}\0"s}},
            kReadEverything +
                R"({"at":1,"call":"set_preferences","args_text":"{\"preferences\":{\"gameChosen\":true}}\u0000x"}
)",
            {R"({"at":1,"call":"preferences","ok":)" + kDefaultPreferences + "}",
             R"({"at":1,"call":"analysis_timings","ok":[]})",
             R"({"at":1,"call":"recent_captures","ok":[{"id":"session-7","startedEpochS":7,"game":"cs2","durationUs":5,"eventCount":0,"sampleCount":0,"complete":true,"analog":false}]})",
             R"({"at":1,"call":"open_capture","error":"This capture could not be read."})",
             R"({"at":1,"call":"open_capture","ok":)" + kOpened7 + "}",
             R"({"at":1,"call":"import_timeline","error":"This is not a readable timeline file: parse error at line 1, column 52: syntax error while parsing value - a NUL byte follows the value; expected end of input"})",
             R"({"at":1,"call":"set_preferences","error":"invalid args `args` for command `set_preferences`: parse error at line 1, column 36: syntax error while parsing value - a NUL byte follows the value; expected end of input"})"}},
        DataCase{
            "named_pipes",
            {{"preferences.json", std::nullopt},
             {"analysis-timings.json", std::nullopt},
             {"sessions/session-6/session.json", std::nullopt},
             {"sessions/session-7/session.json", kManifest7},
             {"sessions/session-7/events.ndjson", std::nullopt},
             {"t.json", std::nullopt}},
            kReadEverything +
                R"({"at":1,"call":"set_preferences","args":{"preferences":{"game":"cs2"}}}
{"at":1,"call":"preferences"}
)",
            {R"({"at":1,"call":"preferences","ok":)" + kDefaultPreferences + "}",
             R"({"at":1,"call":"analysis_timings","ok":[]})",
             R"({"at":1,"call":"recent_captures","ok":[{"id":"session-7","startedEpochS":7,"game":"cs2","durationUs":5,"eventCount":0,"sampleCount":0,"complete":true,"analog":false}]})",
             R"({"at":1,"call":"open_capture","error":"This capture could not be read."})",
             R"({"at":1,"call":"open_capture","ok":{"analog":null,"diagnostics":{},"durationUs":5,"events":[],"game":"cs2","summary":null,"transitionIntervals":null}})",
             R"({"at":1,"call":"import_timeline","error":"The file could not be read: it is not a regular file"})",
             R"({"at":1,"call":"set_preferences","ok":{"game":"cs2","autoUpdateCheck":true,"gameChosen":false}})",
             R"({"at":1,"call":"preferences","ok":{"game":"cs2","autoUpdateCheck":true,"gameChosen":false}})"}},
        // A file's stated length asks for no memory: each file past its bound is read as that
        // file's unreadable case, at start-up (preferences, pruning, the stored sign-in) as in
        // every command.
        DataCase{
            "files_claiming_a_terabyte",
            {{"preferences.json", "{\"game\":\"valorant\"}", kTerabyte},
             {"analysis-timings.json", "[]", kTerabyte},
             {"session.bin", "", kTerabyte},
             {"sessions/session-6/session.json", kManifest7, kTerabyte},
             {"sessions/session-7/session.json", kManifest7},
             {"sessions/session-7/events.ndjson", "[2]\n", kTerabyte},
             {"sessions/session-7/analog.ndjson", "[3]\n", kTerabyte},
             {"t.json", "{\"kind\":\"tovrin.timeline\",\"version\":1,\"session\":{}}", kTerabyte}},
            kReadEverything,
            {R"({"at":1,"call":"preferences","ok":)" + kDefaultPreferences + "}",
             R"({"at":1,"call":"analysis_timings","ok":[]})",
             R"({"at":1,"call":"recent_captures","ok":[{"id":"session-7","startedEpochS":7,"game":"cs2","durationUs":5,"eventCount":0,"sampleCount":0,"complete":true,"analog":false}]})",
             R"({"at":1,"call":"open_capture","error":"This capture could not be read."})",
             R"({"at":1,"call":"open_capture","ok":{"analog":null,"diagnostics":{},"durationUs":5,"events":[],"game":"cs2","summary":null,"transitionIntervals":null}})",
             R"({"at":1,"call":"import_timeline","error":"The file could not be read: it is larger than 528 MiB, the most tovrin reads from such a file"})"}},
        // Every message is text: a parser's quote of the bytes it read last, which can end inside
        // a character, has those bytes escaped.
        DataCase{
            "parse_messages_cut_inside_a_character",
            {{"t.json", "[\xEF\xBC\x91]"}},
            R"({"at":1,"dialog":"@DATA@/t.json"}
{"at":1,"call":"import_timeline"}
{"at":1,"call":"open_capture","args_text":"{\"id\":\uff54rue}"}
{"at":1,"call":"set_preferences","args_text":"{\"preferences\":{\"game\":\"\u00e9\"}}"}
)",
            {R"({"at":1,"call":"import_timeline","error":"This is not a readable timeline file: parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: '[\\xef'"})",
             R"({"at":1,"call":"open_capture","error":"invalid args `args` for command `open_capture`: parse error at line 1, column 7: syntax error while parsing value - invalid literal; last read: '\"id\":\\xef'"})",
             R"({"at":1,"call":"set_preferences","ok":{"game":"unknown","autoUpdateCheck":true,"gameChosen":false}})"}},
        // The observation is read as the file's elements are: a key given twice anywhere in it
        // is the argument error, and nothing is written.
        DataCase{
            "observation_keys_given_twice",
            {},
            R"({"at":1,"call":"record_analysis_timing","args_text":"{\"observation\":{\"workload\":0.5,\"ms\":10,\"ms\":1300}}"}
{"at":1,"call":"record_analysis_timing","args_text":"{\"observation\":{\"workload\":0.5,\"ms\":10,\"note\":{\"a\":1,\"a\":2}}}"}
{"at":1,"call":"analysis_timings"}
{"at":1,"call":"record_analysis_timing","args_text":"{\"observation\":{\"workload\":1,\"ms\":1,\"ms\":2},\"observation\":{\"workload\":0.5,\"ms\":10}}"}
)",
            {R"({"at":1,"call":"record_analysis_timing","error":"invalid args `observation` for command `record_analysis_timing`: the key \"ms\" is given twice in one object"})",
             R"({"at":1,"call":"record_analysis_timing","error":"invalid args `observation` for command `record_analysis_timing`: the key \"a\" is given twice in one object"})",
             R"({"at":1,"call":"analysis_timings","ok":[]})",
             R"({"at":1,"call":"record_analysis_timing","ok":[{"workload":0.5,"ms":10}]})"}},
        DataCase{
            "workloads_written_shortest",
            {},
            R"({"at":1,"call":"record_analysis_timing","args":{"observation":{"workload":1e-7,"ms":10}}}
{"at":1,"call":"record_analysis_timing","args_text":"{\"observation\":{\"workload\":1e21,\"ms\":20}}"}
{"at":1,"call":"analysis_timings"}
)",
            {R"({"at":1,"call":"record_analysis_timing","ok":[{"workload":1e-7,"ms":10}]})",
             R"({"at":1,"call":"record_analysis_timing","ok":[{"workload":1e-7,"ms":10},{"workload":1e21,"ms":20}]})",
             R"({"at":1,"call":"analysis_timings","ok":[{"workload":1e-7,"ms":10},{"workload":1e21,"ms":20}]})"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An identifier file past its bound is unreadable: a new identifier is made and stored in its
// place.
TEST(BridgeReplay, AnInstallationIdClaimingATerabyteIsReplaced) {
  TempDir scratch;
  const fs::path data = scratch.path() / "data";
  fs::create_directories(data);
  // A readable identifier that the oversized length makes unreadable.
  std::ofstream(data / "installation-id") << "kept-id";
  fs::resize_file(data / "installation-id", kTerabyte);
  const ReplayRun run = replay(std::string(kDevices) + R"({"at":1,"call":"installation_id"}
)",
                               "--data " + quote(data.string()), scratch.path());
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 1u);
  const std::string id = json::parse(run.lines[0]).value("ok", "");
  // The new identifier is 36 characters, and the file then holds only it, so the oversized file
  // was overwritten.
  EXPECT_EQ(id.size(), 36u) << run.lines[0];
  EXPECT_EQ(fs::file_size(data / "installation-id"), 36u);
}

// On a machine short of memory, a capture or a timeline file too large to hold fails alone, as
// its command's answer, and the program goes on answering. Each stream and the timeline file are
// within their bounds, and need more memory than the program may take.
TEST(BridgeReplay, ACommandThatRunsOutOfMemoryAnswersItsFailure) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Skipped under the address and thread sanitizers, because an allocation failure there would end
  // the run rather than throw bad_alloc.
  GTEST_SKIP() << "a sanitizer's allocator ends the program on a failed allocation";
#endif
  TempDir scratch;
  const fs::path data = scratch.path() / "data";
  const fs::path capture = data / "sessions" / "session-7";
  fs::create_directories(capture);
  std::ofstream(capture / "session.json") << kManifest7;
  for (const char* stream : {"events.ndjson", "analog.ndjson"}) {
    std::ofstream(capture / stream) << "[1]\n";
    // Each stream is 200 MiB, sparse, and starts with one valid line.
    fs::resize_file(capture / stream, std::uint64_t(200) << 20);
  }
  std::ofstream(scratch.path() / "t.json") << "[";
  // An unfinished array padded to 400 MiB, so reading it needs memory rather than ending at the
  // first bad byte.
  fs::resize_file(scratch.path() / "t.json", std::uint64_t(400) << 20);
  const ReplayRun run =
      replay(std::string(kDevices) + R"({"at":1,"call":"open_capture","args":{"id":"session-7"}}
{"at":1,"dialog":")" +
                 (scratch.path() / "t.json").string() + R"("}
{"at":1,"call":"import_timeline"}
{"at":1,"call":"app_version"}
)",
             "--memory-headroom 128 --data " + quote(data.string()), scratch.path());
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<std::string> expected = {
      R"({"at":1,"call":"open_capture","error":"tovrin did not have enough memory to finish this."})",
      R"({"at":1,"call":"import_timeline","error":"tovrin did not have enough memory to finish this."})",
      R"({"at":1,"call":"app_version","ok":"0.1.20"})"};
  // Both commands answer the out-of-memory text, and app_version after them shows the program
  // still answers.
  EXPECT_EQ(run.lines, expected);
}

TEST(BridgeReplay, AnObservationGivenTwiceLeavesNoFile) {
  TempDir scratch;
  const fs::path data = scratch.path() / "data";
  const ReplayRun run = replay(
      std::string(kDevices) +
          R"({"at":1,"call":"record_analysis_timing","args_text":"{\"observation\":{\"workload\":0.5,\"ms\":10,\"ms\":1300}}"})" +
          "\n",
      "--data " + quote(data.string()), scratch.path());
  ASSERT_EQ(run.lines.size(), 1u);
  // The refused observation leaves no timings file at all, not even an empty history.
  EXPECT_FALSE(fs::exists(data / "analysis-timings.json"));
}

// A capture folder with a manifest, as the session writer leaves a finished one.
void fake_capture(const fs::path& sessions, std::uint64_t started) {
  // The folder name and the manifest's id both come from the start time, so sorting by either puts
  // the newest last.
  const fs::path folder = sessions / ("session-" + std::to_string(started));
  fs::create_directories(folder);
  std::ofstream(folder / "session.json")
      << R"({"id":"session-)" << started << R"(","startedEpochS":)" << started
      << R"(,"game":"cs2","complete":true,"durationUs":5,"eventCount":0,"sampleCount":0,"lostToWindow":0,"session":null})";
  // Empty event and sample streams, so the capture is complete but holds nothing.
  std::ofstream(folder / "events.ndjson");
  std::ofstream(folder / "analog.ndjson");
}

std::size_t capture_folders(const fs::path& sessions) {
  std::size_t count = 0;
  // Counts only folders, so stray files in sessions do not change the count.
  for (const auto& entry : fs::directory_iterator(sessions)) count += entry.is_directory();
  return count;
}

TEST(BridgeReplay, SetupAndStopKeepTheTwentyNewestCaptures) {
  TempDir scratch;
  const fs::path sessions = scratch.path() / "data" / "sessions";
  // Start times 1000000000 to 1000000024; the five oldest, ending with 1000000004, are the ones to
  // be removed.
  for (std::uint64_t i = 0; i < 25; ++i) fake_capture(sessions, 1'000'000'000 + i);
  // Setup alone prunes to 20.
  ReplayRun run = replay(std::string(kDevices) + R"({"at":1,"call":"app_version"})" + "\n",
                         "--data " + quote((scratch.path() / "data").string()), scratch.path());
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(capture_folders(sessions), 20u);
  // Pruning at start-up removed the oldest five and kept 1000000005 onward.
  EXPECT_FALSE(fs::exists(sessions / "session-1000000004"));
  EXPECT_TRUE(fs::exists(sessions / "session-1000000005"));

  // A recording makes 21; its stop leaves 20, the new one among them.
  run = replay(std::string(kDevices) + R"({"at":1000,"call":"start_capture","args":{"game":"cs2"}}
{"at":500000,"key":17,"device":1}
{"at":600000,"key":17,"device":1,"up":true}
{"at":3000000,"call":"stop_capture"}
{"at":3000000,"call":"recent_captures"}
)",
               "--data " + quote((scratch.path() / "data").string()), scratch.path());
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 3u);
  const json stopped = json::parse(run.lines[1]);
  ASSERT_TRUE(stopped.contains("ok")) << run.lines[1];
  EXPECT_EQ(stopped["ok"]["events"].size(), 2u);
  EXPECT_EQ(capture_folders(sessions), 20u);
  // The stop pruned again: the new capture made 21, and the oldest remaining one was removed.
  EXPECT_FALSE(fs::exists(sessions / "session-1000000005"));
  const json listed = json::parse(run.lines[2])["ok"];
  ASSERT_EQ(listed.size(), 20u);
  // The list puts the newest capture first, and its counts come from the finished recording.
  EXPECT_EQ(listed[0]["game"], "cs2");
  EXPECT_EQ(listed[0]["eventCount"], 2);
  EXPECT_EQ(listed[0]["complete"], true);

  // The new capture opens with what the stop answered (in sorted key order).
  const std::string id = listed[0]["id"];
  // A fresh run opens the new capture by the id from the list, showing it was saved to disk.
  run = replay(std::string(kDevices) + R"({"at":1,"call":"open_capture","args":{"id":")" + id +
                   R"("}})" + "\n",
               "--data " + quote((scratch.path() / "data").string()), scratch.path());
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 1u);
  const json opened = json::parse(run.lines[0])["ok"];
  for (const char* key : {"game", "durationUs", "events", "transitionIntervals"}) {
    EXPECT_EQ(opened[key], stopped["ok"][key]) << key;
  }
}

TEST(BridgeReplay, ResourceFilesPreferTheResourceFolder) {
  TempDir scratch;
  const fs::path resources = scratch.path() / "res";
  const fs::path exe_dir = scratch.path() / "bin";
  fs::create_directories(resources / "resources");
  fs::create_directories(exe_dir);
  const std::string installer = "wooting_analog_sdk_v0.9.1.msi";
  const std::string licence = "wooting-analog-sdk-MPL-2.0.txt";
  std::ofstream(resources / "resources" / installer) << "msi";
  std::ofstream(exe_dir / installer) << "msi";
  std::ofstream(exe_dir / licence) << "licence";
  const std::string script = std::string(kDevices) + R"({"at":1,"call":"analog_sdk_installer"}
{"at":1,"call":"analog_sdk_licence"}
)";
  struct Case {
    std::string options;
    json installer;
    json licence;
  };
  // With both folders, the installer comes from the resource folder and the licence falls back to
  // the executable folder; with only the resource folder the licence is null, and with neither
  // folder both are null.
  const Case cases[] = {
      {"--resources " + quote(resources.string()) + " --exe-dir " + quote(exe_dir.string()),
       (resources / "resources" / installer).string(), (exe_dir / licence).string()},
      {"--exe-dir " + quote(exe_dir.string()), (exe_dir / installer).string(),
       (exe_dir / licence).string()},
      {"--resources " + quote(resources.string()), (resources / "resources" / installer).string(),
       nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // No data folder is needed, because resource lookup does not use it.
    const ReplayRun run = replay(script, "--no-data " + c.options, scratch.path());
    ASSERT_EQ(run.lines.size(), 2u) << c.options;
    EXPECT_EQ(json::parse(run.lines[0])["ok"], c.installer) << c.options;
    EXPECT_EQ(json::parse(run.lines[1])["ok"], c.licence) << c.options;
  }
}

TEST(BridgeReplay, RestartNeverAnswersAndEndsTheProgram) {
  TempDir scratch;
  const ReplayRun run = replay(std::string(kDevices) + R"({"at":5,"call":"restart_app"}
{"at":6,"call":"app_version"}
)",
                               "--no-data", scratch.path());
  EXPECT_EQ(run.exit_code, 0);
  // Only the restart line is printed, so app_version after it never runs, and the run still exits
  // with 0.
  EXPECT_EQ(run.lines, std::vector<std::string>{R"({"at":5,"call":"restart_app","restart":true})"});
}

TEST(BridgeReplay, TimelineExportWritesTheFileImportReadsItBack) {
  TempDir scratch;
  const fs::path file = scratch.path() / "out.json";
  const ReplayRun run =
      replay(std::string(kDevices) + R"({"at":1,"dialog":")" + file.string() + R"("}
{"at":1,"call":"export_timeline","args":{"session":{"b":1,"a":[true]},"name":"x.json"}}
{"at":1,"dialog":")" +
                 file.string() + R"("}
{"at":1,"call":"import_timeline"}
)",
             "--no-data", scratch.path());
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(json::parse(run.lines[0])["ok"], file.string());
  std::ifstream in(file);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  // The export wraps the session with kind and version and writes the keys in sorted order.
  EXPECT_EQ(written, R"({"kind":"tovrin.timeline","session":{"a":[true],"b":1},"version":1})");
  // Import answers only the session inside the wrapper, with its keys sorted.
  EXPECT_EQ(run.lines[1], R"({"at":1,"call":"import_timeline","ok":{"a":[true],"b":1}})");
}

}  // namespace
