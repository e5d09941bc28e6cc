// The analysis summary of a finished recording and its two JSON forms.
//
// build_summary closes an Analyzer and folds it into an AnalysisSummary; the capture engine calls
// it once per stop, under its state lock, and then fills in the keyboard names. The summary is
// answered to the page in the text form (write_json: keys in declared order, compact, floats in
// their shortest single-precision form) and stored in session.json in the value form
// (serialize: keys sorted, floats widened to double). Both forms carry the same keys and nulls;
// `keyboardNames` is left out when empty and every other absent figure is written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/analyze/analyzer.hpp"
#include "capture/analyze/event_analyzer.hpp"
#include "capture/histogram.hpp"
#include "capture/json_writer.hpp"
#include "capture/records.hpp"

namespace capture {

struct ActivitySummary {
  std::uint64_t activeDurationUs = 0;
  std::uint64_t idleDurationUs = 0;
  std::uint64_t segments = 0;
  std::uint64_t idleGapThresholdUs = kIdleGapUs;

  friend bool operator==(const ActivitySummary&, const ActivitySummary&) = default;
};

struct DepthRange {
  float min = 0.0f;
  float max = 0.0f;
  bool reachedRest = false;
  bool reachedBottom = false;

  friend bool operator==(const DepthRange&, const DepthRange&) = default;
};

// The statistics carry LatencyStats whatever their unit: µs for hold, depth percent for the two
// depths, key travels per second for the release velocity.
struct ControlSummary {
  Control control = Control::W;
  std::uint64_t presses = 0;
  std::optional<LatencyStats> hold;
  std::optional<DepthRange> depth;
  std::optional<LatencyStats> actuationDepth;
  std::optional<LatencyStats> resetDepth;
  std::optional<LatencyStats> releaseVelocity;

  friend bool operator==(const ControlSummary&, const ControlSummary&) = default;
};

struct ClickSummary {
  std::uint64_t total = 0;
  std::uint64_t whileMoving = 0;
  std::uint64_t whileMovingAfterReversal = 0;
  std::uint64_t afterRelease = 0;
  std::uint64_t withoutMovement = 0;
  std::optional<LatencyStats> releaseToClick;

  friend bool operator==(const ClickSummary&, const ClickSummary&) = default;
};

struct ReversalSummary {
  std::uint64_t count = 0;
  std::optional<LatencyStats> interval;
  std::optional<std::uint64_t> partialReleases;  // none without analog frames
  std::optional<LatencyStats> toClick;

  friend bool operator==(const ReversalSummary&, const ReversalSummary&) = default;
};

struct OverlapSummary {
  std::string control;  // the pair name, "AD" or "WS"
  std::uint64_t count = 0;
  std::optional<LatencyStats> duration;
  std::uint64_t olderReleasedFirst = 0;
  std::optional<std::uint64_t> newerDeeperAtStart;  // none without analog frames

  friend bool operator==(const OverlapSummary&, const OverlapSummary&) = default;
};

struct EngagementSummary {
  std::uint64_t count = 0;
  std::uint64_t durationUs = 0;
  std::uint64_t leadUs = kEngagementLeadUs;
  std::uint64_t trailUs = kEngagementTrailUs;
  std::vector<ControlSummary> controls;
  ClickSummary clicks;
  ReversalSummary reversals;
  std::vector<OverlapSummary> overlaps;

  friend bool operator==(const EngagementSummary&, const EngagementSummary&) = default;
};

struct AnalysisSummary {
  std::uint64_t durationUs = 0;
  std::vector<std::string> keyboardNames;
  ActivitySummary activity;
  std::vector<ControlSummary> controls;  // A, D, S, W
  ClickSummary clicks;
  ReversalSummary reversals;
  std::vector<OverlapSummary> overlaps;  // AD, WS
  EngagementSummary engagements;
  bool analog = false;
  std::optional<LatencyStats> depthReadingAgeUs;

  friend bool operator==(const AnalysisSummary&, const AnalysisSummary&) = default;
};

// Ends the recording's analysis if it still runs, places every queued change and frame, and
// folds the figures together. `keyboardNames` comes back empty. The Analyzer stays readable
// and ignores input until the next begin.
AnalysisSummary build_summary(Analyzer& analyzer);

// W, A, S and D sorted by their text: A, D, S, W.
std::vector<ControlSummary> collect_control_summaries(const EventAnalyzer& analyser,
                                                      bool analog_seen);
ControlSummary control_summary(const EventAnalyzer& analyser, Control c, bool analog_seen);
OverlapSummary overlap_summary(const EventAnalyzer& analyser, Pair pair, bool analog_seen);

// Text form.
void write_json(JsonWriter& w, const AnalysisSummary& s);
void write_json(JsonWriter& w, const ActivitySummary& s);
void write_json(JsonWriter& w, const ControlSummary& s);
void write_json(JsonWriter& w, const DepthRange& s);
void write_json(JsonWriter& w, const ClickSummary& s);
void write_json(JsonWriter& w, const ReversalSummary& s);
void write_json(JsonWriter& w, const OverlapSummary& s);
void write_json(JsonWriter& w, const EngagementSummary& s);

// Value form.
nlohmann::json serialize(const AnalysisSummary& s);
nlohmann::json serialize(const ActivitySummary& s);
nlohmann::json serialize(const ControlSummary& s);
nlohmann::json serialize(const DepthRange& s);
nlohmann::json serialize(const ClickSummary& s);
nlohmann::json serialize(const ReversalSummary& s);
nlohmann::json serialize(const OverlapSummary& s);
nlohmann::json serialize(const EngagementSummary& s);

}  // namespace capture
