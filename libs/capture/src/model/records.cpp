#include "capture/records.hpp"

namespace capture {

namespace {

constexpr std::array<std::string_view, kControlCount> kControlTexts = {"W", "A", "S", "D",
                                                                       "Mouse1"};
constexpr std::array<std::string_view, 3> kKindTexts = {"input", "connected", "disconnected"};
constexpr std::array<std::string_view, 4> kCapabilityTexts = {"FULL_ANALOG", "POLLED_ANALOG",
                                                              "ACTUATION_ONLY", "UNSUPPORTED"};

}  // namespace

std::string_view control_text(Control c) {
  return kControlTexts[index_of(c)];
}

std::optional<Control> control_from_text(std::string_view text) {
  for (Control c : kAllControls)
    if (kControlTexts[index_of(c)] == text) return c;
  return std::nullopt;
}

std::optional<Control> control_from_scan_code(std::uint32_t code) {
  switch (code) {
    case kScanCodeW:
      return Control::W;
    case kScanCodeA:
      return Control::A;
    case kScanCodeS:
      return Control::S;
    case kScanCodeD:
      return Control::D;
    default:
      return std::nullopt;
  }
}

std::string_view input_event_kind_text(InputEventKind k) {
  return kKindTexts[static_cast<std::size_t>(k)];
}

std::optional<InputEventKind> input_event_kind_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kKindTexts.size(); ++i)
    if (kKindTexts[i] == text) return static_cast<InputEventKind>(i);
  return std::nullopt;
}

std::string_view travel_unit_text(TravelUnit) {
  return "NORMALIZED";
}

std::string_view analog_capability_text(AnalogCapability c) {
  return kCapabilityTexts[static_cast<std::size_t>(c)];
}

void write_json(JsonWriter& w, Control c) {
  w.value(control_text(c));
}

void write_json(JsonWriter& w, const InputEvent& e) {
  w.begin_object();
  w.field("timestampUs", e.timestampUs);
  w.field("sequence", e.sequence);
  w.field("deviceId", e.deviceId);
  w.field("kind", input_event_kind_text(e.kind));
  w.key("control");
  if (e.control)
    write_json(w, *e.control);
  else
    w.null();
  w.field("pressed", e.pressed);
  w.field("source", e.source);
  w.end_object();
}

void write_json(JsonWriter& w, const AnalogSample& s) {
  w.begin_object();
  w.field("timestampUs", s.timestampUs);
  w.field("sequence", s.sequence);
  w.field("control", control_text(s.control));
  w.field("value", s.value);
  w.end_object();
}

void write_json(JsonWriter& w, const LatencyStats& s) {
  w.begin_object();
  w.field("minUs", s.minUs);
  w.field("p5Us", s.p5Us);
  w.field("p25Us", s.p25Us);
  w.field("medianUs", s.medianUs);
  w.field("p95Us", s.p95Us);
  w.field("p99Us", s.p99Us);
  w.field("maxUs", s.maxUs);
  w.end_object();
}

void write_json(JsonWriter& w, const std::optional<LatencyStats>& s) {
  if (s)
    write_json(w, *s);
  else
    w.null();
}

void write_json(JsonWriter& w, const CaptureDiagnostics& d) {
  w.begin_object();
  w.field("readErrors", d.readErrors);
  w.field("timestampRegressions", d.timestampRegressions);
  w.field("overflow", d.overflow);
  w.field("droppedEvents", d.droppedEvents);
  w.field("repeatsIgnored", d.repeatsIgnored);
  w.field("deviceArrivals", d.deviceArrivals);
  w.field("deviceRemovals", d.deviceRemovals);
  w.field("delayedEvents", d.delayedEvents);
  w.field("maxQueueAgeMs", d.maxQueueAgeMs);
  w.end_object();
}

void write_json(JsonWriter& w, const AnalogDiagnostics& d) {
  w.begin_object();
  w.field("polls", d.polls);
  w.field("readErrors", d.readErrors);
  w.field("lastError", d.lastError);
  w.field("samplesStored", d.samplesStored);
  w.field("overflow", d.overflow);
  w.field("droppedSamples", d.droppedSamples);
  w.field("deviceDisconnects", d.deviceDisconnects);
  w.field("unchangedPolls", d.unchangedPolls);
  w.field("requestedIntervalUs", d.requestedIntervalUs);
  w.field("deadband", d.deadband);
  w.key("pollIntervals");
  write_json(w, d.pollIntervals);
  w.end_object();
}

void write_json(JsonWriter& w, const AnalogCapture& c) {
  w.begin_object();
  w.field("unit", travel_unit_text(c.unit));
  w.key("samples");
  w.begin_array();
  for (const AnalogSample& s : c.samples) write_json(w, s);
  w.end_array();
  w.key("diagnostics");
  write_json(w, c.diagnostics);
  w.end_object();
}

void write_json(JsonWriter& w, const AdapterInfo& a) {
  w.begin_object();
  w.field("id", a.id);
  w.field("capability", analog_capability_text(a.capability));
  w.field("physicalPosition", a.physicalPosition);
  w.key("travelUnit");
  if (a.travelUnit)
    w.value(travel_unit_text(*a.travelUnit));
  else
    w.null();
  w.end_object();
}

nlohmann::json serialize(Control c) {
  return std::string(control_text(c));
}

nlohmann::json serialize(const LatencyStats& s) {
  return {{"minUs", s.minUs}, {"p5Us", s.p5Us},   {"p25Us", s.p25Us}, {"medianUs", s.medianUs},
          {"p95Us", s.p95Us}, {"p99Us", s.p99Us}, {"maxUs", s.maxUs}};
}

nlohmann::json serialize(const std::optional<LatencyStats>& s) {
  return s ? serialize(*s) : nlohmann::json(nullptr);
}

nlohmann::json serialize(const CaptureDiagnostics& d) {
  return {{"readErrors", d.readErrors},
          {"timestampRegressions", d.timestampRegressions},
          {"overflow", d.overflow},
          {"droppedEvents", d.droppedEvents},
          {"repeatsIgnored", d.repeatsIgnored},
          {"deviceArrivals", d.deviceArrivals},
          {"deviceRemovals", d.deviceRemovals},
          {"delayedEvents", d.delayedEvents},
          {"maxQueueAgeMs", d.maxQueueAgeMs}};
}

nlohmann::json serialize(const AnalogDiagnostics& d) {
  return {{"polls", d.polls},
          {"readErrors", d.readErrors},
          {"lastError", d.lastError ? nlohmann::json(*d.lastError) : nlohmann::json(nullptr)},
          {"samplesStored", d.samplesStored},
          {"overflow", d.overflow},
          {"droppedSamples", d.droppedSamples},
          {"deviceDisconnects", d.deviceDisconnects},
          {"unchangedPolls", d.unchangedPolls},
          {"requestedIntervalUs", d.requestedIntervalUs},
          {"deadband", json_float_value(d.deadband)},
          {"pollIntervals", serialize(d.pollIntervals)}};
}

}  // namespace capture
