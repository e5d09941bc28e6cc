#include <algorithm>

#include "capture/analyze/saturating.hpp"
#include "capture/analyze/summary.hpp"

namespace capture {

namespace {

ClickSummary click_summary(const EventAnalyzer& a) {
  return ClickSummary{a.clicks_total,
                      a.clicks_while_moving,
                      a.clicks_while_moving_after_reversal,
                      a.clicks_after_release,
                      a.clicks_without_movement,
                      latency_stats_from_histogram(a.release_to_click)};
}

ReversalSummary reversal_summary(const EventAnalyzer& a, bool analog_seen) {
  return ReversalSummary{a.reversal_count, latency_stats_from_histogram(a.reversal_interval),
                         analog_seen ? std::optional(a.partial_releases) : std::nullopt,
                         latency_stats_from_histogram(a.to_click)};
}

std::vector<OverlapSummary> overlap_summaries(const EventAnalyzer& a, bool analog_seen) {
  std::vector<OverlapSummary> out;
  for (Pair p : kAllPairs) out.push_back(overlap_summary(a, p, analog_seen));
  return out;
}

}  // namespace

ControlSummary control_summary(const EventAnalyzer& analyser, Control c, bool analog_seen) {
  const ControlState& state = analyser.control_state(c);
  ControlSummary s;
  s.control = c;
  s.presses = state.presses;
  s.hold = latency_stats_from_histogram(state.hold);
  // A key whose readings never left rest has no depth range.
  if (state.has_readings && state.max_depth > 0.0f)
    s.depth = DepthRange{state.min_depth, state.max_depth, state.min_depth <= 0.0f,
                         state.max_depth >= 1.0f};
  if (analog_seen) {
    s.actuationDepth = latency_stats_from_histogram(state.actuation_depth);
    s.resetDepth = latency_stats_from_histogram(state.reset_depth);
    s.releaseVelocity = latency_stats_from_histogram(state.release_velocity);
  }
  return s;
}

std::vector<ControlSummary> collect_control_summaries(const EventAnalyzer& analyser,
                                                      bool analog_seen) {
  std::vector<ControlSummary> out;
  for (Control c : kAnalogControls) out.push_back(control_summary(analyser, c, analog_seen));
  std::sort(out.begin(), out.end(), [](const ControlSummary& a, const ControlSummary& b) {
    return control_text(a.control) < control_text(b.control);
  });
  return out;
}

OverlapSummary overlap_summary(const EventAnalyzer& analyser, Pair pair, bool analog_seen) {
  const PairState& state = analyser.pair_state(pair);
  return OverlapSummary{std::string(state.name), state.count,
                        latency_stats_from_histogram(state.duration), state.older_released_first,
                        analog_seen ? std::optional(state.newer_deeper_at_start) : std::nullopt};
}

AnalysisSummary build_summary(Analyzer& analyzer) {
  // Closing at the latest time seen is the stop's own final activity point.
  analyzer.stop_at(analyzer.last_);
  EngagementAnalyzer& engagement = analyzer.engagement_;
  engagement.drain(kMaxU64, analyzer.analog_seen_);

  const bool analog = analyzer.analog_seen_;
  const EventAnalyzer& all = analyzer.all_;
  AnalysisSummary s;
  s.durationUs = saturating_sub(analyzer.last_, analyzer.start_);
  s.activity =
      ActivitySummary{analyzer.active_us_, saturating_sub(s.durationUs, analyzer.active_us_),
                      analyzer.segments_, kIdleGapUs};
  s.controls = collect_control_summaries(all, analog);
  s.clicks = click_summary(all);
  s.reversals = reversal_summary(all, analog);
  s.overlaps = overlap_summaries(all, analog);

  EngagementSummary& e = s.engagements;
  e.count = engagement.count;
  // The last window stays open; it is cut where the recording ended.
  const std::uint64_t beyond_end =
      engagement.window_end ? saturating_sub(*engagement.window_end, analyzer.last_) : 0;
  e.durationUs = saturating_sub(engagement.engaged_us, beyond_end);
  e.controls = collect_control_summaries(engagement.events, analog);
  e.clicks = click_summary(engagement.events);
  e.reversals = reversal_summary(engagement.events, analog);
  e.overlaps = overlap_summaries(engagement.events, analog);

  s.analog = analog;
  if (analog) s.depthReadingAgeUs = latency_stats_from_histogram(analyzer.depth_reading_age_);
  return s;
}

}  // namespace capture
