#include "capture/session_files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>

#ifdef _WIN32
#include <system_error>
#include <utility>

#include "tovrin_windows.h"
#else
#include <sys/resource.h>

#include <csignal>
#endif

#include "capture/engine_records.hpp"
#include "tovrin_testing/temp_dir.hpp"

namespace capture {
namespace {

using tovrin_testing::read_file;
using tovrin_testing::read_lines;
using tovrin_testing::TempDir;

InputEvent event(std::uint32_t sequence) {
  return InputEvent{sequence * 10ull,      sequence,   1,
                    InputEventKind::Input, Control::W, sequence % 2 == 0};
}

AnalogSample sample(std::uint32_t sequence) {
  return AnalogSample{sequence * 1000ull, sequence, Control::D, 0.25f};
}

std::vector<InputEvent> events(std::uint32_t first, std::uint32_t last) {
  std::vector<InputEvent> out;
  for (std::uint32_t s = first; s <= last; ++s) out.push_back(event(s));
  return out;
}

class SessionFilesTest : public ::testing::Test {
 protected:
  void TearDown() override { set_file_fault_hook(nullptr); }

  SessionFiles create() {
    auto files = create_session_files(dir.path() / "sessions", "cs2");
    EXPECT_TRUE(files.has_value()) << files.error();
    return std::move(*files);
  }

  // Fails `op` with `error` until cleared.
  void fail(FileOperation op, int error) {
    set_file_fault_hook(
        [op, error](FileOperation o, const std::filesystem::path&) { return o == op ? error : 0; });
  }

  TempDir dir;
};

TEST_F(SessionFilesTest, CreatesTheFolderWithEmptyStreamsAndTheFirstManifest) {
  SessionFiles files = create();
  ASSERT_TRUE(std::regex_match(files.id, std::regex("session-[1-9][0-9]*")));
  EXPECT_EQ(files.id, "session-" + std::to_string(files.startedEpochS));
  EXPECT_EQ(files.folder, dir.path() / "sessions" / files.id);
  EXPECT_EQ(read_file(files.folder / "events.ndjson"), "");
  EXPECT_EQ(read_file(files.folder / "analog.ndjson"), "");
  EXPECT_EQ(read_file(files.folder / "session.json"),
            "{\n  \"id\": \"" + files.id +
                "\",\n  \"startedEpochS\": " + std::to_string(files.startedEpochS) +
                ",\n  \"game\": \"cs2\",\n  \"complete\": false,\n  \"durationUs\": 0,\n"
                "  \"eventCount\": 0,\n  \"sampleCount\": 0,\n  \"lostToWindow\": 0\n}");
  EXPECT_FALSE(std::filesystem::exists(files.folder / "session.json.tmp"));
}

TEST_F(SessionFilesTest, AFolderNameTakenInTheSameSecondMovesToTheNextNumber) {
  SessionFiles first = create();
  ASSERT_TRUE(write_session_lines(first, events(0, 2), {}).has_value());
  SessionFiles second = create();
  EXPECT_NE(second.folder, first.folder);
  EXPECT_GE(second.startedEpochS, first.startedEpochS);
  EXPECT_EQ(second.id, "session-" + std::to_string(second.startedEpochS));
  // The earlier capture keeps its files.
  EXPECT_EQ(read_lines(first.folder / "events.ndjson").size(), 3u);
  EXPECT_EQ(read_file(second.folder / "events.ndjson"), "");
}

TEST_F(SessionFilesTest, WritesEachRecordOnceHoweverOftenItIsCopied) {
  SessionFiles files = create();
  ASSERT_TRUE(write_session_lines(files, events(0, 3), std::vector{sample(0)}).has_value());
  ASSERT_TRUE(
      write_session_lines(files, events(0, 5), std::vector{sample(0), sample(1)}).has_value());
  ASSERT_TRUE(write_session_lines(files, events(2, 5), {}).has_value());
  const auto lines = read_lines(files.folder / "events.ndjson");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5], to_json_text(event(5)));
  EXPECT_EQ(read_file(files.folder / "events.ndjson").back(), '\n');
  EXPECT_EQ(read_lines(files.folder / "analog.ndjson"),
            (std::vector<std::string>{to_json_text(sample(0)), to_json_text(sample(1))}));
  EXPECT_EQ(files.eventCount, 6u);
  EXPECT_EQ(files.sampleCount, 2u);
  EXPECT_EQ(files.lostToWindow, 0u);
}

