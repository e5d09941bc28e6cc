// Engagements: the stretches from 2 s before to 3 s after each Mouse1 press. Their union gives
// the number and total length of engagements, and a second rule set, fed only with the changes
// and frames inside a window, gives the figures of the engaged moments alone.
//
// Lives inside the Analyzer, so every call runs with the capture engine's state lock held.
// A change or frame can only be placed once every press that might cover it is known, that is
// once more than the 2 s lead after it has passed; until then it waits in `pending`. Both queues
// keep their storage for the whole recording, so queueing and draining do not allocate once they
// have grown to the largest backlog (about 2 s of frames and changes).
#pragma once

#include <cstdint>
#include <optional>

#include "capture/analyze/event_analyzer.hpp"
#include "capture/records.hpp"
#include "capture/ring_queue.hpp"

namespace capture {

inline constexpr std::uint64_t kEngagementLeadUs = 2'000'000;
inline constexpr std::uint64_t kEngagementTrailUs = 3'000'000;

// One change or frame waiting for the lead to pass.
struct PendingEvent {
  enum class Kind : std::uint8_t { Input, Frame };

  std::uint64_t time = 0;
  Kind kind = Kind::Input;
  Control control = Control::W;  // input only
  bool pressed = false;          // input only
  FrameValues values{};          // frame only
};

// The fields are written only by the member functions; the summary and the tests read them.
struct EngagementAnalyzer {
  EngagementAnalyzer();

  // A Mouse1 press at t in a recording that began at `start`: opens a window or extends the
  // current engagement.
  void on_press(std::uint64_t t, std::uint64_t start);
  void queue_input(std::uint64_t t, Control control, bool pressed);
  void queue_frame(std::uint64_t t, const FrameValues& values);
  // Places every queued event whose lead ended before `now`: replayed into `events` when a
  // window covers it, otherwise it ends the current run of inside events. `analog_seen` is the
  // recording's flag at the time of the drain.
  void drain(std::uint64_t now, bool analog_seen);

  EventAnalyzer events;
  // End of the latest window; none until the first press, then never none again.
  std::optional<std::uint64_t> window_end;
  RingQueue<PendingEvent> pending;
  // Press times whose windows may still cover a queued event, oldest first.
  RingQueue<std::uint64_t> click_times;
  std::uint64_t count = 0;       // engagements: windows that overlap or touch count once
  std::uint64_t engaged_us = 0;  // length of the union of all windows
  bool inside = false;           // the last drained event lay inside a window
};

}  // namespace capture
