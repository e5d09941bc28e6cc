#include "capture/analyze/event_analyzer.hpp"

#include <cassert>
#include <limits>

#include "capture/analyze/saturating.hpp"

namespace capture {

namespace {

constexpr std::array<std::string_view, kPairCount> kPairNames = {"AD", "WS"};

}  // namespace

FrameValues frame_values(AnalogReading frame) {
  FrameValues values{};
  std::array<bool, kAnalogControlCount> found{};
  for (const auto& [control, value] : frame) {
    const std::size_t i = index_of(control);
    if (i >= kAnalogControlCount || found[i]) continue;
    found[i] = true;
    values[i] = value;
  }
  return values;
}

Histogram make_time_histogram() {
  return Histogram(kTimeBins, kTimeBinWidthUs);
}

Control opposite(Control c) {
  assert(c != Control::Mouse1);
  switch (c) {
    case Control::W:
      return Control::S;
    case Control::S:
      return Control::W;
    case Control::A:
      return Control::D;
    default:
      return Control::A;
  }
}

std::string_view pair_name(Pair p) {
  return kPairNames[static_cast<std::size_t>(p)];
}

Pair pair_of(Control c) {
  assert(c != Control::Mouse1);
  return c == Control::A || c == Control::D ? Pair::AD : Pair::WS;
}

ControlState::ControlState()
    : hold(make_time_histogram()),
      actuation_depth(kDepthBins, 1),
      reset_depth(kDepthBins, 1),
      release_velocity(kVelocityBins, 1),
      // Any first reading replaces both.
      min_depth(std::numeric_limits<float>::max()),
      max_depth(-std::numeric_limits<float>::max()) {}

PairState::PairState(Pair pair) : name(pair_name(pair)), duration(make_time_histogram()) {}

EventAnalyzer::EventAnalyzer()
    : to_click(make_time_histogram()),
      release_to_click(make_time_histogram()),
      reversal_interval(make_time_histogram()),
      pairs{PairState(Pair::AD), PairState(Pair::WS)} {}

bool EventAnalyzer::movement_key_held() const {
  for (const ControlState& state : controls)
    if (state.pressed_at) return true;
  return false;
}

void EventAnalyzer::clear_transient() {
  last_released.reset();
  last_release_time = 0;
  pending_reversal.reset();
  for (ControlState& state : controls) state.pressed_at.reset();
  // An overlap dropped here keeps its count but gets no duration.
  for (PairState& pair : pairs) pair.open_overlap.reset();
}

void EventAnalyzer::on_input(std::uint64_t t, Control control, bool pressed, bool analog_seen) {
  if (control == Control::Mouse1) {
    if (pressed) on_click(t);
    return;
  }
  std::optional<std::uint64_t> depth;
  if (analog_seen && latest_reading(control)) depth = depth_percent(latest_reading(control)->value);
  if (pressed)
    on_key_press(t, control, depth, analog_seen);
  else
    on_key_release(t, control, depth);
}

void EventAnalyzer::on_click(std::uint64_t t) {
  ++clicks_total;
  const std::optional<std::uint64_t> reversal = std::exchange(pending_reversal, std::nullopt);
  // A reversal feeds to_click only at the first click after it.
  if (reversal) to_click.record(saturating_sub(t, *reversal));
  if (movement_key_held()) {
    ++clicks_while_moving;
    if (reversal) ++clicks_while_moving_after_reversal;
  } else if (last_released) {
    ++clicks_after_release;
    release_to_click.record(saturating_sub(t, last_release_time));
  } else {
    ++clicks_without_movement;
  }
}

void EventAnalyzer::on_key_press(std::uint64_t t, Control c, std::optional<std::uint64_t> depth,
                                 bool analog_seen) {
  const Control other = opposite(c);
  const std::optional<Reading>& other_reading = latest_reading(other);

  // A press does not change last_released, so pressing the released key again does not stop
  // the opposite key's press from counting as a reversal.
  if (last_released == other) {
    ++reversal_count;
    reversal_interval.record(saturating_sub(t, last_release_time));
    pending_reversal = t;
    // The released key had not come back to rest.
    if (analog_seen && other_reading && other_reading->value > 0.0f) ++partial_releases;
  }

  if (control_state(other).pressed_at) {
    PairState& pair = pair_state(pair_of(c));
    ++pair.count;
    pair.open_overlap = OpenOverlap{t, c};
    const std::optional<Reading>& own_reading = latest_reading(c);
    if (analog_seen && own_reading && other_reading && own_reading->value > other_reading->value)
      ++pair.newer_deeper_at_start;
  }

  ControlState& state = control_state(c);
  ++state.presses;
  state.pressed_at = t;
  if (depth) state.actuation_depth.record(*depth);
}

void EventAnalyzer::on_key_release(std::uint64_t t, Control c, std::optional<std::uint64_t> depth) {
  PairState& pair = pair_state(pair_of(c));
  if (pair.open_overlap) {
    const OpenOverlap overlap = *std::exchange(pair.open_overlap, std::nullopt);
    pair.duration.record(saturating_sub(t, overlap.start));
    if (c != overlap.newer) ++pair.older_released_first;
  }

  // A key released without a press seen (held since before the recording or an engagement run)
  // still gives a reset depth and becomes the last release.
  ControlState& state = control_state(c);
  if (state.pressed_at) {
    state.hold.record(saturating_sub(t, *state.pressed_at));
    state.pressed_at.reset();
  }
  if (depth) state.reset_depth.record(*depth);

  last_released = c;
  last_release_time = t;
}

void EventAnalyzer::on_analog_frame(std::uint64_t t, AnalogReading frame) {
  on_analog_frame(t, frame_values(frame));
}

void EventAnalyzer::on_analog_frame(std::uint64_t t, const FrameValues& values) {
  // Every frame updates all four keys, those it does not mention included (as 0.0).
  for (Control c : kAnalogControls) {
    const float v = values[index_of(c)];
    std::optional<Reading>& latest = latest_readings[index_of(c)];
    const std::optional<Reading> previous = std::exchange(latest, Reading{v, t});

    ControlState& state = control_state(c);
    state.has_readings = true;
    // NaN fails both comparisons and leaves the range as it was.
    if (v < state.min_depth) state.min_depth = v;
    if (v > state.max_depth) state.max_depth = v;

    if (previous)
      if (const auto velocity = release_velocity(*previous, Reading{v, t}))
        state.release_velocity.record(*velocity);
  }
}

}  // namespace capture