TEST_F(SessionFilesTest, LostToWindowCountsTheGapAtTheStartOfACopy) {
  struct Case {
    std::uint32_t first_of_first_copy;
    std::uint32_t first_of_next_copy;
    std::uint64_t lost;
  };
  const Case cases[] = {
      {0, 100, 0},   // contiguous
      {0, 150, 50},  // 100..149 dropped from the full queue before any copy
      {40, 100, 0},  // the first lines of a recording never count
      {0, 60, 0},    // overlapping copy
  };
  for (const Case& c : cases) {
    TempDir folder;
    auto files = create_session_files(folder.path(), "valorant");
    ASSERT_TRUE(files.has_value());
    ASSERT_TRUE(write_session_lines(*files, events(c.first_of_first_copy, 99), {}).has_value());
    ASSERT_TRUE(write_session_lines(*files, events(c.first_of_next_copy, 200), {}).has_value());
    EXPECT_EQ(files->lostToWindow, c.lost) << c.first_of_next_copy;
  }
}

TEST_F(SessionFilesTest, AGapIsCountedOnceHoweverOftenItsFirstRecordFailsToBeWritten) {
  SessionFiles files = create();
  ASSERT_TRUE(write_session_lines(files, events(0, 99), {}).has_value());
  fail(FileOperation::Write, ENOSPC);
  // The stream's buffer fills up and cannot be written out.
  ASSERT_FALSE(write_session_lines(files, events(100, 999), {}).has_value());
  ASSERT_TRUE(files.last_event_sequence.has_value());
  const std::uint32_t last = *files.last_event_sequence;
  ASSERT_LT(last, 999u);
  // Thirty records are dropped from the queue before the next copies, whose first record
  // each time meets the full buffer.
  const std::uint32_t next = last + 31;
  for (int pass = 0; pass < 2; ++pass)
    ASSERT_FALSE(write_session_lines(files, events(next, next + 10), {}).has_value());
  set_file_fault_hook(nullptr);
  ASSERT_TRUE(write_session_lines(files, events(next, next + 10), {}).has_value());
  EXPECT_EQ(files.lostToWindow, 30u);
  const auto lines = read_lines(files.folder / "events.ndjson");
  ASSERT_EQ(lines.size(), last + 1 + 11u);
  EXPECT_EQ(lines[last + 1], to_json_text(event(next)));
}

TEST_F(SessionFilesTest, FailuresNameTheirCauseAndLoseNothing) {
  struct Case {
    FileOperation op;
    int error;
    const char* text;
  };
  const Case cases[] = {
      {FileOperation::Write, ENOSPC, "No space left on device (os error 28)"},
      {FileOperation::Flush, EIO, "Input/output error (os error 5)"},
  };
  for (const Case& c : cases) {
    TempDir folder;
    auto files = create_session_files(folder.path(), "cs2");
    ASSERT_TRUE(files.has_value());
    ASSERT_TRUE(write_session_lines(*files, events(0, 1), {}).has_value());
    fail(c.op, c.error);
    auto failed = write_session_lines(*files, events(0, 4), std::vector{sample(0)});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), c.text);
    set_file_fault_hook(nullptr);
    // The next pass carries on from the first record not yet on disk.
    ASSERT_TRUE(write_session_lines(*files, events(1, 6), std::vector{sample(0)}).has_value());
    const auto lines = read_lines(files->folder / "events.ndjson");
    ASSERT_EQ(lines.size(), 7u);
    for (std::uint32_t s = 0; s < 7; ++s) EXPECT_EQ(lines[s], to_json_text(event(s)));
    EXPECT_EQ(read_lines(files->folder / "analog.ndjson").size(), 1u);
  }
}

TEST_F(SessionFilesTest, CreationFailures) {
  for (FileOperation op :
       {FileOperation::CreateFolder, FileOperation::CreateStreamFile, FileOperation::Rename}) {
    TempDir folder;
    fail(op, ENOSPC);
    auto files = create_session_files(folder.path() / "sessions", "cs2");
    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(files.error(), "No space left on device (os error 28)");
  }
}

TEST_F(SessionFilesTest, AFailedManifestReplacementKeepsTheOldManifest) {
  SessionFiles files = create();
  const std::string before = read_file(files.folder / "session.json");
  fail(FileOperation::Rename, EIO);
  const nlohmann::json session = {{"game", "cs2"}};
  ASSERT_FALSE(write_session_json(files, true, 5, &session).has_value());
  EXPECT_EQ(read_file(files.folder / "session.json"), before);
}

#ifdef _WIN32
// Another program's handle on a file, opened as most programs open a file to read it: sharing
// reads and writes, not deletion.
class ForeignReader {
 public:
  explicit ForeignReader(const std::filesystem::path& path)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~ForeignReader() { close(); }
  ForeignReader(const ForeignReader&) = delete;
  ForeignReader& operator=(const ForeignReader&) = delete;

  bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }
  void close() {
    if (is_open()) CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
  }

 private:
  HANDLE handle_;
};

