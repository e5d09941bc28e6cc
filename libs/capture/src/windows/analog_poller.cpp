// The analog poller thread "tovrin-analog": brings the analog keyboard up through the SDK,
// publishes what it finds as the analog part of the capture status, and, while a recording
// with analog capture runs, reads the keyboard's W/A/S/D travel once per poll interval.
//
// Everything of the poller's own (the SDK, the timer, the schedule) belongs to this thread. The
// state lock is taken only for short updates and never while the SDK is loaded, read or
// unloaded, nor across a wait.
#include "analog_poller.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform.hpp"
#include "threads.hpp"

namespace capture {

namespace {

constexpr std::uint64_t kRetrySpacingUs = 2'000'000;
constexpr DWORD kRetryNapMs = 200;
constexpr DWORD kIdleNapMs = 20;
constexpr std::uint32_t kGiveUpFailures = 500;
constexpr std::uint64_t kLongestWaitUs = 4'294'967'295;
constexpr DWORD kTimerTimeoutMs = 1'000;
constexpr std::int64_t kDueUnitsPerUs = 10;  // waitable-timer due times count 100 ns
constexpr std::uint64_t kUsPerMs = 1'000;
// Readings hold at most W, A, S and D, each usually once.
constexpr std::size_t kReadingsRoom = 8;

constexpr std::string_view kKeyboardChanged =
    "The analog keyboard changed. Stop and start a new capture.";
constexpr std::string_view kCoarseTimer =
    "A high-resolution timer was unavailable; poll spacing may be coarse.";
constexpr std::string_view kMonsGeekAkko =
    "MonsGeek/Akko live depth requires a verified model and key calibration. This build cannot "
    "capture it yet.";
constexpr std::string_view kRazer =
    "Open Razer Synapse and connect a supported Huntsman analog keyboard.";

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The poller's waitable timer; high-resolution only when the system granted the flag.
class PollTimer {
 public:
  PollTimer() {
    handle_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                     TIMER_ALL_ACCESS);
    high_resolution_ = handle_ != nullptr;
    if (handle_ == nullptr) handle_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  }
  PollTimer(const PollTimer&) = delete;
  PollTimer& operator=(const PollTimer&) = delete;
  ~PollTimer() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }

  bool high_resolution() const { return high_resolution_; }

  // Waits about `us` microseconds: on the timer when there is one and it can be set, otherwise
  // (or when the wait itself fails) by sleeping whole milliseconds, rounded up.
  void wait(std::uint64_t us) const {
    if (handle_ != nullptr) {
      LARGE_INTEGER due;
      due.QuadPart = -static_cast<std::int64_t>(us) * kDueUnitsPerUs;
      if (SetWaitableTimer(handle_, &due, 0, nullptr, nullptr, FALSE) &&
          WaitForSingleObject(handle_, kTimerTimeoutMs) != WAIT_FAILED)
        return;
    }
    Sleep(static_cast<DWORD>((us + kUsPerMs - 1) / kUsPerMs));
  }

 private:
  HANDLE handle_ = nullptr;
  bool high_resolution_ = false;
};

void publish_not_in_use(CaptureState& s, AnalogSdkStatus state, std::string reason) {
  s.analog_travel_unit.reset();
  s.analog_capability = AnalogCapability::Unsupported;
  s.analog_devices = 0;
  s.analog_keyboard_name.reset();
  s.analog_reason = std::move(reason);
  s.analog_state = std::move(state);
}

void publish_in_use(CaptureState& s, const AnalogSdk& sdk, bool high_resolution_timer) {
  s.analog_travel_unit = TravelUnit::Normalized;
  s.analog_capability = AnalogCapability::PolledAnalog;
  s.analog_devices = sdk.devices;
  s.analog_keyboard_name = sdk.keyboard_name;
  s.analog_state.reset();
  if (high_resolution_timer)
    s.analog_reason.reset();
  else
    s.analog_reason = std::string(kCoarseTimer);
}

