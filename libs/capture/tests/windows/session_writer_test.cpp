#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "capture/session_files.hpp"
#include "engine_fixture.hpp"
#include "session_writer.hpp"
#include "tovrin_testing/temp_dir.hpp"

namespace capture {
namespace {

using namespace capture::testing;
using nlohmann::json;
using tovrin_testing::read_file;
using tovrin_testing::read_lines;
using tovrin_testing::TempDir;

std::vector<std::filesystem::path> capture_folders(const std::filesystem::path& sessions) {
  std::vector<std::filesystem::path> out;
  if (!std::filesystem::exists(sessions)) return out;
  for (const auto& e : std::filesystem::directory_iterator(sessions)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

json manifest(const std::filesystem::path& folder) {
  return json::parse(read_file(folder / "session.json"));
}

class SessionWriterTest : public EngineFixture {
 protected:
  SessionWriterTest() {
    plug_keyboard(1);
    plug_mouse(2);
  }
  ~SessionWriterTest() override { set_file_fault_hook(nullptr); }

  std::filesystem::path sessions() const { return dir_.path() / "sessions"; }

  TempDir dir_;
};

TEST_F(SessionWriterTest, StreamsARecordingAndCompletesItAtTheStop) {
  auto& engine = start(sessions());
  at_us(1'000'000);
  EXPECT_TRUE(capture_folders(sessions()).empty());  // nothing before the first recording

  ASSERT_TRUE(begin_recording(engine, "cs2").has_value());
  key(1, kW);
  at_us(1'150'000);  // the writer's next pass opens the folder
  auto folders = capture_folders(sessions());
  ASSERT_EQ(folders.size(), 1u);
  const json first = manifest(folders[0]);
  EXPECT_EQ(first["complete"], false);
  EXPECT_EQ(first["durationUs"], 0);
  EXPECT_EQ(first["eventCount"], 0);
  EXPECT_FALSE(first.contains("session"));
  EXPECT_EQ(status(engine)["sessionDirectory"], folders[0].string());
  // The pass that opened the folder also wrote what was there.
  EXPECT_EQ(read_lines(folders[0] / "events.ndjson").size(), 1u);

  key(1, kW, true);
  at_us(1'500'000);
  EXPECT_EQ(read_lines(folders[0] / "events.ndjson").size(), 1u);  // not yet 2 s later
  at_us(3'400'000);
  EXPECT_EQ(read_lines(folders[0] / "events.ndjson").size(), 2u);
  key(1, kA);  // after the last pass: the stop appends it

  const json c = finish(engine);
  const auto lines = read_lines(folders[0] / "events.ndjson");
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(json::parse(lines[i]), c["events"][i]);
  EXPECT_EQ(read_file(folders[0] / "analog.ndjson"), "");
  const json done = manifest(folders[0]);
  EXPECT_EQ(done["complete"], true);
  EXPECT_EQ(done["durationUs"], c["durationUs"]);
  EXPECT_EQ(done["eventCount"], 3);
  EXPECT_EQ(done["session"]["game"], "cs2");
  EXPECT_EQ(done["session"]["analog"], nullptr);
  EXPECT_EQ(done["session"]["summary"], c["summary"]);
}

TEST_F(SessionWriterTest, ARecordingStoppedBeforeItsFolderExistsGetsItsOwn) {
  auto& engine = start(sessions());
  ASSERT_TRUE(begin_recording(engine, "cs2").has_value());
  at_us(300'000);
  ASSERT_TRUE(finish_capture(engine).has_value());
  ASSERT_EQ(capture_folders(sessions()).size(), 1u);
  const auto earlier = capture_folders(sessions())[0];
  const std::string earlier_manifest = read_file(earlier / "session.json");

  // Begun and stopped between two passes of the writer.
  ASSERT_TRUE(begin_recording(engine, "valorant").has_value());
  key(1, kD);
  ASSERT_TRUE(finish_capture(engine).has_value());
  auto folders = capture_folders(sessions());
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(read_file(earlier / "session.json"), earlier_manifest);
  const json later = manifest(folders[1]);
  EXPECT_EQ(later["game"], "valorant");
  EXPECT_EQ(later["complete"], true);
  EXPECT_EQ(later["eventCount"], 1);
  // The writer's next pass does not open a third folder for the same recording.
  at_us(1'000'000);
  EXPECT_EQ(capture_folders(sessions()).size(), 2u);
}

TEST_F(SessionWriterTest, StorageFailuresAreReportedAndNeverStopTheRecording) {
  struct Case {
    FileOperation op;
    const char* prefix;
  };
  const Case cases[] = {
      {FileOperation::CreateFolder, "Session file could not be created: "},
      {FileOperation::Write, "Session file write failed: "},
  };
  auto& engine = start(sessions());
  std::uint64_t t = 0;
  for (const Case& c : cases) {
    // Writes fail for the event stream only, so the folder itself can be created.
    set_file_fault_hook([op = c.op](FileOperation o, const std::filesystem::path& p) {
      const bool hit = op == FileOperation::CreateFolder || p.filename() == "events.ndjson";
      return o == op && hit ? ENOSPC : 0;
    });
    ASSERT_TRUE(begin_recording(engine, "cs2").has_value());
    key(1, kS);
    t += 3'000'000;
    at_us(t);
    const json s = status(engine);
    EXPECT_EQ(s["recording"], true);
    EXPECT_EQ(s["storageError"], std::string(c.prefix) + "No space left on device (os error 28)");
    set_file_fault_hook(nullptr);
    const json finished = finish(engine);
    EXPECT_EQ(finished["events"].size(), 1u);
  }
  // After the failures the next recording is written as usual.
  ASSERT_TRUE(begin_recording(engine, "cs2").has_value());
  EXPECT_EQ(status(engine)["storageError"], nullptr);
  at_us(t + 200'000);
  ASSERT_TRUE(finish_capture(engine).has_value());
  EXPECT_EQ(status(engine)["storageError"], nullptr);
}

TEST_F(SessionWriterTest, AFailedCompletionKeepsTheCaptureAndReportsIt) {
  auto& engine = start(sessions());
  ASSERT_TRUE(begin_recording(engine, "cs2").has_value());
  at_us(200'000);
  set_file_fault_hook([](FileOperation o, const std::filesystem::path&) {
    return o == FileOperation::Rename ? EIO : 0;
  });
  ASSERT_TRUE(finish_capture(engine).has_value());
  EXPECT_EQ(status(engine)["storageError"],
            "Session file could not be completed: Input/output error (os error 5)");
  EXPECT_EQ(manifest(capture_folders(sessions())[0])["complete"], false);
}

// One pass at a time, on the manual clock, with the queues filled directly.
class SessionWriterPassTest : public ::testing::Test {
 protected:
  SessionWriterPassTest() {
    sim::use_manual_clock();
    LARGE_INTEGER frequency, start;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    writer_.emplace(state_, folder_, session_, frequency.QuadPart, start.QuadPart);
    if (auto s = state_->lock()) (*s)->sessions_dir = dir_.path() / "sessions";
  }
  ~SessionWriterPassTest() override { set_file_fault_hook(nullptr); }

  void begin_recording_with(std::uint32_t events) {
    auto s = state_->lock();
    CaptureState& st = **s;
    st.event_recorder.stop_at(0);
    ASSERT_TRUE(st.event_recorder.begin("cs2", 0).has_value());
    ++st.session_generation;
    add_events(st, events);
  }
  void add_events(std::uint32_t events) {
    auto s = state_->lock();
    add_events(**s, events);
  }
  static void add_events(CaptureState& st, std::uint32_t events) {
    for (std::uint32_t i = 0; i < events; ++i)
      st.event_recorder.record_input(i, 1, Control::A, st.event_recorder.next_sequence() % 2 == 0,
                                     0);
  }
  std::size_t pass_after(std::chrono::microseconds wait) {
    sim::advance_by(wait);
    EXPECT_TRUE(writer_->pass());
    return writer_->copied();
  }

  sim::SimScope scope_;
  TempDir dir_;
  SharedState state_ = std::make_shared<Guarded<CaptureState>>();
  SharedFolder folder_ = std::make_shared<Guarded<std::optional<std::filesystem::path>>>();
  SharedSession session_ = std::make_shared<Guarded<WriterSession>>();
  std::optional<SessionWriter> writer_;
};

TEST_F(SessionWriterPassTest, NothingIsCopiedWhileTheRecordingHasNoFolder) {
  constexpr auto kAfterTheSpacing = std::chrono::milliseconds(2'100);
  set_file_fault_hook([](FileOperation o, const std::filesystem::path&) {
    return o == FileOperation::CreateFolder ? ENOSPC : 0;
  });
  begin_recording_with(1'000);
  pass_after(std::chrono::milliseconds(100));  // the folder cannot be created
  ASSERT_FALSE(session_->lock().value()->files.has_value());
  add_events(1'000);
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(pass_after(kAfterTheSpacing), 0u);

  // With a folder, each pass copies the records it has not written yet.
  set_file_fault_hook(nullptr);
  begin_recording_with(1'000);
  EXPECT_EQ(pass_after(std::chrono::milliseconds(100)), 1'000u);
  add_events(500);
  EXPECT_EQ(pass_after(kAfterTheSpacing), 500u);
}

TEST(SessionWriterCrash, AKilledRecordingLeavesReadableFiles) {
  // Five minutes of strafing, a change every 10 ms, with a status asked for every second from
  // the hundredth on. The first status answer is the replay's word that its recording is under
  // way, with about 10,000 events on disk; the test then stops reading, so the answers that
  // follow (far more than a pipe holds) make the replay wait on the pipe: it cannot end before
  // it is killed, however slowly the test gets to it.
  constexpr std::uint64_t kChanges = 30'000;
  constexpr std::uint64_t kFirstStatus = 10'000;
  constexpr std::uint64_t kStatusSpacing = 100;
  TempDir dir;
  const auto script = dir.path() / "long.ndjson";
  {
    std::ofstream out(script);
    out << R"({"at":0,"plug":"keyboard","device":1})" << '\n'
        << R"({"at":0,"plug":"mouse","device":2})" << '\n'
        << R"({"at":1000,"command":"start_capture","game":"cs2"})" << '\n';
    for (std::uint64_t i = 0; i < kChanges; ++i) {
      const std::uint64_t at = 2'000 + i * 10'000;
      out << "{\"at\":" << at << ",\"key\":" << (i % 4 < 2 ? 30 : 32)
          << ",\"device\":1,\"up\":" << (i % 2 ? "true" : "false") << "}\n";
      if (i >= kFirstStatus && i % kStatusSpacing == 0)
        out << "{\"at\":" << at << R"(,"command":"capture_status"})" << '\n';
    }
    out << R"({"at":2500000000,"command":"stop_capture"})" << '\n';
  }
  const auto sessions = dir.path() / "sessions";
  int answers[2];
  ASSERT_EQ(::pipe(answers), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(answers[1], STDOUT_FILENO);
    ::close(answers[0]);
    ::close(answers[1]);
    ::execl(TOVRIN_REPLAY_PROGRAM, TOVRIN_REPLAY_PROGRAM, "--sessions", sessions.c_str(),
            script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(answers[1]);
  std::FILE* replay = ::fdopen(answers[0], "r");
  ASSERT_NE(replay, nullptr);
  std::optional<json> under_way;
  char* text = nullptr;
  std::size_t room = 0;
  while (!under_way && ::getline(&text, &room, replay) > 0) {
    const json line = json::parse(text);
    if (line["command"] == "capture_status") under_way = line["ok"];
  }
  std::free(text);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::fclose(replay);
  ASSERT_TRUE(under_way.has_value()) << "the replay ended without a status";
  EXPECT_EQ((*under_way)["recording"], true);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the replay ended before it could be killed";

  const auto folders = capture_folders(sessions);
  ASSERT_EQ(folders.size(), 1u);
  const json m = manifest(folders[0]);  // parses: never half-written
  EXPECT_EQ(m["complete"], false);
  const auto lines = read_lines(folders[0] / "events.ndjson");
  ASSERT_GT(lines.size(), 1000u);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const json e = json::parse(lines[i]);
    ASSERT_EQ(e["sequence"], i);
  }
}

}  // namespace
}  // namespace capture
