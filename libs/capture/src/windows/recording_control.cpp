#include <algorithm>

#include "capture/engine.hpp"
#include "platform.hpp"
#include "session_writer.hpp"

namespace capture {

namespace {

constexpr std::string_view kReceiverUnavailable = "Native receiver is unavailable. Restart tovrin.";
constexpr std::string_view kDevicesMissing = "A keyboard and Mouse Input must be connected.";
constexpr std::string_view kCompletionFailed = "Session file could not be completed: ";

std::string unavailable() {
  return std::string(kStateUnavailable);
}

// A path as display text; what cannot be shown becomes U+FFFD.
std::string path_text(const std::filesystem::path& p) {
  try {
    const std::u8string text = p.u8string();
    return valid_utf8(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  } catch (const std::exception&) {
    return "\xEF\xBF\xBD";  // a path the system cannot even convert
  }
}

}  // namespace

void enforce_capture_limit(CaptureState& state, std::uint64_t t) {
  EventRecorder& events = state.event_recorder;
  if (!events.recording()) return;
  const std::uint64_t start = events.start();
  if ((t > start ? t - start : 0) < kCaptureLimitUs) return;
  const std::uint64_t end = start + kCaptureLimitUs;
  events.stop_at(end);
  state.analyzer.stop_at(end);
  state.analog_recorder.stop();
  state.limit_reached = true;
}

std::expected<void, std::string> begin_recording(CaptureEngine& engine, std::string_view game) {
  if (auto check = check_input_registration(engine); !check) return check;
  auto locked = engine.state->lock();
  if (!locked) return std::unexpected(unavailable());
  CaptureState& s = **locked;
  if (!s.receiver_ready || s.receiver_error)
    return std::unexpected(std::string(kReceiverUnavailable));
  if (s.keyboard_count == 0 || s.mouse_count == 0)
    return std::unexpected(std::string(kDevicesMissing));
  const std::uint64_t now = engine.now_us();
  if (auto begun = s.event_recorder.begin(game, now); !begun) return begun;
  s.analyzer.begin(now);
  s.session_keyboard_names =
      s.analog_keyboard_name ? std::vector<std::string>{*s.analog_keyboard_name} : s.keyboard_names;
  ++s.session_generation;
  s.storage_error.reset();
  s.limit_reached = false;
  if (s.analog_capability == AnalogCapability::PolledAnalog) {
    s.analog_recorder.reset(now);
  } else if (s.analog_recorder.has_session()) {
    // An earlier recording stopped by the limit and never collected still owns an analog part;
    // it must not end up in this recording's capture.
    (void)s.analog_recorder.finish();
  }
  return {};
}

std::expected<CaptureStatus, std::string> status_snapshot(CaptureEngine& engine) {
  const auto check = check_input_registration(engine);
  auto locked = engine.state->lock();
  if (!locked) return std::unexpected(unavailable());
  CaptureState& s = **locked;
  const EventRecorder& events = s.event_recorder;
  if (events.recording()) enforce_capture_limit(s, engine.now_us());

  CaptureStatus status;
  status.recording = events.recording();
  status.hasSession = events.has_session();
  if (events.recording()) {
    const std::uint64_t now = engine.now_us();
    status.elapsedUs = now > events.start() ? now - events.start() : 0;
  } else {
    status.elapsedUs = events.end() > events.start() ? events.end() - events.start() : 0;
  }
  status.limitReached = s.limit_reached;
  status.eventCount = events.event_count();
  status.capacity = kEventCapacity;
  status.keyboards = s.keyboard_count;
  status.keyboardNames = s.keyboard_names;
  for (const KeyboardDevice& d : s.keyboard_devices) status.keyboardUsbIds.push_back(d.usb_id);
  std::sort(status.keyboardUsbIds.begin(), status.keyboardUsbIds.end());
  status.keyboardUsbIds.erase(
      std::unique(status.keyboardUsbIds.begin(), status.keyboardUsbIds.end()),
      status.keyboardUsbIds.end());
  status.mice = s.mouse_count;
  status.receiverReady = s.receiver_ready && check.has_value();
  if (s.receiver_error)
    status.error = s.receiver_error;
  else if (!check)
    status.error = check.error();
  status.diagnostics = events.diagnostics();
  status.adapter = raw_input_adapter();
  status.analog.capability = s.analog_capability;
  status.analog.reason = s.analog_reason;
  status.analog.state = s.analog_state;
  status.analog.devices = s.analog_devices;
  status.analog.keyboardName = s.analog_keyboard_name;
  status.analog.sampleCount = s.analog_recorder.sample_count();
  status.analog.capacity = kSampleCapacity;
  status.analog.travelUnit = s.analog_travel_unit;
  status.analog.diagnostics = s.analog_recorder.diagnostics();
  status.storageError = s.storage_error;
  if (auto folder = engine.writer_folder->lock(); folder && **folder)
    status.sessionDirectory = path_text(***folder);
  return status;
}

std::expected<FinishedCapture, std::string> finish_capture(CaptureEngine& engine) {
  FinishedCapture capture;
  std::uint64_t generation = 0;
  std::optional<std::filesystem::path> sessions_dir;
  // The folder lock is taken before the state lock (the lock order allows it) and held to the
  // end, so the writer cannot turn to a recording begun meanwhile before this one's folder is
  // completed. Only with a writer running does a recording have a folder.
  auto slot = engine.writer_thread ? engine.writer_session->lock()
                                   : std::optional<Guarded<WriterSession>::Lock>();
  {
    auto locked = engine.state->lock();
    if (!locked) return std::unexpected(unavailable());
    CaptureState& s = **locked;
    // A recording that ran past the limit with nothing in between to notice it ends at the limit.
    enforce_capture_limit(s, engine.now_us());
    auto recorded = s.event_recorder.finish(engine.now_us());
    if (!recorded) return std::unexpected(recorded.error());
    generation = s.session_generation;
    sessions_dir = s.sessions_dir;
    capture.game = std::move(recorded->game);
    capture.durationUs = recorded->durationUs;
    capture.events = std::move(recorded->events);
    capture.diagnostics = recorded->diagnostics;
    // Raises the analysis' last time to the stop; build_summary then closes it.
    s.analyzer.stop_at(engine.now_us());
    AnalysisSummary summary = build_summary(s.analyzer);
    summary.keyboardNames = s.session_keyboard_names;
    capture.summary = std::move(summary);
    if (s.analog_recorder.has_session()) capture.analog = s.analog_recorder.finish();
  }
  capture.transitionIntervals = transition_interval_stats(capture.events);

  if (!slot) return capture;
  WriterSession& ws = **slot;
  // Stopped before the writer's first pass for it: the recording still gets its own folder,
  // and no other capture's folder is touched.
  if (ws.generation < generation && sessions_dir)
    open_recording_folder(ws, generation, *sessions_dir, capture.game, engine.state,
                          engine.writer_folder);
  if (ws.files && ws.files->generation == generation) {
    if (auto completed = complete_session_files(*ws.files, capture); !completed) {
      if (auto s = engine.state->lock())
        (*s)->storage_error = std::string(kCompletionFailed) + completed.error();
    }
  }
  return capture;
}

}  // namespace capture
