// The capture engine: one mutex-guarded state shared by three threads (the raw-input receiver
// "tovrin-raw-input", the analog poller "tovrin-analog" and the session writer
// "tovrin-session-writer") and by the capture commands.
//
// Lock order, outermost first: `writer_session`, then the state lock, then `writer_folder`. The
// state lock is never held while `writer_session` is taken, never across file or device I/O and
// never while the analog library is loaded, read or waited on.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capture/analog_recorder.hpp"
#include "capture/analyze/analyzer.hpp"
#include "capture/engine_records.hpp"
#include "capture/event_recorder.hpp"
#include "capture/guarded.hpp"
#include "capture/session_files.hpp"

namespace capture {

// A keyboard with both a product name and a USB id ("vvvv:pppp").
struct KeyboardDevice {
  std::string name;
  std::string usb_id;
  friend auto operator<=>(const KeyboardDevice&, const KeyboardDevice&) = default;
};

struct CaptureState {
  Analyzer analyzer;
  AnalogRecorder analog_recorder{kSampleCapacity, kAnalogDeadband, kAnalogPollIntervalUs};
  std::optional<AnalogSdkStatus> analog_state = AnalogSdkStatus{};
  std::optional<std::string> analog_reason;
  std::optional<std::string> analog_keyboard_name;
  std::uint64_t analog_devices = 0;
  std::optional<TravelUnit> analog_travel_unit;
  AnalogCapability analog_capability = AnalogCapability::Unsupported;
  EventRecorder event_recorder{kEventCapacity};
  // Fixed when a recording begins; the summary's keyboard names.
  std::vector<std::string> session_keyboard_names;
  std::vector<std::string> keyboard_names;
  std::vector<KeyboardDevice> keyboard_devices;
  std::optional<std::filesystem::path> sessions_dir;
  std::optional<std::string> storage_error;
  std::optional<std::string> receiver_error;
  // Raised by every begin; the session writer opens a new folder when it sees a change.
  std::uint64_t session_generation = 0;
  std::uint64_t keyboard_count = 0;
  std::uint64_t mouse_count = 0;
  bool limit_reached = false;
  bool receiver_ready = false;
};

// What the session writer holds: the open folder, and the recording whose folder was last
// attempted (the writer and the stop both create a recording's folder at most once).
struct WriterSession {
  std::optional<SessionFiles> files;
  std::uint64_t generation = 0;
};

using SharedState = std::shared_ptr<Guarded<CaptureState>>;
using SharedFlag = std::shared_ptr<std::atomic<bool>>;
using SharedFolder = std::shared_ptr<Guarded<std::optional<std::filesystem::path>>>;
using SharedSession = std::shared_ptr<Guarded<WriterSession>>;

// Engine time: microseconds since the counter reading taken at start, in 128-bit arithmetic.
std::uint64_t elapsed_us(std::int64_t clock_frequency, std::int64_t clock_start);

class CaptureEngine {
 public:
  CaptureEngine() = default;
  CaptureEngine(const CaptureEngine&) = delete;
  CaptureEngine& operator=(const CaptureEngine&) = delete;
  // Releasing the engine shuts it down: writer, then poller, then receiver, each joined.
  ~CaptureEngine();

  std::uint64_t now_us() const { return elapsed_us(clock_frequency, clock_start); }

  SharedState state;
  SharedFlag analog_stop;
  SharedFlag writer_stop;
  SharedFolder writer_folder;
  SharedSession writer_session;
  std::int64_t clock_frequency = 0;
  std::int64_t clock_start = 0;
  // The receiver's message-only window (an HWND), reported by its thread at start-up.
  void* receiver_window = nullptr;
  std::thread receiver_thread;
  std::optional<std::thread> analog_thread;
  std::optional<std::thread> writer_thread;
};

// Starts the engine on an optional sessions folder. Nothing is left running on failure.
std::expected<std::unique_ptr<CaptureEngine>, std::string> start_engine(
    std::optional<std::filesystem::path> sessions_dir);
void shutdown_engine(CaptureEngine& engine);

// The capture commands. begin and status run on the main thread, finish on a runtime worker.
std::expected<void, std::string> begin_recording(CaptureEngine& engine, std::string_view game);
std::expected<CaptureStatus, std::string> status_snapshot(CaptureEngine& engine);
std::expected<FinishedCapture, std::string> finish_capture(CaptureEngine& engine);

// The 45-minute limit; called with the state lock held.
void enforce_capture_limit(CaptureState& state, std::uint64_t t);

// Nothing when the process's keyboard and mouse registrations still target the receiver's
// window, else the sentence to show. Takes no lock; any thread.
std::expected<void, std::string> check_input_registration(const CaptureEngine& engine);

inline constexpr std::string_view kStateUnavailable = "Native state unavailable.";

}  // namespace capture
