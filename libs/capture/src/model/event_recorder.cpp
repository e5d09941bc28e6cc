#include "capture/event_recorder.hpp"

#include <algorithm>

namespace capture {

namespace {

// Room for this many devices is reserved up front; more only costs one allocation.
constexpr std::size_t kReservedDevices = 64;

constexpr std::uint8_t bit(Control c) {
  return static_cast<std::uint8_t>(1u << index_of(c));
}

}  // namespace

bool is_known_game(std::string_view game) {
  return game == "cs2" || game == "valorant" || game == "unknown";
}

KeyStates::KeyStates() {
  devices_.reserve(kReservedDevices);
}

std::optional<bool> KeyStates::get(std::uint32_t device, Control control) const {
  for (const Entry& e : devices_)
    if (e.device == device) {
      if ((e.known & bit(control)) == 0) return std::nullopt;
      return (e.pressed & bit(control)) != 0;
    }
  return std::nullopt;
}

void KeyStates::set(std::uint32_t device, Control control, bool pressed) {
  auto it = std::find_if(devices_.begin(), devices_.end(),
                         [&](const Entry& e) { return e.device == device; });
  if (it == devices_.end()) {
    devices_.push_back(Entry{device, 0, 0});
    it = devices_.end() - 1;
  }
  it->known |= bit(control);
  if (pressed)
    it->pressed |= bit(control);
  else
    it->pressed &= static_cast<std::uint8_t>(~bit(control));
}

HeldControls KeyStates::forget_device(std::uint32_t device) {
  HeldControls held;
  for (const Entry& e : devices_)
    if (e.device == device)
      for (Control c : kAllControls)
        if (e.pressed & bit(c)) held.add(c);
  std::erase_if(devices_, [&](const Entry& e) { return e.device == device; });
  return held;
}

EventRecorder::EventRecorder(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)) {}

std::expected<void, std::string> EventRecorder::begin(std::string_view game, std::uint64_t now) {
  if (recording_) return std::unexpected(std::string("Capture is already running."));
  if (!is_known_game(game)) return std::unexpected(std::string("Unknown game selection."));
  events_.reset(capacity_, capacity_);
  next_sequence_ = 0;
  key_states_.clear();
  diagnostics_ = CaptureDiagnostics{};
  game_.assign(game);
  start_ = now;
  end_ = now;
  recording_ = true;
  has_session_ = true;
  return {};
}

bool EventRecorder::record_input(std::uint64_t t, std::uint32_t device, Control control,
                                 bool pressed, std::uint32_t queue_age_ms) {
  if (!recording_ || t < start_) return false;
  if (key_states_.get(device, control) == pressed) {
    ++diagnostics_.repeatsIgnored;
    return false;
  }
  key_states_.set(device, control, pressed);
  diagnostics_.maxQueueAgeMs = std::max(diagnostics_.maxQueueAgeMs, queue_age_ms);
  if (queue_age_ms > kDelayedQueueAgeMs) ++diagnostics_.delayedEvents;
  store(t, device, InputEventKind::Input, control, pressed);
  return true;
}

HeldControls EventRecorder::record_connection(std::uint64_t t, std::uint32_t device, bool arrived) {
  HeldControls held = key_states_.forget_device(device);
  if (!recording_) return {};
  if (arrived)
    ++diagnostics_.deviceArrivals;
  else
    ++diagnostics_.deviceRemovals;
  store(t, device, arrived ? InputEventKind::Connected : InputEventKind::Disconnected, std::nullopt,
        std::nullopt);
  return arrived ? HeldControls{} : held;
}

void EventRecorder::count_read_error() {
  if (recording_) ++diagnostics_.readErrors;
}

void EventRecorder::store(std::uint64_t t, std::uint32_t device, InputEventKind kind,
                          std::optional<Control> control, std::optional<bool> pressed) {
  if (events_.full()) {
    events_.pop_front();
    diagnostics_.overflow = true;
    ++diagnostics_.droppedEvents;
  }
  const std::uint64_t time = t > start_ ? t - start_ : 0;
  if (!events_.empty() && events_.back().timestampUs > time) ++diagnostics_.timestampRegressions;
  events_.push_back(InputEvent{time, next_sequence_, device, kind, control, pressed});
  ++next_sequence_;
}

void EventRecorder::stop_at(std::uint64_t t) {
  if (!recording_) return;
  recording_ = false;
  end_ = t;
  key_states_.clear();
}

std::expected<EventRecording, std::string> EventRecorder::finish(std::uint64_t now) {
  if (!has_session_) return std::unexpected(std::string("No capture is available."));
  if (recording_) end_ = now;
  recording_ = false;
  has_session_ = false;
  key_states_.clear();
  return EventRecording{game_, end_ > start_ ? end_ - start_ : 0, events_.take_all(), diagnostics_};
}

}  // namespace capture
