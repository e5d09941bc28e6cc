// The store of one recording's analog key travel (W, A, S, D).
//
// A plain record inside the capture engine's state: every member function is called with the
// engine's state lock held (the analog poller records, the command handlers reset and finish,
// the limit check may stop). A value is kept only when it moved by at least the deadband or
// reached or left zero, so a key at rest or held still costs nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "capture/histogram.hpp"
#include "capture/records.hpp"
#include "capture/ring_queue.hpp"

namespace capture {

inline constexpr std::size_t kSampleCapacity = 1'000'000;
inline constexpr std::size_t kInitialSampleRoom = 1'024;
inline constexpr float kAnalogDeadband = 0.01f;
inline constexpr std::uint32_t kAnalogPollIntervalUs = 1'000;
// Poll spacing is measured to the microsecond up to 20 ms; longer gaps only count as overflow.
inline constexpr std::size_t kPollSpacingBins = 20'001;

// One reading of the analog keyboard: (control, travel) pairs as read, possibly incomplete.
using AnalogReading = std::span<const std::pair<Control, float>>;

class AnalogRecorder {
 public:
  AnalogRecorder(std::size_t capacity, float deadband, std::uint32_t requested_interval_us);

  void reset(std::uint64_t now);
  void record_poll(std::uint64_t t, AnalogReading reading);
  void record_read_error(std::string_view text, bool disconnected);
  void stop();
  AnalogCapture finish();

  std::size_t sample_count() const { return samples_.size(); }
  const RingQueue<AnalogSample>& samples() const { return samples_; }
  const AnalogDiagnostics& diagnostics() const { return diagnostics_; }
  bool recording() const { return recording_; }
  bool has_session() const { return has_session_; }
  std::uint64_t start() const { return start_; }
  std::uint32_t next_sequence() const { return next_sequence_; }

 private:
  AnalogDiagnostics diagnostics_;
  std::optional<std::uint64_t> last_poll_;
  RingQueue<AnalogSample> samples_;
  Histogram poll_spacing_;
  std::array<std::optional<float>, kAnalogControlCount> last_values_;
  std::size_t capacity_;
  std::uint64_t start_ = 0;
  std::uint32_t next_sequence_ = 0;
  float deadband_;
  bool recording_ = false;
  bool has_session_ = false;
};

}  // namespace capture
