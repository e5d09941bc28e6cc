#include "capture/analog_recorder.hpp"

#include <algorithm>
#include <cmath>

namespace capture {

AnalogRecorder::AnalogRecorder(std::size_t capacity, float deadband,
                               std::uint32_t requested_interval_us)
    : poll_spacing_(kPollSpacingBins, 1),
      capacity_(std::max<std::size_t>(capacity, 1)),
      deadband_(deadband) {
  diagnostics_.requestedIntervalUs = requested_interval_us;
  diagnostics_.deadband = deadband;
}

void AnalogRecorder::reset(std::uint64_t now) {
  samples_.reset(kInitialSampleRoom, capacity_);
  next_sequence_ = 0;
  const std::uint32_t requested = diagnostics_.requestedIntervalUs;
  diagnostics_ = AnalogDiagnostics{};
  diagnostics_.requestedIntervalUs = requested;
  diagnostics_.deadband = deadband_;
  last_values_.fill(std::nullopt);
  last_poll_.reset();
  poll_spacing_ = Histogram(kPollSpacingBins, 1);
  start_ = now;
  recording_ = true;
  has_session_ = true;
}

void AnalogRecorder::record_poll(std::uint64_t t, AnalogReading reading) {
  if (!recording_ || t < start_) return;
  ++diagnostics_.polls;
  if (last_poll_) poll_spacing_.record(t > *last_poll_ ? t - *last_poll_ : 0);
  last_poll_ = t;

  bool stored_any = false;
  for (Control control : kAnalogControls) {
    float v = 0.0f;
    for (const auto& [c, value] : reading)
      if (c == control) {
        v = value;
        break;
      }
    // NaN fails both comparisons and passes unchanged.
    if (v < 0.0f) v = 0.0f;
    if (v > 1.0f) v = 1.0f;

    std::optional<float>& last = last_values_[index_of(control)];
    bool store;
    if (last) {
      const float w = *last;
      // Decided in 32-bit arithmetic: 0.51f - 0.50f falls just short of 0.01f.
      const float change = std::fabs(v - w);
      store = change >= deadband_ || ((v == 0.0f) != (w == 0.0f));
    } else {
      store = v != 0.0f;
    }
    if (!store) continue;

    if (samples_.full()) {
      samples_.pop_front();
      diagnostics_.overflow = true;
      ++diagnostics_.droppedSamples;
    }
    samples_.push_back(AnalogSample{t > start_ ? t - start_ : 0, next_sequence_, control, v});
    ++next_sequence_;
    last = v;
    ++diagnostics_.samplesStored;
    stored_any = true;
  }
  if (!stored_any) ++diagnostics_.unchangedPolls;
}

void AnalogRecorder::record_read_error(std::string_view text, bool disconnected) {
  if (disconnected) {
    if (recording_) ++diagnostics_.deviceDisconnects;
    last_values_.fill(std::nullopt);
  }
  if (recording_) {
    ++diagnostics_.readErrors;
    diagnostics_.lastError.emplace(text);
  }
}

void AnalogRecorder::stop() {
  recording_ = false;
  last_values_.fill(std::nullopt);
}

AnalogCapture AnalogRecorder::finish() {
  recording_ = false;
  has_session_ = false;
  diagnostics_.pollIntervals = latency_stats_from_histogram(poll_spacing_);
  last_values_.fill(std::nullopt);
  return AnalogCapture{TravelUnit::Normalized, samples_.take_all(), diagnostics_};
}

}  // namespace capture
