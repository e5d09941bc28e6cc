// A small fixture for the analysis tests: a recording written as timed steps (changes, clicks,
// analog frames) relative to its start, played through a fresh Analyzer as the capture engine
// feeds it, and the expected figures written as a piece of the summary's value form.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/analyze/analyzer.hpp"
#include "capture/analyze/summary.hpp"

namespace capture::scenario {

// The controls by their short names, as the scenarios write them.
inline constexpr Control W = Control::W;
inline constexpr Control A = Control::A;
inline constexpr Control S = Control::S;
inline constexpr Control D = Control::D;

// Far from 0, so that a figure measured from 0 instead of the start shows.
inline constexpr std::uint64_t kStart = 1'000'000'000;

struct Step {
  enum class Kind { Input, Click, Frame };

  std::uint64_t at = 0;  // µs after the start
  Kind kind = Kind::Input;
  Control control = Control::W;
  bool pressed = false;
  std::vector<std::pair<Control, float>> frame;
};

Step press(Control c, std::uint64_t at);
Step release(Control c, std::uint64_t at);
// A Mouse1 press and its release at the same time.
Step click(std::uint64_t at);
Step frame(std::uint64_t at, std::vector<std::pair<Control, float>> values);

using Steps = std::vector<Step>;

// Begins a recording at kStart and feeds every step in order.
void play(Analyzer& analyzer, const Steps& steps);
// Plays the steps, stops `stop` µs after the start as the engine does, and summarises.
AnalysisSummary summarize(const Steps& steps, std::uint64_t stop);

// Every key of `expected` is in `actual` with an equal value, at every depth. Array elements
// carrying a "control" key are matched by it ("W", "AD"), other arrays element by element.
// Numbers are compared as 32-bit floats when either side is not an integer, so an expected
// 0.35 matches the widened 0.3499999940395355.
::testing::AssertionResult contains(const nlohmann::json& actual, const nlohmann::json& expected);

struct Case {
  std::string name;
  Steps steps;
  std::uint64_t stop = 0;
  std::string expected;  // JSON text, a piece of the summary's value form
};

// Runs every case; a failure names the case and the first differing path.
void check_cases(const std::vector<Case>& cases);

}  // namespace capture::scenario
