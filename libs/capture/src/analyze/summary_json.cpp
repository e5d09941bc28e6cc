// Both JSON forms of the summary come from one description of each record's fields, so the two
// cannot disagree on a key, its order in the text form or its null rule.
#include <string>
#include <type_traits>
#include <utility>

#include "capture/analyze/summary.hpp"

namespace capture {

namespace {

template <class T>
constexpr bool kIsSummaryRecord =
    std::is_same_v<T, AnalysisSummary> || std::is_same_v<T, ActivitySummary> ||
    std::is_same_v<T, ControlSummary> || std::is_same_v<T, DepthRange> ||
    std::is_same_v<T, ClickSummary> || std::is_same_v<T, ReversalSummary> ||
    std::is_same_v<T, OverlapSummary> || std::is_same_v<T, EngagementSummary>;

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

// The text form: straight into the writer, in the order described.
class TextSink {
 public:
  explicit TextSink(JsonWriter& w) : w_(w) {}

  template <class T>
  void field(std::string_view name, const T& v) {
    w_.key(name);
    put(v);
  }

  void put(std::uint64_t n) { w_.value(n); }
  void put(bool b) { w_.value(b); }
  void put(float f) { w_.value(f); }
  void put(const std::string& s) { w_.value(s); }
  void put(Control c) { write_json(w_, c); }
  void put(const LatencyStats& s) { write_json(w_, s); }

  template <class T>
  void put(const std::optional<T>& v) {
    if (v)
      put(*v);
    else
      w_.null();
  }

  template <class T>
  void put(const std::vector<T>& list) {
    w_.begin_array();
    for (const T& e : list) put(e);
    w_.end_array();
  }

  template <class R>
  requires kIsSummaryRecord<R>
  void put(const R& record) {
    w_.begin_object();
    describe(*this, record);
    w_.end_object();
  }

 private:
  JsonWriter& w_;
};

// The value form: a generic object, whose keys sort themselves.
class ValueSink {
 public:
  template <class T>
  void field(std::string_view name, const T& v) {
    object_[std::string(name)] = value_of(v);
  }

  nlohmann::json take() { return std::move(object_); }

  static nlohmann::json value_of(std::uint64_t n) { return n; }
  static nlohmann::json value_of(bool b) { return b; }
  static nlohmann::json value_of(float f) { return json_float_value(f); }
  static nlohmann::json value_of(const std::string& s) { return s; }
  static nlohmann::json value_of(Control c) { return serialize(c); }
  static nlohmann::json value_of(const LatencyStats& s) { return serialize(s); }

  template <class T>
  static nlohmann::json value_of(const std::optional<T>& v) {
    return v ? value_of(*v) : nlohmann::json(nullptr);
  }

  template <class T>
  static nlohmann::json value_of(const std::vector<T>& list) {
    nlohmann::json array = nlohmann::json::array();
    for (const T& e : list) array.push_back(value_of(e));
    return array;
  }

  template <class R>
  requires kIsSummaryRecord<R>
  static nlohmann::json value_of(const R& record) {
    ValueSink sink;
    describe(sink, record);
    return sink.take();
  }

 private:
  nlohmann::json object_ = nlohmann::json::object();
};

template <class R>
void write_record(JsonWriter& w, const R& record) {
  TextSink(w).put(record);
}

}  // namespace

void write_json(JsonWriter& w, const AnalysisSummary& s) {
  write_record(w, s);
}
void write_json(JsonWriter& w, const ActivitySummary& s) {
  write_record(w, s);
}
void write_json(JsonWriter& w, const ControlSummary& s) {
  write_record(w, s);
}
void write_json(JsonWriter& w, const DepthRange& s) {
  write_record(w, s);
}
void write_json(JsonWriter& w, const ClickSummary& s) {
  write_record(w, s);
}
void write_json(JsonWriter& w, const ReversalSummary& s) {
  write_record(w, s);
}
void write_json(JsonWriter& w, const OverlapSummary& s) {
  write_record(w, s);
}
void write_json(JsonWriter& w, const EngagementSummary& s) {
  write_record(w, s);
}

nlohmann::json serialize(const AnalysisSummary& s) {
  return ValueSink::value_of(s);
}
nlohmann::json serialize(const ActivitySummary& s) {
  return ValueSink::value_of(s);
}
nlohmann::json serialize(const ControlSummary& s) {
  return ValueSink::value_of(s);
}
nlohmann::json serialize(const DepthRange& s) {
  return ValueSink::value_of(s);
}
nlohmann::json serialize(const ClickSummary& s) {
  return ValueSink::value_of(s);
}
nlohmann::json serialize(const ReversalSummary& s) {
  return ValueSink::value_of(s);
}
nlohmann::json serialize(const OverlapSummary& s) {
  return ValueSink::value_of(s);
}
nlohmann::json serialize(const EngagementSummary& s) {
  return ValueSink::value_of(s);
}

}  // namespace capture
