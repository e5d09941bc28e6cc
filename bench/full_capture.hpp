// A full capture as the session writer leaves it: 250,000 input events over W, A, S, D and the
// left button, 10 ms apart (about 42 minutes), 1,000,000 depth samples, and a complete manifest
// with its summary.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "capture/analyze/analyzer.hpp"
#include "capture/analyze/summary.hpp"
#include "capture/engine_records.hpp"
#include "capture/session_files.hpp"

namespace bench_capture {

inline constexpr std::uint32_t kFullEvents = 250'000;
inline constexpr std::uint32_t kFullSamples = 1'000'000;

inline constexpr capture::Control kFullKeys[] = {capture::Control::W, capture::Control::A,
                                                 capture::Control::S, capture::Control::D,
                                                 capture::Control::Mouse1};

// The capture's input events, each key pressed and released in turn.
inline std::vector<capture::InputEvent> full_capture_events() {
  using namespace capture;
  std::vector<InputEvent> events;
  events.reserve(kFullEvents);
  for (std::uint32_t i = 0; i < kFullEvents; ++i) {
    const std::uint64_t t = std::uint64_t(i) * 10'000;
    events.push_back(
        InputEvent{t, i, 3, InputEventKind::Input, kFullKeys[(i / 2) % 5], i % 2 == 0});
  }
  return events;
}

// Writes the capture into `sessions` (made when missing) and answers its id.
inline std::optional<std::string> write_full_capture(const std::filesystem::path& sessions) {
  using namespace capture;
  const std::vector<InputEvent> events = full_capture_events();
  std::vector<AnalogSample> samples;
  Analyzer analyzer;
  analyzer.begin(0);
  for (const InputEvent& event : events) {
    analyzer.on_input(event.timestampUs, *event.control, *event.pressed);
  }
  for (std::uint32_t i = 0; i < kFullSamples; ++i) {
    const float v = static_cast<float>(i % 101) / 100.0f;
    samples.push_back(AnalogSample{std::uint64_t(i) * 1'000, i, kFullKeys[i % 4], v});
  }
  auto files = create_session_files(sessions, "cs2");
  if (!files || !write_session_lines(*files, events, samples)) return std::nullopt;

  analyzer.stop_at(std::uint64_t(kFullEvents) * 10'000);
  FinishedCapture finished;
  finished.game = "cs2";
  finished.durationUs = std::uint64_t(kFullEvents) * 10'000;
  finished.transitionIntervals = LatencyStats{1, 2, 3, 4, 5, 6, 7};
  finished.analog = AnalogCapture{};
  finished.analog->diagnostics.polls = kFullSamples;
  finished.analog->diagnostics.deadband = 0.01f;
  finished.summary = build_summary(analyzer);
  const nlohmann::json session = session_object(finished);
  if (!write_session_json(*files, true, finished.durationUs, &session)) return std::nullopt;
  return files->id;
}

}  // namespace bench_capture
