// The in-memory store of one recording's input events.
//
// A plain record inside the capture engine's state: every member function is called with the
// engine's state lock held (the receiver thread stores, the command handlers begin and finish,
// the limit check may stop). Storing is constant time and allocation-free while recording,
// since it runs inside the receiver's window procedure.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "capture/records.hpp"
#include "capture/ring_queue.hpp"

namespace capture {

inline constexpr std::size_t kEventCapacity = 250'000;
// A change waiting in the input queue longer than this is counted as delayed.
inline constexpr std::uint32_t kDelayedQueueAgeMs = 50;

// The game texts a recording accepts, compared case-sensitively.
bool is_known_game(std::string_view game);

// The recorder's part of a finished capture.
struct EventRecording {
  std::string game;
  std::uint64_t durationUs = 0;
  std::vector<InputEvent> events;
  CaptureDiagnostics diagnostics;
};

// The controls a device held down, in control order.
class HeldControls {
 public:
  void add(Control c) { controls_[count_++] = c; }
  const Control* begin() const { return controls_.data(); }
  const Control* end() const { return controls_.data() + count_; }
  bool empty() const { return count_ == 0; }

 private:
  std::array<Control, kControlCount> controls_{};
  std::size_t count_ = 0;
};

// The last stored pressed state per (device, control), in a flat table searched linearly:
// there are only a handful of devices, and a table reserved up front keeps storing
// allocation-free.
class KeyStates {
 public:
  KeyStates();
  // Present when a state is known for the pair.
  std::optional<bool> get(std::uint32_t device, Control control) const;
  void set(std::uint32_t device, Control control, bool pressed);
  // Forgets the device and answers the controls it held down.
  HeldControls forget_device(std::uint32_t device);
  void clear() { devices_.clear(); }

 private:
  struct Entry {
    std::uint32_t device;
    std::uint8_t known;    // bit per control
    std::uint8_t pressed;  // bit per control
  };
  std::vector<Entry> devices_;
};

class EventRecorder {
 public:
  explicit EventRecorder(std::size_t capacity);

  // Fails with "Capture is already running." or "Unknown game selection."; the recorder is
  // then unchanged.
  std::expected<void, std::string> begin(std::string_view game, std::uint64_t now);

  // True when the change was stored; only stored changes go on to the analysis.
  bool record_input(std::uint64_t t, std::uint32_t device, Control control, bool pressed,
                    std::uint32_t queue_age_ms);
  // Answers, for a removal during a recording, the controls the device held down: it will never
  // send their releases, so the analysis must hear them from the caller.
  HeldControls record_connection(std::uint64_t t, std::uint32_t device, bool arrived);
  // A receiver failure while recording; ignored otherwise.
  void count_read_error();

  void stop_at(std::uint64_t t);
  // Fails with "No capture is available." when no recording was begun since the last finish.
  std::expected<EventRecording, std::string> finish(std::uint64_t now);

  std::size_t event_count() const { return events_.size(); }
  const RingQueue<InputEvent>& events() const { return events_; }
  const CaptureDiagnostics& diagnostics() const { return diagnostics_; }
  const std::string& game() const { return game_; }
  std::uint64_t start() const { return start_; }
  std::uint64_t end() const { return end_; }
  bool recording() const { return recording_; }
  bool has_session() const { return has_session_; }
  std::uint32_t next_sequence() const { return next_sequence_; }

 private:
  void store(std::uint64_t t, std::uint32_t device, InputEventKind kind,
             std::optional<Control> control, std::optional<bool> pressed);

  RingQueue<InputEvent> events_;
  std::string game_ = "unknown";
  CaptureDiagnostics diagnostics_;
  KeyStates key_states_;
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
  std::size_t capacity_;
  std::uint32_t next_sequence_ = 0;
  bool recording_ = false;
  bool has_session_ = false;
};

}  // namespace capture
