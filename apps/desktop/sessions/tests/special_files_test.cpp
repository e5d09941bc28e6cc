// What the unit reads when a file it expects is something else: a named pipe (which would
// block a reader that waits for a writer), or a file with a zero-filled tail left by a crash.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "sessions/analysis_timings.hpp"
#include "sessions/capture_library.hpp"
#include "sessions/installation_id.hpp"
#include "sessions/preferences.hpp"
#include "sessions/timeline_file.hpp"
#include "test_files.hpp"

namespace sessions {
namespace {

using namespace sessions::testing;
using namespace std::string_literals;
using nlohmann::json;

constexpr const char* kCapture7Manifest =
    R"({"id":"session-7","startedEpochS":7,"game":"cs2","complete":true,"durationUs":5})";

#ifndef _WIN32
struct PipeCase {
  const char* name;
  const char* pipe;  // the path, in the data folder, that is a named pipe
  // Runs the reader and checks what it gave; the folder also holds a complete session-7 capture
  // (whose files the pipe may replace).
  std::function<void(const std::filesystem::path& data)> check;
};

void PrintTo(const PipeCase& c, std::ostream* out) {
  *out << c.name;
}

class NamedPipe : public ::testing::TestWithParam<PipeCase> {};

// A reader that waited for a writer is let go after a few seconds by opening the pipe for
// writing from here, so that the test fails instead of hanging.
TEST_P(NamedPipe, IsReadAsAnUnreadableFileAtOnce) {
  TempDir dir;
  const auto data = dir.path();
  write_file(data / "sessions" / "session-7" / "session.json", kCapture7Manifest);
  write_file(data / "sessions" / "session-7" / "events.ndjson", "[1]\n");
  const auto pipe = data / GetParam().pipe;
  std::filesystem::remove(pipe);
  std::filesystem::create_directories(pipe.parent_path());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  auto run = std::async(std::launch::async, [&] { GetParam().check(data); });
  const bool answered = run.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  while (run.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  run.get();
  EXPECT_TRUE(answered) << "the reader waited for a writer";
}

INSTANTIATE_TEST_SUITE_P(
    Readers, NamedPipe,
    ::testing::Values(
        PipeCase{"Preferences", "preferences.json",
                 [](const auto& data) {
                   EXPECT_EQ(load_preferences(data), (Preferences{"unknown", true, false}));
                   // Saving puts a regular file in its place.
                   ASSERT_TRUE(
                       save_preferences(
                           data, Changes{.game = "cs2", .autoUpdateCheck = {}, .gameChosen = {}})
                           .has_value());
                   EXPECT_EQ(load_preferences(data).game, "cs2");
                 }},
        PipeCase{"AnalysisTimings", "analysis-timings.json",
                 [](const auto& data) {
                   EXPECT_TRUE(load_analysis_timings(data).empty());
                   ASSERT_TRUE(append_analysis_timing(data, 0.5, 10).has_value());
                   EXPECT_EQ(load_analysis_timings(data).size(), 1u);
                 }},
        PipeCase{"InstallationId", "installation-id",
                 [](const auto& data) {
                   const auto id = installation_id(data);
                   ASSERT_TRUE(id.has_value()) << id.error();
                   EXPECT_EQ(installation_id(data).value(), *id);
                 }},
        PipeCase{"Manifest", "sessions/session-7/session.json",
                 [](const auto& data) {
                   EXPECT_TRUE(list_captures(data / "sessions").empty());
                   EXPECT_EQ(read_capture(data / "sessions", "session-7").error(),
                             "This capture could not be read.");
                   EXPECT_EQ(read_capture_text(data / "sessions", "session-7").error(),
                             "This capture could not be read.");
                 }},
        PipeCase{"EventStream", "sessions/session-7/events.ndjson",
                 [](const auto& data) {
                   EXPECT_TRUE(
                       read_ndjson(data / "sessions" / "session-7" / "events.ndjson").empty());
                   const auto text = read_capture_text(data / "sessions", "session-7");
                   ASSERT_TRUE(text.has_value()) << text.error();
                   EXPECT_EQ(json::parse(*text)["events"], json::array());
                 }},
        PipeCase{"Timeline", "timeline.json",
                 [](const auto& data) {
                   EXPECT_EQ(import_timeline(data / "timeline.json").error(),
                             "The file could not be read: it is not a regular file");
                 }}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

// A zero-filled tail after a manifest makes it unreadable like any other text after it.
TEST(ZeroFilledTail, LeavesTheCaptureOutAndItsOpeningUnreadable) {
  TempDir dir;
  write_file(dir.path() / "session-7" / "session.json", kCapture7Manifest + "\0\0\0\0"s);
  write_file(dir.path() / "session-8" / "session.json", "{}\n\0garbage"s);
  EXPECT_TRUE(list_captures(dir.path()).empty());
  EXPECT_EQ(read_session_manifest(dir.path(), "session-7"), std::nullopt);
  EXPECT_EQ(read_capture(dir.path(), "session-8").error(), "This capture could not be read.");
}

TEST(ZeroFilledTail, MakesATimelineFileUnreadableWithThePlaceOfTheNul) {
  TempDir dir;
  write_file(dir.path() / "t.json",
             "{\"kind\":\"tovrin.timeline\",\"version\":1,\n\"session\":{}}\0x"s);
  EXPECT_EQ(import_timeline(dir.path() / "t.json").error(),
            "This is not a readable timeline file: parse error at line 2, column 14: syntax error "
            "while parsing value - a NUL byte follows the value; expected end of input");
}

}  // namespace
}  // namespace sessions
