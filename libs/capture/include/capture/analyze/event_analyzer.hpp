// The rule set that folds W/A/S/D and Mouse1 changes and analog frames into the analysis figures:
// presses, holds and depths per key, click classes, reversals and overlaps of opposite keys.
//
// Two instances exist per recording, both inside the Analyzer and so inside the capture engine's
// state: one fed with everything, one fed only with what lies inside engagement windows. Every
// call runs with the engine's state lock held and does a fixed amount of work without
// allocating: all per-key and per-pair state, histograms included, is built with the analyser.
// A state that was never touched reads exactly as one never created, so there is no notion of
// creating it on first use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "capture/analog_recorder.hpp"
#include "capture/analyze/travel.hpp"
#include "capture/histogram.hpp"
#include "capture/records.hpp"

namespace capture {

// The travel of W, A, S, D in that order, taken from a frame: the first pair for each control,
// 0.0 for a control the frame lacks.
using FrameValues = std::array<float, kAnalogControlCount>;

FrameValues frame_values(AnalogReading frame);

// Histogram shapes. Times are kept to the millisecond up to 10 s, depth to the percent up to
// full travel, release speed to one travel per second up to 1,000.
inline constexpr std::size_t kTimeBins = 10'001;
inline constexpr std::uint64_t kTimeBinWidthUs = 1'000;
inline constexpr std::size_t kDepthBins = 101;
inline constexpr std::size_t kVelocityBins = 1'001;

Histogram make_time_histogram();

// W and S are opposite, and so are A and D. Only for W, A, S, D.
Control opposite(Control c);

enum class Pair : std::uint8_t { AD = 0, WS = 1 };
inline constexpr std::size_t kPairCount = 2;
inline constexpr std::array<Pair, kPairCount> kAllPairs = {Pair::AD, Pair::WS};

// "AD" or "WS".
std::string_view pair_name(Pair p);
// The pair of W, A, S or D.
Pair pair_of(Control c);

struct ControlState {
  ControlState();

  // The time of the press still held; none while the key is up.
  std::optional<std::uint64_t> pressed_at;
  Histogram hold;              // press to release, µs
  Histogram actuation_depth;   // depth percent at press
  Histogram reset_depth;       // depth percent at release
  Histogram release_velocity;  // key travels per second while the reading falls
  std::uint64_t presses = 0;
  float min_depth;
  float max_depth;
  bool has_readings = false;
};

struct OpenOverlap {
  std::uint64_t start = 0;
  Control newer = Control::W;  // the key whose press opened the overlap
};

struct PairState {
  explicit PairState(Pair pair);

  std::string_view name;
  Histogram duration;  // overlap time, µs
  std::optional<OpenOverlap> open_overlap;
  std::uint64_t count = 0;
  std::uint64_t older_released_first = 0;
  std::uint64_t newer_deeper_at_start = 0;
};

// The fields are written only by the member functions; the summary and the tests read them.
struct EventAnalyzer {
  EventAnalyzer();

  // `analog_seen`: the recording has had an analog frame, so depths may be looked up.
  void on_input(std::uint64_t t, Control control, bool pressed, bool analog_seen);
  void on_analog_frame(std::uint64_t t, AnalogReading frame);
  void on_analog_frame(std::uint64_t t, const FrameValues& values);

  // Only for W, A, S, D.
  ControlState& control_state(Control c) { return controls[index_of(c)]; }
  const ControlState& control_state(Control c) const { return controls[index_of(c)]; }
  PairState& pair_state(Pair p) { return pairs[static_cast<std::size_t>(p)]; }
  const PairState& pair_state(Pair p) const { return pairs[static_cast<std::size_t>(p)]; }

  // The latest reading of W, A, S or D, none before the first frame.
  const std::optional<Reading>& latest_reading(Control c) const {
    return latest_readings[index_of(c)];
  }

  bool movement_key_held() const;

  // Forgets what links one change to the next (the last release, a pending reversal, held keys,
  // open overlaps), so that nothing reaches across an idle gap or between engagement runs.
  // Counts, histograms, readings and depth ranges stay.
  void clear_transient();

  std::optional<std::uint64_t> pending_reversal;  // last reversal not yet followed by a click
  Histogram to_click;                             // reversal to click, µs
  Histogram release_to_click;                     // last key release to click, µs
  Histogram reversal_interval;                    // release to opposite press, µs
  std::optional<Control> last_released;
  std::uint64_t last_release_time = 0;
  std::array<ControlState, kAnalogControlCount> controls;
  std::array<std::optional<Reading>, kAnalogControlCount> latest_readings;
  std::array<PairState, kPairCount> pairs;
  std::uint64_t clicks_total = 0;
  std::uint64_t clicks_while_moving = 0;
  std::uint64_t clicks_while_moving_after_reversal = 0;
  std::uint64_t clicks_after_release = 0;
  std::uint64_t clicks_without_movement = 0;
  std::uint64_t reversal_count = 0;
  std::uint64_t partial_releases = 0;

 private:
  void on_click(std::uint64_t t);
  void on_key_press(std::uint64_t t, Control c, std::optional<std::uint64_t> depth,
                    bool analog_seen);
  void on_key_release(std::uint64_t t, Control c, std::optional<std::uint64_t> depth);
};

}  // namespace capture
