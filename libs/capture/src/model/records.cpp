#include "capture/records.hpp"

#include "capture/json_forms.hpp"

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

// Each record's fields in the order the text form writes them (json_forms.hpp).

template <class Out>
void describe(Out& out, const InputEvent& e) {
  out.field("timestampUs", e.timestampUs);
  out.field("sequence", e.sequence);
  out.field("deviceId", e.deviceId);
  out.field("kind", input_event_kind_text(e.kind));
  out.field("control", e.control);
  out.field("pressed", e.pressed);
  out.field("source", e.source);
}

template <class Out>
void describe(Out& out, const AnalogSample& s) {
  out.field("timestampUs", s.timestampUs);
  out.field("sequence", s.sequence);
  out.field("control", s.control);
  out.field("value", s.value);
}

template <class Out>
void describe(Out& out, const LatencyStats& s) {
  out.field("minUs", s.minUs);
  out.field("p5Us", s.p5Us);
  out.field("p25Us", s.p25Us);
  out.field("medianUs", s.medianUs);
  out.field("p95Us", s.p95Us);
  out.field("p99Us", s.p99Us);
  out.field("maxUs", s.maxUs);
}

template <class Out>
void describe(Out& out, const CaptureDiagnostics& d) {
  out.field("readErrors", d.readErrors);
  out.field("timestampRegressions", d.timestampRegressions);
  out.field("overflow", d.overflow);
  out.field("droppedEvents", d.droppedEvents);
  out.field("repeatsIgnored", d.repeatsIgnored);
  out.field("deviceArrivals", d.deviceArrivals);
  out.field("deviceRemovals", d.deviceRemovals);
  out.field("delayedEvents", d.delayedEvents);
  out.field("maxQueueAgeMs", d.maxQueueAgeMs);
}

template <class Out>
void describe(Out& out, const AnalogDiagnostics& d) {
  out.field("polls", d.polls);
  out.field("readErrors", d.readErrors);
  out.field("lastError", d.lastError);
  out.field("samplesStored", d.samplesStored);
  out.field("overflow", d.overflow);
  out.field("droppedSamples", d.droppedSamples);
  out.field("deviceDisconnects", d.deviceDisconnects);
  out.field("unchangedPolls", d.unchangedPolls);
  out.field("requestedIntervalUs", d.requestedIntervalUs);
  out.field("deadband", d.deadband);
  out.field("pollIntervals", d.pollIntervals);
}

template <class Out>
void describe(Out& out, const AnalogCapture& c) {
  out.field("unit", travel_unit_text(c.unit));
  out.text_only_field("samples", c.samples);
  out.field("diagnostics", c.diagnostics);
}

template <class Out>
void describe(Out& out, const AdapterInfo& a) {
  out.field("id", a.id);
  out.field("capability", analog_capability_text(a.capability));
  out.field("physicalPosition", a.physicalPosition);
  out.field("travelUnit", a.travelUnit.transform(travel_unit_text));
}

void write_json(JsonWriter& w, Control c) {
  w.value(control_text(c));
}

void write_json(JsonWriter& w, const InputEvent& e) {
  write_described(w, e);
}

void write_json(JsonWriter& w, const AnalogSample& s) {
  write_described(w, s);
}

void write_json(JsonWriter& w, const LatencyStats& s) {
  write_described(w, s);
}

void write_json(JsonWriter& w, const std::optional<LatencyStats>& s) {
  TextSink(w).put(s);
}

void write_json(JsonWriter& w, const CaptureDiagnostics& d) {
  write_described(w, d);
}

void write_json(JsonWriter& w, const AnalogDiagnostics& d) {
  write_described(w, d);
}

void write_json(JsonWriter& w, const AnalogCapture& c) {
  write_described(w, c);
}

void write_json(JsonWriter& w, const AdapterInfo& a) {
  write_described(w, a);
}

nlohmann::json serialize(Control c) {
  return std::string(control_text(c));
}

nlohmann::json serialize(const LatencyStats& s) {
  return described_value(s);
}

nlohmann::json serialize(const std::optional<LatencyStats>& s) {
  return ValueSink::value_of(s);
}

nlohmann::json serialize(const CaptureDiagnostics& d) {
  return described_value(d);
}

nlohmann::json serialize(const AnalogDiagnostics& d) {
  return described_value(d);
}

nlohmann::json serialize(const AnalogCapture& c) {
  return described_value(c);
}

}  // namespace capture
