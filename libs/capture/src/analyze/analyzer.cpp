#include "capture/analyze/analyzer.hpp"

#include <algorithm>

#include "capture/analyze/saturating.hpp"

namespace capture {

Analyzer::Analyzer() : depth_reading_age_(make_time_histogram()) {}

void Analyzer::begin(std::uint64_t t) {
  all_ = EventAnalyzer();
  engagement_ = EngagementAnalyzer();
  depth_reading_age_ = make_time_histogram();
  last_activity_.reset();
  active_us_ = 0;
  segments_ = 0;
  mouse_held_ = false;
  analog_seen_ = false;
  start_ = t;
  last_ = t;
  recording_ = true;
}

void Analyzer::on_input(std::uint64_t t, Control control, bool pressed) {
  if (!recording_ || t < start_) return;
  last_ = std::max(last_, t);
  // Before the change is applied, so the keys held are those held during the gap.
  advance_activity(t, true);

  if (control == Control::Mouse1) {
    mouse_held_ = pressed;
    if (pressed) engagement_.on_press(t, start_);
  } else if (analog_seen_) {
    if (const auto& reading = all_.latest_reading(control))
      depth_reading_age_.record(saturating_sub(t, reading->time));
  }

  all_.on_input(t, control, pressed, analog_seen_);
  engagement_.queue_input(t, control, pressed);
  engagement_.drain(t, analog_seen_);
}

void Analyzer::on_analog_frame(std::uint64_t t, AnalogReading frame) {
  if (!recording_ || t < start_) return;
  analog_seen_ = true;
  last_ = std::max(last_, t);
  // A frame is not activity: holding still on a polled keyboard is not playing.
  const FrameValues values = frame_values(frame);
  all_.on_analog_frame(t, values);
  engagement_.queue_frame(t, values);
  engagement_.drain(t, analog_seen_);
}

void Analyzer::advance_activity(std::uint64_t t, bool input) {
  if (!last_activity_) {
    // The time before the first change is never active.
    if (input) segments_ = 1;
    last_activity_ = t;
    return;
  }
  const std::uint64_t gap = saturating_sub(t, *last_activity_);
  if (all_.movement_key_held() || gap <= kIdleGapUs || mouse_held_) {
    active_us_ = saturating_add(active_us_, gap);
  } else {
    // Nothing (a pending reversal, a last release) links across an idle gap. Only the
    // whole-recording rules are reset; the engagement runs have resets of their own.
    all_.clear_transient();
    if (input) ++segments_;
  }
  last_activity_ = t;
}

void Analyzer::stop_at(std::uint64_t t) {
  if (!recording_) return;
  last_ = std::max(last_, t);
  advance_activity(last_, false);
  recording_ = false;
}

}  // namespace capture
