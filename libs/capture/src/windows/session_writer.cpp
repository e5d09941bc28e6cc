#include "session_writer.hpp"
#include "capture/session_files.hpp"
#include "platform.hpp"
#include "threads.hpp"

namespace capture {

namespace {

constexpr DWORD kPassSpacingMs = 100;
constexpr std::uint64_t kCopySpacingUs = 2'000'000;
constexpr std::string_view kCreateFailed = "Session file could not be created: ";
constexpr std::string_view kWriteFailed = "Session file write failed: ";

void set_storage_error(const SharedState& state, std::string text) {
  if (auto s = state->lock()) (*s)->storage_error = std::move(text);
}

// Position of the first record after `last` in a queue of consecutive sequences.
template <class Record>
std::size_t first_unwritten(const RingQueue<Record>& queue, std::optional<std::uint32_t> last) {
  if (!last || queue.empty()) return 0;
  const std::uint32_t front = queue[0].sequence;
  if (*last < front) return 0;
  return std::min<std::size_t>(static_cast<std::size_t>(*last - front) + 1, queue.size());
}

}  // namespace

void copy_unwritten(const CaptureState& state, std::optional<std::uint32_t> last_event,
                    std::optional<std::uint32_t> last_sample, std::vector<InputEvent>& events,
                    std::vector<AnalogSample>& samples) {
  events.clear();
  samples.clear();
  const auto& event_queue = state.event_recorder.events();
  const auto& sample_queue = state.analog_recorder.samples();
  event_queue.copy_from(first_unwritten(event_queue, last_event), events);
  sample_queue.copy_from(first_unwritten(sample_queue, last_sample), samples);
}

void open_recording_folder(WriterSession& slot, std::uint64_t generation,
                           const std::filesystem::path& sessions_dir, std::string_view game,
                           const SharedState& state, const SharedFolder& writer_folder) {
  slot.generation = generation;
  auto created = create_session_files(sessions_dir, game);
  if (!created) {
    slot.files.reset();
    set_storage_error(state, std::string(kCreateFailed) + created.error());
    return;
  }
  created->generation = generation;
  if (auto folder = writer_folder->lock()) **folder = created->folder;
  slot.files = std::move(*created);
}

SessionWriter::SessionWriter(SharedState state, SharedFolder writer_folder,
                             SharedSession writer_session, std::int64_t clock_frequency,
                             std::int64_t clock_start)
    : state_(std::move(state)),
      writer_folder_(std::move(writer_folder)),
      writer_session_(std::move(writer_session)),
      clock_frequency_(clock_frequency),
      clock_start_(clock_start) {}

bool SessionWriter::pass() {
  copied_ = 0;
  // What was written already, so the state lock covers only the copy of the new tail.
  std::uint64_t slot_generation = 0;
  bool has_folder = false;
  std::optional<std::uint32_t> last_event, last_sample;
  {
    auto slot = writer_session_->lock();
    // With the folder's lock broken nothing can be written, so nothing is copied either.
    if (!slot) return true;
    slot_generation = (*slot)->generation;
    if ((*slot)->files) {
      has_folder = true;
      last_event = (*slot)->files->last_event_sequence;
      last_sample = (*slot)->files->last_sample_sequence;
    }
  }

  bool new_recording = false;
  std::uint64_t generation = 0;
  std::optional<std::filesystem::path> sessions_dir;
  std::string game;
  {
    auto locked = state_->lock();
    if (!locked) return false;
    CaptureState& s = **locked;
    generation = s.session_generation;
    new_recording = generation != slot_generation;
    // A recording whose folder could not be created has nowhere to write to, so its queues are
    // not copied (at full queues that copy would keep the recorders waiting for a quarter of a
    // second, every time).
    const bool due =
        new_recording || (has_folder && elapsed_us(clock_frequency_, clock_start_) >= deadline_);
    if (!due) return true;
    sessions_dir = s.sessions_dir;
    game = s.event_recorder.game();
    // A new recording's queues hold only its own records, all of them unwritten.
    if (new_recording) last_event = last_sample = std::nullopt;
    copy_unwritten(s, last_event, last_sample, events_, samples_);
    copied_ = events_.size() + samples_.size();
  }

  if (auto slot = writer_session_->lock()) {
    WriterSession& ws = **slot;
    // The stop may have opened this recording's folder since the look above.
    if (new_recording && ws.generation < generation && sessions_dir)
      open_recording_folder(ws, generation, *sessions_dir, game, state_, writer_folder_);
    if (ws.files && ws.files->generation == generation) {
      if (auto written = write_session_lines(*ws.files, events_, samples_); !written)
        set_storage_error(state_, std::string(kWriteFailed) + written.error());
    }
  }
  deadline_ = elapsed_us(clock_frequency_, clock_start_) + kCopySpacingUs;
  return true;
}

void session_writer_main(SharedState state, SharedFlag writer_stop, SharedFolder writer_folder,
                         SharedSession writer_session, std::int64_t clock_frequency,
                         std::int64_t clock_start) {
  SessionWriter writer(std::move(state), std::move(writer_folder), std::move(writer_session),
                       clock_frequency, clock_start);
  for (;;) {
    // Read before the pass: a pass begun after the stop was asked for still runs, then the
    // thread ends.
    const bool stop = writer_stop->load();
    if (!writer.pass() || stop) return;
    Sleep(kPassSpacingMs);
  }
}

}  // namespace capture
