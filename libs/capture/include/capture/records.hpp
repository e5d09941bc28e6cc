// The records a capture is made of: tracked controls, input events, analog samples, the two
// diagnostics records, the analog part of a finished capture and the input-source description.
//
// Each record has a text writer (`write_json`, declared key order) and, where the session object
// needs it, a value builder (`serialize`, a generic value whose keys sort and whose 32-bit floats
// are widened to double), both derived from one description of its fields (json_forms.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/histogram.hpp"
#include "capture/json_writer.hpp"

namespace capture {

enum class Control : std::uint8_t { W = 0, A = 1, S = 2, D = 3, Mouse1 = 4 };

inline constexpr std::size_t kControlCount = 5;
inline constexpr std::size_t kAnalogControlCount = 4;  // W, A, S, D
inline constexpr std::array<Control, kControlCount> kAllControls = {
    Control::W, Control::A, Control::S, Control::D, Control::Mouse1};
inline constexpr std::array<Control, kAnalogControlCount> kAnalogControls = {
    Control::W, Control::A, Control::S, Control::D};

constexpr std::size_t index_of(Control c) {
  return static_cast<std::size_t>(c);
}

std::string_view control_text(Control c);
std::optional<Control> control_from_text(std::string_view text);

// Scan code set 1 make codes of W, A, S, D; the analog keyboard's buffer uses the same codes.
inline constexpr std::uint16_t kScanCodeW = 0x11;
inline constexpr std::uint16_t kScanCodeA = 0x1E;
inline constexpr std::uint16_t kScanCodeS = 0x1F;
inline constexpr std::uint16_t kScanCodeD = 0x20;

// W, A, S or D for their make code; none for every other code (Mouse1 has no scan code).
std::optional<Control> control_from_scan_code(std::uint32_t code);

enum class InputEventKind : std::uint8_t { Input = 0, Connected = 1, Disconnected = 2 };
std::string_view input_event_kind_text(InputEventKind k);
std::optional<InputEventKind> input_event_kind_from_text(std::string_view text);

// Every event the receiver stores comes from Windows Raw Input.
inline constexpr std::string_view kRawInputSource = "windows_raw_input";

struct InputEvent {
  std::uint64_t timestampUs = 0;
  std::uint32_t sequence = 0;
  std::uint32_t deviceId = 0;
  InputEventKind kind = InputEventKind::Input;
  std::optional<Control> control;  // present exactly when kind is Input
  std::optional<bool> pressed;     // present exactly when kind is Input
  // A view of a constant, so storing an event never allocates.
  std::string_view source = kRawInputSource;

  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

struct AnalogSample {
  std::uint64_t timestampUs = 0;
  std::uint32_t sequence = 0;
  Control control = Control::W;
  float value = 0.0f;

  friend bool operator==(const AnalogSample&, const AnalogSample&) = default;
};

enum class TravelUnit : std::uint8_t { Normalized };
std::string_view travel_unit_text(TravelUnit u);

enum class AnalogCapability : std::uint8_t {
  FullAnalog = 0,
  PolledAnalog = 1,
  ActuationOnly = 2,
  Unsupported = 3,
};
std::string_view analog_capability_text(AnalogCapability c);

struct AdapterInfo {
  std::string id;
  AnalogCapability capability = AnalogCapability::Unsupported;
  bool physicalPosition = false;
  std::optional<TravelUnit> travelUnit;

  friend bool operator==(const AdapterInfo&, const AdapterInfo&) = default;
};

struct CaptureDiagnostics {
  std::uint64_t readErrors = 0;
  std::uint64_t timestampRegressions = 0;
  bool overflow = false;
  std::uint64_t droppedEvents = 0;
  std::uint64_t repeatsIgnored = 0;
  std::uint64_t deviceArrivals = 0;
  std::uint64_t deviceRemovals = 0;
  std::uint64_t delayedEvents = 0;
  std::uint32_t maxQueueAgeMs = 0;

  friend bool operator==(const CaptureDiagnostics&, const CaptureDiagnostics&) = default;
};

struct AnalogDiagnostics {
  std::uint64_t polls = 0;
  std::uint64_t readErrors = 0;
  std::optional<std::string> lastError;
  std::uint64_t samplesStored = 0;
  bool overflow = false;
  std::uint64_t droppedSamples = 0;
  std::uint64_t deviceDisconnects = 0;
  std::uint64_t unchangedPolls = 0;
  std::uint32_t requestedIntervalUs = 0;
  float deadband = 0.0f;
  std::optional<LatencyStats> pollIntervals;

  friend bool operator==(const AnalogDiagnostics&, const AnalogDiagnostics&) = default;
};

struct AnalogCapture {
  TravelUnit unit = TravelUnit::Normalized;
  std::vector<AnalogSample> samples;
  AnalogDiagnostics diagnostics;

  friend bool operator==(const AnalogCapture&, const AnalogCapture&) = default;
};

// Text form: compact, keys in declared order, absent optionals as null.
void write_json(JsonWriter& w, Control c);
void write_json(JsonWriter& w, const InputEvent& e);
void write_json(JsonWriter& w, const AnalogSample& s);
void write_json(JsonWriter& w, const LatencyStats& s);
void write_json(JsonWriter& w, const std::optional<LatencyStats>& s);
void write_json(JsonWriter& w, const CaptureDiagnostics& d);
void write_json(JsonWriter& w, const AnalogDiagnostics& d);
void write_json(JsonWriter& w, const AnalogCapture& c);
void write_json(JsonWriter& w, const AdapterInfo& a);

// Value form, for the session object stored in session.json.
nlohmann::json serialize(Control c);
nlohmann::json serialize(const LatencyStats& s);
nlohmann::json serialize(const std::optional<LatencyStats>& s);
nlohmann::json serialize(const CaptureDiagnostics& d);
nlohmann::json serialize(const AnalogDiagnostics& d);
// The diagnostics and the unit; the samples are left to the capture folder's analog.ndjson.
nlohmann::json serialize(const AnalogCapture& c);

}  // namespace capture
