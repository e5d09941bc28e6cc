// The session writer thread's passes, and what the writer shares with the stop: opening a
// recording's capture folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "capture/engine.hpp"

namespace capture {

// Copies the records after `last_event` and `last_sample` (all of them for none) out of the
// recorders' queues. Called with the state lock held: only the unwritten tail is copied, so the
// lock is held for the new records, not the whole queues.
void copy_unwritten(const CaptureState& state, std::optional<std::uint32_t> last_event,
                    std::optional<std::uint32_t> last_sample, std::vector<InputEvent>& events,
                    std::vector<AnalogSample>& samples);

// Creates the folder of `generation` and makes it the slot's open folder, publishing its path;
// a failure empties the slot and sets the storage error. Called with the writer_session lock
// held (the state and writer_folder locks are taken inside it, as the lock order allows).
void open_recording_folder(WriterSession& slot, std::uint64_t generation,
                           const std::filesystem::path& sessions_dir, std::string_view game,
                           const SharedState& state, const SharedFolder& writer_folder);

// The passes of the thread "tovrin-session-writer", one every 100 ms: the folder of a new
// recording, then every 2 s the records not yet written. Used by that thread only.
class SessionWriter {
 public:
  SessionWriter(SharedState state, SharedFolder writer_folder, SharedSession writer_session,
                std::int64_t clock_frequency, std::int64_t clock_start);

  // One pass; false when the thread must end (the state lock is poisoned).
  bool pass();
  // How many records the last pass copied out of the recorders' queues.
  std::size_t copied() const { return copied_; }

 private:
  SharedState state_;
  SharedFolder writer_folder_;
  SharedSession writer_session_;
  std::int64_t clock_frequency_;
  std::int64_t clock_start_;
  std::uint64_t deadline_ = 0;  // engine time of the next copy
  std::size_t copied_ = 0;
  // Reused by every pass, so copying allocates only when a copy is larger than any before.
  std::vector<InputEvent> events_;
  std::vector<AnalogSample> samples_;
};

}  // namespace capture
