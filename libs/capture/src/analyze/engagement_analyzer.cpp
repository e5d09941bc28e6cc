#include "capture/analyze/engagement_analyzer.hpp"

#include <algorithm>

#include "capture/analyze/saturating.hpp"

namespace capture {

namespace {

// Everything of the last lead waits here: room for 2 s of an 8 kHz keyboard whose every event is a
// change plus a frame a millisecond (18,000), reserved when a recording begins, because growing
// happens inside the receiver's handling of an input, with the engine's state locked, and its
// copy stalls every input behind it for milliseconds. It still doubles if a stalled poller or a
// burst beyond that ever needs more.
constexpr std::size_t kPendingRoom = 20'480;
// Room for the presses of one trail and one lead.
constexpr std::size_t kClickRoom = 256;
constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

}  // namespace

EngagementAnalyzer::EngagementAnalyzer() {
  pending.reset(kPendingRoom, kUnbounded);
  click_times.reset(kClickRoom, kUnbounded);
}

void EngagementAnalyzer::on_press(std::uint64_t t, std::uint64_t start) {
  click_times.push_back(t);
  const std::uint64_t lo = std::max(saturating_sub(t, kEngagementLeadUs), start);
  std::uint64_t base = lo;
  if (window_end && *window_end >= lo)
    base = *window_end;  // overlaps or touches the current engagement
  else
    ++count;
  const std::uint64_t hi = saturating_add(t, kEngagementTrailUs);
  engaged_us = saturating_add(engaged_us, saturating_sub(hi, base));
  window_end = hi;
}

void EngagementAnalyzer::queue_input(std::uint64_t t, Control control, bool pressed) {
  PendingEvent e;
  e.time = t;
  e.kind = PendingEvent::Kind::Input;
  e.control = control;
  e.pressed = pressed;
  pending.push_back(e);
}

void EngagementAnalyzer::queue_frame(std::uint64_t t, const FrameValues& values) {
  PendingEvent e;
  e.time = t;
  e.kind = PendingEvent::Kind::Frame;
  e.values = values;
  pending.push_back(e);
}

void EngagementAnalyzer::drain(std::uint64_t now, bool analog_seen) {
  while (!pending.empty()) {
    const PendingEvent e = pending[0];
    // A press exactly 2 s after e still covers it and may yet come at `now` itself (a frame
    // polled at the press's instant can be handled first), so e waits until the lead has
    // strictly passed. The summary's final drain, at the largest time, places everything.
    if (now != kMaxU64 && saturating_add(e.time, kEngagementLeadUs) >= now) return;
    pending.pop_front();

    // Windows that ended before e cannot cover it or anything queued after it.
    while (!click_times.empty() && saturating_add(click_times[0], kEngagementTrailUs) < e.time)
      click_times.pop_front();

    // The oldest remaining window ends at or after e; it covers e when it starts by e.
    const bool covered =
        !click_times.empty() && saturating_add(e.time, kEngagementLeadUs) >= click_times[0];
    if (!covered) {
      // Each run of inside events starts afresh: nothing links across the gap between runs.
      if (inside) events.clear_transient();
      inside = false;
      continue;
    }
    inside = true;
    if (e.kind == PendingEvent::Kind::Input)
      events.on_input(e.time, e.control, e.pressed, analog_seen);
    else
      events.on_analog_frame(e.time, e.values);
  }
}

}  // namespace capture
