#include "capture/engine_records.hpp"

#include <array>

namespace capture {

namespace {

constexpr std::array<const char*, 6> kSdkStatusTexts = {
    "NOT_INSTALLED", "RESTART_REQUIRED", "PLUGIN_MISSING", "NO_DEVICE", "INCOMPATIBLE", "FAILED"};

void write_strings(JsonWriter& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const std::string& s : list) w.value(s);
  w.end_array();
}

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

void write_json(JsonWriter& w, const AnalogStatus& s) {
  w.begin_object();
  w.field("capability", analog_capability_text(s.capability));
  w.field("reason", s.reason);
  w.key("state");
  if (s.state)
    write_json(w, *s.state);
  else
    w.null();
  w.field("devices", s.devices);
  w.field("keyboardName", s.keyboardName);
  w.field("sampleCount", s.sampleCount);
  w.field("capacity", s.capacity);
  w.key("travelUnit");
  if (s.travelUnit)
    w.value(travel_unit_text(*s.travelUnit));
  else
    w.null();
  w.key("diagnostics");
  write_json(w, s.diagnostics);
  w.end_object();
}

void write_json(JsonWriter& w, const CaptureStatus& s) {
  w.begin_object();
  w.field("recording", s.recording);
  w.field("hasSession", s.hasSession);
  w.field("elapsedUs", s.elapsedUs);
  w.field("limitUs", s.limitUs);
  w.field("limitReached", s.limitReached);
  w.field("eventCount", s.eventCount);
  w.field("capacity", s.capacity);
  w.field("keyboards", s.keyboards);
  w.key("keyboardNames");
  write_strings(w, s.keyboardNames);
  w.key("keyboardUsbIds");
  write_strings(w, s.keyboardUsbIds);
  w.field("mice", s.mice);
  w.field("receiverReady", s.receiverReady);
  w.field("error", s.error);
  w.key("diagnostics");
  write_json(w, s.diagnostics);
  w.key("adapter");
  write_json(w, s.adapter);
  w.key("analog");
  write_json(w, s.analog);
  w.field("sessionDirectory", s.sessionDirectory);
  w.field("storageError", s.storageError);
  w.end_object();
}

void write_json(JsonWriter& w, const FinishedCapture& c) {
  w.begin_object();
  w.field("game", c.game);
  w.field("durationUs", c.durationUs);
  w.key("events");
  w.begin_array();
  for (const InputEvent& e : c.events) write_json(w, e);
  w.end_array();
  w.key("diagnostics");
  write_json(w, c.diagnostics);
  w.key("transitionIntervals");
  write_json(w, c.transitionIntervals);
  w.key("analog");
  if (c.analog)
    write_json(w, *c.analog);
  else
    w.null();
  w.key("summary");
  if (c.summary)
    write_json(w, *c.summary);
  else
    w.null();
  w.end_object();
}

nlohmann::json session_object(const FinishedCapture& c) {
  nlohmann::json analog = nullptr;
  if (c.analog)
    analog = {{"diagnostics", serialize(c.analog->diagnostics)},
              {"unit", std::string(travel_unit_text(c.analog->unit))}};
  return {{"analog", std::move(analog)},
          {"diagnostics", serialize(c.diagnostics)},
          {"durationUs", c.durationUs},
          {"game", c.game},
          {"summary", c.summary ? serialize(*c.summary) : nlohmann::json(nullptr)},
          {"transitionIntervals", serialize(c.transitionIntervals)}};
}

}  // namespace capture
