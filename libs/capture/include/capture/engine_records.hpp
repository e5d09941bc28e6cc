// The records the capture commands answer: the live status, the analog status and the finished
// capture, with their answer form (declared key order) and the session object stored in
// session.json (value form: sorted keys, floats widened).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/analyze/summary.hpp"
#include "capture/json_writer.hpp"
#include "capture/records.hpp"

namespace capture {

inline constexpr std::uint64_t kCaptureLimitUs = 2'700'000'000;  // 45 minutes

// The analog keyboard library's state as the poller last saw it. Incompatible and Failed carry
// their message text.
struct AnalogSdkStatus {
  enum class Kind : std::uint8_t {
    NotInstalled = 0,
    RestartRequired = 1,
    PluginMissing = 2,
    NoDevice = 3,
    Incompatible = 4,
    Failed = 5,
  };
  Kind kind = Kind::NotInstalled;
  std::string message;  // only for Incompatible and Failed

  static AnalogSdkStatus incompatible(std::string m) { return {Kind::Incompatible, std::move(m)}; }
  static AnalogSdkStatus failed(std::string m) { return {Kind::Failed, std::move(m)}; }
  friend bool operator==(const AnalogSdkStatus&, const AnalogSdkStatus&) = default;
};

struct AnalogStatus {
  AnalogCapability capability = AnalogCapability::Unsupported;
  std::optional<std::string> reason;
  std::optional<AnalogSdkStatus> state;
  std::uint64_t devices = 0;
  std::optional<std::string> keyboardName;
  std::uint64_t sampleCount = 0;
  std::uint64_t capacity = 0;
  std::optional<TravelUnit> travelUnit;
  AnalogDiagnostics diagnostics;
};

struct CaptureStatus {
  bool recording = false;
  bool hasSession = false;
  std::uint64_t elapsedUs = 0;
  std::uint64_t limitUs = kCaptureLimitUs;
  bool limitReached = false;
  std::uint64_t eventCount = 0;
  std::uint64_t capacity = 0;
  std::uint64_t keyboards = 0;
  std::vector<std::string> keyboardNames;
  std::vector<std::string> keyboardUsbIds;
  std::uint64_t mice = 0;
  bool receiverReady = false;
  std::optional<std::string> error;
  CaptureDiagnostics diagnostics;
  AdapterInfo adapter;
  AnalogStatus analog;
  std::optional<std::string> sessionDirectory;
  std::optional<std::string> storageError;
};

struct FinishedCapture {
  std::string game;
  std::uint64_t durationUs = 0;
  std::vector<InputEvent> events;
  CaptureDiagnostics diagnostics;
  std::optional<LatencyStats> transitionIntervals;
  std::optional<AnalogCapture> analog;
  std::optional<AnalysisSummary> summary;
};

// The one input source in use: Raw Input reports key state, not travel.
AdapterInfo raw_input_adapter();

void write_json(JsonWriter& w, const AnalogSdkStatus& s);
void write_json(JsonWriter& w, const AnalogStatus& s);
void write_json(JsonWriter& w, const CaptureStatus& s);
void write_json(JsonWriter& w, const FinishedCapture& c);

// The "session" member of a completed session.json: everything but the events and samples.
nlohmann::json session_object(const FinishedCapture& c);

}  // namespace capture
