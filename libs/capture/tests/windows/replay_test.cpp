// Replay scripts with the output they must give. Each `NAME.ndjson` in the replay folder runs
// through the replay program; `NAME.expected` lists one JSON object per output line, which the
// line must contain (members left out are not compared).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "replay_runner.hpp"
#include "tovrin_testing/temp_dir.hpp"

namespace capture {
namespace {

using namespace capture::testing;
using tovrin_testing::TempDir;

std::vector<std::string> scripts() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(TOVRIN_REPLAY_SCRIPTS))
    if (entry.path().extension() == ".ndjson") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ReplayScript : public ::testing::TestWithParam<std::string> {};

TEST_P(ReplayScript, GivesTheExpectedAnswers) {
  const std::filesystem::path folder = TOVRIN_REPLAY_SCRIPTS;
  expect_replay_gives(folder / (GetParam() + ".ndjson"), folder / (GetParam() + ".expected"));
}

INSTANTIATE_TEST_SUITE_P(Scripts, ReplayScript, ::testing::ValuesIn(scripts()),
                         [](const auto& info) { return info.param; });

TEST(ReplayProgram, ReplaysAScriptTheSameWayEveryTime) {
  const std::filesystem::path script =
      std::filesystem::path(TOVRIN_REPLAY_SCRIPTS) / "recording.ndjson";
  const ReplayRun first = run_replay(script);
  const ReplayRun second = run_replay(script);
  ASSERT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.lines, second.lines);
}

TEST(ReplayProgram, AMalformedScriptNamesItsLine) {
  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"{\"at\":0,\"plug\":\"keyboard\",\"device\":1}\nnot json\n", "Line 2 of the script"},
      {"{\"at\":5,\"command\":\"capture_status\"}\n{\"at\":4,\"command\":\"capture_status\"}\n",
       "Line 2 of the script"},
      {"{\"at\":0,\"command\":\"dance\"}\n", "Line 1 of the script"},
      {"{\"plug\":\"keyboard\",\"device\":1}\n", "Line 1 of the script"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto path = dir.path() / "script.ndjson";
    std::ofstream(path) << c.script;
    const ReplayRun run = run_replay(path, std::nullopt, true);
    EXPECT_EQ(run.exit_code, 2) << c.script;
    ASSERT_FALSE(run.lines.empty());
    EXPECT_NE(run.lines[0].find(c.message), std::string::npos) << run.lines[0];
  }
}

}  // namespace
}  // namespace capture
