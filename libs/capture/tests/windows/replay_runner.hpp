// Runs the replay program on a script and reads what it prints.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tovrin_testing/command_output.hpp"

namespace capture::testing {

using ReplayRun = tovrin_testing::CommandOutput;
using tovrin_testing::shell_quote;

inline ReplayRun run_replay(const std::filesystem::path& script,
                            const std::optional<std::filesystem::path>& sessions = {},
                            bool merge_stderr = false) {
  std::string command = shell_quote(TOVRIN_REPLAY_PROGRAM);
  if (sessions) command += " --sessions " + shell_quote(sessions->string());
  command += " " + shell_quote(script.string());
  if (merge_stderr) command += " 2>&1";
  return tovrin_testing::run_command(command);
}

// True when every member of `expected` is in `actual` with the same value; objects nested in
// objects match the same way, everything else exactly.
inline bool json_contains(const nlohmann::json& actual, const nlohmann::json& expected) {
  if (!expected.is_object()) return actual == expected;
  if (!actual.is_object()) return false;
  for (const auto& [key, value] : expected.items()) {
    if (!actual.contains(key) || !json_contains(actual.at(key), value)) return false;
  }
  return true;
}

// Runs `script` and checks each output line against the matching line of `expected` (see
// json_contains). Answers the run for further checks.
inline ReplayRun expect_replay_gives(const std::filesystem::path& script,
                                     const std::filesystem::path& expected) {
  ReplayRun run = run_replay(script);
  EXPECT_EQ(run.exit_code, 0);
  std::vector<std::string> wanted;
  {
    std::ifstream in(expected);
    for (std::string line; std::getline(in, line);) wanted.push_back(line);
  }
  EXPECT_EQ(run.lines.size(), wanted.size());
  for (std::size_t i = 0; i < std::min(wanted.size(), run.lines.size()); ++i) {
    const auto actual = nlohmann::json::parse(run.lines[i]);
    EXPECT_TRUE(json_contains(actual, nlohmann::json::parse(wanted[i])))
        << "line " << i + 1 << "\n  got:      " << run.lines[i] << "\n  expected: " << wanted[i];
  }
  return run;
}

}  // namespace capture::testing
