// Both JSON forms of the summary come from one description of each record's fields
// (json_forms.hpp), so the two cannot disagree on a key, its order in the text form or its null
// rule.
#include "capture/analyze/summary.hpp"
#include "capture/json_forms.hpp"

namespace capture {

// Each record's fields in the order the text form writes them.
template <class Out>
void describe(Out& out, const ActivitySummary& s) {
  out.field("activeDurationUs", s.activeDurationUs);
  out.field("idleDurationUs", s.idleDurationUs);
  out.field("segments", s.segments);
  out.field("idleGapThresholdUs", s.idleGapThresholdUs);
}

template <class Out>
void describe(Out& out, const DepthRange& s) {
  out.field("min", s.min);
  out.field("max", s.max);
  out.field("reachedRest", s.reachedRest);
  out.field("reachedBottom", s.reachedBottom);
}

template <class Out>
void describe(Out& out, const ControlSummary& s) {
  out.field("control", s.control);
  out.field("presses", s.presses);
  out.field("hold", s.hold);
  out.field("depth", s.depth);
  out.field("actuationDepth", s.actuationDepth);
  out.field("resetDepth", s.resetDepth);
  out.field("releaseVelocity", s.releaseVelocity);
}

template <class Out>
void describe(Out& out, const ClickSummary& s) {
  out.field("total", s.total);
  out.field("whileMoving", s.whileMoving);
  out.field("whileMovingAfterReversal", s.whileMovingAfterReversal);
  out.field("afterRelease", s.afterRelease);
  out.field("withoutMovement", s.withoutMovement);
  out.field("releaseToClick", s.releaseToClick);
}

template <class Out>
void describe(Out& out, const ReversalSummary& s) {
  out.field("count", s.count);
  out.field("interval", s.interval);
  out.field("partialReleases", s.partialReleases);
  out.field("toClick", s.toClick);
}

template <class Out>
void describe(Out& out, const OverlapSummary& s) {
  out.field("control", s.control);
  out.field("count", s.count);
  out.field("duration", s.duration);
  out.field("olderReleasedFirst", s.olderReleasedFirst);
  out.field("newerDeeperAtStart", s.newerDeeperAtStart);
}

template <class Out>
void describe(Out& out, const EngagementSummary& s) {
  out.field("count", s.count);
  out.field("durationUs", s.durationUs);
  out.field("leadUs", s.leadUs);
  out.field("trailUs", s.trailUs);
  out.field("controls", s.controls);
  out.field("clicks", s.clicks);
  out.field("reversals", s.reversals);
  out.field("overlaps", s.overlaps);
}

template <class Out>
void describe(Out& out, const AnalysisSummary& s) {
  out.field("durationUs", s.durationUs);
  // The one key ever left out.
  if (!s.keyboardNames.empty()) out.field("keyboardNames", s.keyboardNames);
  out.field("activity", s.activity);
  out.field("controls", s.controls);
  out.field("clicks", s.clicks);
  out.field("reversals", s.reversals);
  out.field("overlaps", s.overlaps);
  out.field("engagements", s.engagements);
  out.field("analog", s.analog);
  out.field("depthReadingAgeUs", s.depthReadingAgeUs);
}

void write_json(JsonWriter& w, const AnalysisSummary& s) {
  write_described(w, s);
}
void write_json(JsonWriter& w, const ActivitySummary& s) {
  write_described(w, s);
}
void write_json(JsonWriter& w, const ControlSummary& s) {
  write_described(w, s);
}
void write_json(JsonWriter& w, const DepthRange& s) {
  write_described(w, s);
}
void write_json(JsonWriter& w, const ClickSummary& s) {
  write_described(w, s);
}
void write_json(JsonWriter& w, const ReversalSummary& s) {
  write_described(w, s);
}
void write_json(JsonWriter& w, const OverlapSummary& s) {
  write_described(w, s);
}
void write_json(JsonWriter& w, const EngagementSummary& s) {
  write_described(w, s);
}

nlohmann::json serialize(const AnalysisSummary& s) {
  return described_value(s);
}
nlohmann::json serialize(const ActivitySummary& s) {
  return described_value(s);
}
nlohmann::json serialize(const ControlSummary& s) {
  return described_value(s);
}
nlohmann::json serialize(const DepthRange& s) {
  return described_value(s);
}
nlohmann::json serialize(const ClickSummary& s) {
  return described_value(s);
}
nlohmann::json serialize(const ReversalSummary& s) {
  return described_value(s);
}
nlohmann::json serialize(const OverlapSummary& s) {
  return described_value(s);
}
nlohmann::json serialize(const EngagementSummary& s) {
  return described_value(s);
}

}  // namespace capture