// The sentence for "not yet measurable" keyboards, with their USB ids when known.
std::string monsgeek_akko_reason(const CaptureState& s) {
  std::vector<std::string> ids;
  for (const KeyboardDevice& d : s.keyboard_devices)
    if (is_monsgeek_or_akko(d.name)) ids.push_back(d.usb_id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::string reason(kMonsGeekAkko);
  if (!ids.empty()) reason += " USB ID " + join(ids, ", ") + ".";
  return reason;
}

// A failed load's state and reason: the connected keyboards' makers come before the SDK's own
// outcome, since they explain it better.
void publish_failed_load(CaptureState& s, AnalogSdkStatus status) {
  const std::string names = lower_ascii(join(s.keyboard_names, " "));
  if (contains(names, "monsgeek") || contains(names, "akko"))
    return publish_not_in_use(s, {AnalogSdkStatus::Kind::NoDevice, {}}, monsgeek_akko_reason(s));
  if (status.kind == AnalogSdkStatus::Kind::NoDevice && contains(names, "razer"))
    return publish_not_in_use(s, std::move(status), std::string(kRazer));
  std::string reason = analog_setup_hint(status);
  publish_not_in_use(s, std::move(status), std::move(reason));
}

// A recording keeps the keyboards it began with: a running recording of other keyboards must
// not receive this one's readings.
bool refused_by_recording(const CaptureState& s, const std::string& keyboard_name) {
  if (!s.event_recorder.recording()) return false;
  return !(s.session_keyboard_names.size() == 1 &&
           s.session_keyboard_names.front() == keyboard_name);
}

class AnalogPoller {
 public:
  AnalogPoller(SharedState state, SharedFlag stop, std::int64_t clock_frequency,
               std::int64_t clock_start)
      : state_(std::move(state)),
        stop_(std::move(stop)),
        clock_frequency_(clock_frequency),
        clock_start_(clock_start) {
    readings_.reserve(kReadingsRoom);
  }

  // Returns when the stop flag is set or the state lock is found poisoned; the SDK and the
  // timer are released on the way out.
  void run() {
    while (!stop_->load()) {
      const bool go_on = sdk_ ? poll_cycle() : load_cycle();
      if (!go_on) return;
    }
  }

 private:
  std::uint64_t now() const { return elapsed_us(clock_frequency_, clock_start_); }

  bool load_cycle() {
    if (now() < next_retry_us_) {
      Sleep(kRetryNapMs);
      return true;
    }
    auto loaded = load_analog_sdk();
    {
      auto locked = state_->lock();
      if (!locked) return false;
      CaptureState& s = **locked;
      if (!loaded) {
        publish_failed_load(s, loaded.error());
      } else if (refused_by_recording(s, loaded->keyboard_name)) {
        publish_not_in_use(s, {AnalogSdkStatus::Kind::NoDevice, {}}, std::string(kKeyboardChanged));
      } else {
        publish_in_use(s, *loaded, timer_.high_resolution());
        sdk_.emplace(std::move(*loaded));  // only while none is held
      }
    }
    // A refused SDK goes only now, outside the lock (a taken one left only its husk).
    if (loaded) unload_analog_sdk(*loaded);
    next_retry_us_ = now() + kRetrySpacingUs;
    Sleep(kRetryNapMs);
    return true;
  }

  bool poll_cycle() {
    bool active = false;
    std::uint32_t interval = 1;
    {
      auto locked = state_->lock();
      if (!locked) return false;
      CaptureState& s = **locked;
      enforce_capture_limit(s, now());
      active = s.analog_recorder.recording();
      interval = std::max<std::uint32_t>(s.analog_recorder.diagnostics().requestedIntervalUs, 1);
    }
    if (!active) {
      Sleep(kIdleNapMs);
      next_due_us_.reset();
      return true;
    }
    if (!next_due_us_) next_due_us_ = now();

    // The reading's time is taken right before the read.
    const std::uint64_t t = now();
    const auto read = read_analog_buffer(*sdk_, readings_);
    if (auto locked = state_->lock()) {
      record_analog_read(**locked, t, read, readings_);
      failures_ = read ? 0 : failures_ + 1;
    }
    // A poisoned lock drops the reading; the next cycle's first lock ends the thread.

    if (failures_ >= kGiveUpFailures) {
      give_up();
      return true;
    }
    wait_for_next_poll(interval);
    return true;
  }

  // The keyboard stopped answering: back to loading, every 2 s. The analog recorder keeps
  // recording, so readings resume if the same keyboard comes back.
  void give_up() {
    unload_analog_sdk(*sdk_);
    sdk_.reset();
    if (auto locked = state_->lock()) {
      const AnalogSdkStatus no_device{AnalogSdkStatus::Kind::NoDevice, {}};
      publish_not_in_use(**locked, no_device, analog_setup_hint(no_device));
    }
    next_retry_us_ = now() + kRetrySpacingUs;
    failures_ = 0;
    // No poll is due while no keyboard is in use; a stale schedule would poll twice at once
    // when the keyboard returns.
    next_due_us_.reset();
  }

  // A late poll is not made up: the schedule restarts from the moment the delay was noticed.
  void wait_for_next_poll(std::uint32_t interval) {
    *next_due_us_ += interval;
    const std::uint64_t t = now();
    if (*next_due_us_ <= t) {
      next_due_us_ = t;
      return;
    }
    timer_.wait(std::min(*next_due_us_ - t, kLongestWaitUs));
  }

  SharedState state_;
  SharedFlag stop_;
  std::int64_t clock_frequency_;
  std::int64_t clock_start_;
  PollTimer timer_;
  // Declared after the timer, so the SDK goes first at the end.
  std::optional<AnalogSdk> sdk_;
  std::uint64_t next_retry_us_ = 0;  // the first attempt is immediate
  std::optional<std::uint64_t> next_due_us_;
  std::uint32_t failures_ = 0;
  AnalogReadings readings_;
};

}  // namespace

std::string analog_setup_hint(const AnalogSdkStatus& status) {
  switch (status.kind) {
    case AnalogSdkStatus::Kind::NotInstalled:
      return "Install your keyboard's analog SDK to measure key travel.";
    case AnalogSdkStatus::Kind::RestartRequired:
      return "Restart tovrin to finish analog setup.";
    case AnalogSdkStatus::Kind::PluginMissing:
      return "Install Wootility to add your keyboard's analog plugin.";
    case AnalogSdkStatus::Kind::NoDevice:
      return "Connect an analog keyboard to measure key travel.";
    case AnalogSdkStatus::Kind::Incompatible:
    case AnalogSdkStatus::Kind::Failed:
      break;
  }
  return status.message;
}

bool is_monsgeek_or_akko(std::string_view name) {
  const std::string lower = lower_ascii(name);
  return contains(lower, "monsgeek") || contains(lower, "akko");
}

void record_analog_read(CaptureState& s, std::uint64_t t,
                        const std::expected<void, AnalogReadError>& read,
                        const AnalogReadings& readings) {
  enforce_capture_limit(s, t);
  if (read) {
    s.analog_recorder.record_poll(t, readings);
    s.analyzer.on_analog_frame(t, readings);
  } else {
    s.analog_recorder.record_read_error(read.error().text,
                                        read.error().code == kAnalogDeviceDisconnected);
  }
}

void analog_poller_main(SharedState state, SharedFlag analog_stop, std::int64_t clock_frequency,
                        std::int64_t clock_start) {
  AnalogPoller(std::move(state), std::move(analog_stop), clock_frequency, clock_start).run();
}

}  // namespace capture
