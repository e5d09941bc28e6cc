// Replay scripts with analog lines: each `NAME.ndjson` in the analog replay folder runs through
// the replay program; `NAME.expected` lists one JSON object per output line, which the line
// must contain (members left out are not compared).
#include <gtest/gtest.h>

#include <algorithm>

#include "replay_runner.hpp"
#include "tovrin_testing/temp_dir.hpp"

namespace capture {
namespace {

using namespace capture::testing;
using tovrin_testing::TempDir;

const std::filesystem::path kScripts = TOVRIN_ANALOG_REPLAY_SCRIPTS;

std::vector<std::string> scripts() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kScripts))
    if (entry.path().extension() == ".ndjson") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class AnalogReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(AnalogReplay, GivesTheExpectedAnswersTheSameWayEveryTime) {
  const ReplayRun run = expect_replay_gives(kScripts / (GetParam() + ".ndjson"),
                                            kScripts / (GetParam() + ".expected"));
  EXPECT_EQ(run_replay(kScripts / (GetParam() + ".ndjson")).lines, run.lines);
}

INSTANTIATE_TEST_SUITE_P(Scripts, AnalogReplay, ::testing::ValuesIn(scripts()),
                         [](const auto& info) { return info.param; });

TEST(AnalogReplayProgram, MalformedAnalogLinesNameTheirLine) {
  const char* scripts[] = {
      "{\"at\":0,\"sdk\":\"present\"}\n",
      "{\"at\":0,\"sdk\":{\"devices\":[{\"name\":\"x\"}]}}\n",
      "{\"at\":0,\"analog\":{\"Q\":0.5}}\n",
      "{\"at\":0,\"read_error\":\"many\"}\n",
  };
  for (const char* script : scripts) {
    TempDir dir;
    const auto path = dir.path() / "script.ndjson";
    std::ofstream(path) << script;
    const ReplayRun run = run_replay(path, std::nullopt, true);
    EXPECT_EQ(run.exit_code, 2) << script;
    ASSERT_FALSE(run.lines.empty());
    EXPECT_NE(run.lines[0].find("Line 1 of the script"), std::string::npos) << run.lines[0];
  }
}

}  // namespace
}  // namespace capture