class HeldManifestTest : public SessionFilesTest {
 protected:
  // Counts the replacement's attempts; the reader lets go as the attempt `release_at` begins.
  void count_attempts(ForeignReader& reader, int release_at) {
    set_file_fault_hook(
        [this, &reader, release_at](FileOperation op, const std::filesystem::path&) {
          if (op == FileOperation::Rename && ++attempts == release_at) reader.close();
          return 0;
        });
  }

  SessionFiles files = create();
  const std::filesystem::path manifest = files.folder / "session.json";
  const nlohmann::json session = {{"game", "cs2"}};
  int attempts = 0;
};

TEST_F(HeldManifestTest, IsReplacedOnceItsHolderLetsGo) {
  ForeignReader reader(manifest);
  ASSERT_TRUE(reader.is_open());
  count_attempts(reader, 3);
  const auto written = write_session_json(files, true, 5, &session);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(nlohmann::json::parse(read_file(manifest))["complete"], true);
  EXPECT_FALSE(std::filesystem::exists(files.folder / "session.json.tmp"));
}

TEST_F(HeldManifestTest, HeldForGoodFailsWithTheSystemsReasonAndKeepsTheOldManifest) {
  const std::string before = read_file(manifest);
  ForeignReader reader(manifest);
  ASSERT_TRUE(reader.is_open());
  count_attempts(reader, 0);
  const auto written = write_session_json(files, true, 5, &session);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(),
            os_error_text(std::error_code(ERROR_SHARING_VIOLATION, std::system_category())));
  EXPECT_GT(attempts, 1);
  reader.close();
  EXPECT_EQ(read_file(manifest), before);
  EXPECT_FALSE(std::filesystem::exists(files.folder / "session.json.tmp"));
}
#endif

TEST_F(SessionFilesTest, CompletionAppendsTheRestAndWritesTheSortedSessionObject) {
  SessionFiles files = create();
  ASSERT_TRUE(write_session_lines(files, events(0, 1), {}).has_value());

  FinishedCapture capture;
  capture.game = "cs2";
  capture.durationUs = 8'000'000;
  capture.events = events(0, 3);
  AnalogCapture analog;
  analog.diagnostics.deadband = 0.01f;
  analog.diagnostics.requestedIntervalUs = 1000;
  analog.samples = {sample(0)};
  capture.analog = analog;
  ASSERT_TRUE(complete_session_files(files, capture).has_value());

  EXPECT_EQ(read_lines(files.folder / "events.ndjson").size(), 4u);
  EXPECT_EQ(read_lines(files.folder / "analog.ndjson").size(), 1u);
  const std::string text = read_file(files.folder / "session.json");
  EXPECT_NE(text.back(), '\n');
  const auto manifest = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(manifest["complete"], true);
  EXPECT_EQ(manifest["durationUs"], 8'000'000);
  EXPECT_EQ(manifest["eventCount"], 4);
  EXPECT_EQ(manifest["sampleCount"], 1);
  std::vector<std::string> keys;
  for (const auto& [k, v] : manifest.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "startedEpochS", "game", "complete", "durationUs",
                                      "eventCount", "sampleCount", "lostToWindow", "session"}));
  const auto& session = manifest["session"];
  std::vector<std::string> session_keys;
  for (const auto& [k, v] : session.items()) session_keys.push_back(k);
  EXPECT_EQ(session_keys, (std::vector<std::string>{"analog", "diagnostics", "durationUs", "game",
                                                    "summary", "transitionIntervals"}));
  EXPECT_NE(text.find("    \"analog\": {\n      \"diagnostics\": {\n        \"deadband\": "
                      "0.009999999776482582,"),
            std::string::npos);
  EXPECT_NE(text.find("\"unit\": \"NORMALIZED\""), std::string::npos);
}

}  // namespace
}  // namespace capture

#ifndef _WIN32
namespace capture {
namespace {

// A file-size limit makes the system write part of a buffer and refuse the rest.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST(SessionFilesPartialWrite, ARetryContinuesWhereTheSystemStopped) {
  tovrin_testing::TempDir dir;
  auto files = create_session_files(dir.path(), "cs2");
  ASSERT_TRUE(files.has_value());
  std::vector<InputEvent> events;
  for (std::uint32_t s = 0; s < 20; ++s)
    events.push_back(InputEvent{s, s, 1, InputEventKind::Input, Control::A, s % 2 == 0});
  {
    FileSizeLimit limit(300);  // room for about two and a half lines
    auto failed = write_session_lines(*files, events, {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "File too large (os error 27)");
  }
  ASSERT_TRUE(write_session_lines(*files, events, {}).has_value());
  const auto lines = tovrin_testing::read_lines(files->folder / "events.ndjson");
  ASSERT_EQ(lines.size(), events.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], to_json_text(events[i]));
}

}  // namespace
}  // namespace capture
#endif
