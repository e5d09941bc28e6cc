#include "capture/engine_records.hpp"

#include <array>

#include "capture/json_forms.hpp"

namespace capture {

namespace {

constexpr std::array<const char*, 6> kSdkStatusTexts = {
    "NOT_INSTALLED", "RESTART_REQUIRED", "PLUGIN_MISSING", "NO_DEVICE", "INCOMPATIBLE", "FAILED"};

}  // namespace

AdapterInfo raw_input_adapter() {
  return AdapterInfo{std::string(kRawInputSource), AnalogCapability::ActuationOnly, false,
                     std::nullopt};
}

void write_json(JsonWriter& w, const AnalogSdkStatus& s) {
  const char* text = kSdkStatusTexts[static_cast<std::size_t>(s.kind)];
  if (s.kind == AnalogSdkStatus::Kind::Incompatible || s.kind == AnalogSdkStatus::Kind::Failed) {
    w.begin_object();
    w.field(text, s.message);
    w.end_object();
  } else {
    w.value(text);
  }
}

// Each record's fields in the order the text form writes them (json_forms.hpp).

template <class Out>
void describe(Out& out, const AnalogStatus& s) {
  out.field("capability", analog_capability_text(s.capability));
  out.field("reason", s.reason);
  out.field("state", s.state);
  out.field("devices", s.devices);
  out.field("keyboardName", s.keyboardName);
  out.field("sampleCount", s.sampleCount);
  out.field("capacity", s.capacity);
  out.field("travelUnit", s.travelUnit.transform(travel_unit_text));
  out.field("diagnostics", s.diagnostics);
}

template <class Out>
void describe(Out& out, const CaptureStatus& s) {
  out.field("recording", s.recording);
  out.field("hasSession", s.hasSession);
  out.field("elapsedUs", s.elapsedUs);
  out.field("limitUs", s.limitUs);
  out.field("limitReached", s.limitReached);
  out.field("eventCount", s.eventCount);
  out.field("capacity", s.capacity);
  out.field("keyboards", s.keyboards);
  out.field("keyboardNames", s.keyboardNames);
  out.field("keyboardUsbIds", s.keyboardUsbIds);
  out.field("mice", s.mice);
  out.field("receiverReady", s.receiverReady);
  out.field("error", s.error);
  out.field("diagnostics", s.diagnostics);
  out.field("adapter", s.adapter);
  out.field("analog", s.analog);
  out.field("sessionDirectory", s.sessionDirectory);
  out.field("storageError", s.storageError);
}

// Its value form is the session object of session.json.
template <class Out>
void describe(Out& out, const FinishedCapture& c) {
  out.field("game", c.game);
  out.field("durationUs", c.durationUs);
  out.text_only_field("events", c.events);
  out.field("diagnostics", c.diagnostics);
  out.field("transitionIntervals", c.transitionIntervals);
  out.field("analog", c.analog);
  out.field("summary", c.summary);
}

void write_json(JsonWriter& w, const AnalogStatus& s) {
  write_described(w, s);
}

void write_json(JsonWriter& w, const CaptureStatus& s) {
  write_described(w, s);
}

void write_json(JsonWriter& w, const FinishedCapture& c) {
  write_described(w, c);
}

nlohmann::json session_object(const FinishedCapture& c) {
  return described_value(c);
}

}  // namespace capture
