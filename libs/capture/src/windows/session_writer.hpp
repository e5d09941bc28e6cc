// Shared by the writer thread and the stop: opening a recording's capture folder.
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

}  // namespace capture
