#include "capture/session_files.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>

#ifdef _WIN32
#include "platform.hpp"
#endif

#include "capture/engine_records.hpp"
#include "capture/json_writer.hpp"

namespace capture {

namespace {

constexpr std::size_t kLineBufferBytes = 128;
constexpr std::size_t kManifestBufferBytes = 128;

std::mutex g_fault_mutex;
FileFaultHook g_fault_hook;

int injected_fault(FileOperation op, const std::filesystem::path& path) {
  std::lock_guard lock(g_fault_mutex);
  return g_fault_hook ? g_fault_hook(op, path) : 0;
}

std::unexpected<std::string> failure(int error_code) {
  return std::unexpected(os_error_text(error_code));
}

// The manifest left unreplaced would leave its capture incomplete for good, so a replacement
// blocked by another program's handle is tried again (fileio::move_into_place).
std::expected<void, std::string> replace_file(const std::filesystem::path& temporary,
                                              const std::filesystem::path& target) {
  return fileio::move_into_place(temporary, target,
                                 [&] { return injected_fault(FileOperation::Rename, target); });
}

std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// Encodes one record into the line buffer `w` writes to, and appends it as one line. One writer
// serves every line: it is back at the top level after each record.
template <class Record>
std::expected<void, std::string> write_line(StreamFile& stream, const Record& r, JsonWriter& w,
                                            std::string& line) {
  line.clear();
  write_json(w, r);
  line.push_back('\n');
  return stream.write(line);
}

template <class Record>
std::expected<void, std::string> append_records(StreamFile& stream, std::span<const Record> records,
                                                std::optional<std::uint32_t>& last,
                                                std::uint64_t& count, std::uint64_t& lost) {
  std::string line;
  line.reserve(kLineBufferBytes);
  JsonWriter w(line);
  for (const Record& r : records) {
    if (last && r.sequence <= *last) continue;
    if (auto written = write_line(stream, r, w, line); !written) return written;
    // Counted with the record that follows the gap, once it is in the stream: a pass that fails
    // before it leaves the gap to the retry, which then counts it once.
    if (last && r.sequence > *last + 1) lost += r.sequence - (*last + 1);
    last = r.sequence;
    ++count;
  }
  return {};
}

}  // namespace

void set_file_fault_hook(FileFaultHook hook) {
  std::lock_guard lock(g_fault_mutex);
  g_fault_hook = std::move(hook);
}

StreamFile::StreamFile(StreamFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      path_(std::move(other.path_)),
      buffer_(std::move(other.buffer_)) {}

StreamFile& StreamFile::operator=(StreamFile&& other) noexcept {
  if (this != &other) {
    close();
    file_ = std::exchange(other.file_, nullptr);
    path_ = std::move(other.path_);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

StreamFile::~StreamFile() {
  close();
}

void StreamFile::close() {
  if (file_ == nullptr) return;
  (void)flush();
  std::fclose(file_);
  file_ = nullptr;
}

std::expected<StreamFile, std::string> StreamFile::create(const std::filesystem::path& path) {
  if (int e = injected_fault(FileOperation::CreateStreamFile, path)) return failure(e);
  StreamFile stream;
  stream.file_ = fileio::open_for_writing(path);
  if (stream.file_ == nullptr) return failure(errno);
  // The buffer is ours, so the C library's would only copy twice.
  std::setvbuf(stream.file_, nullptr, _IONBF, 0);
  stream.path_ = path;
  stream.buffer_.reserve(kStreamBufferBytes);
  return stream;
}

std::expected<void, std::string> StreamFile::write_buffer() {
  if (buffer_.empty()) return {};
  if (int e = injected_fault(FileOperation::Write, path_)) return failure(e);
  errno = 0;
  const std::size_t written = std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
  // What reached the file leaves the buffer, so a retry continues after it instead of writing
  // part of a line twice.
  buffer_.erase(0, written);
  if (!buffer_.empty()) return failure(errno != 0 ? errno : EIO);
  return {};
}

std::expected<void, std::string> StreamFile::write(std::string_view text) {
  if (file_ == nullptr) return failure(EBADF);
  if (buffer_.size() + text.size() > kStreamBufferBytes) {
    if (auto out = write_buffer(); !out) return out;
  }
  // Taken whole, even when longer than the buffer, so a text is either in the stream or not.
  buffer_.append(text);
  return {};
}

std::expected<void, std::string> StreamFile::flush() {
  if (file_ == nullptr) return failure(EBADF);
  if (int e = injected_fault(FileOperation::Flush, path_)) return failure(e);
  return write_buffer();
}

std::expected<void, std::string> StreamFile::sync() {
  if (auto r = flush(); !r) return r;
  if (int e = fileio::sync_file(file_)) return failure(e);
  return {};
}

std::expected<SessionFiles, std::string> create_session_files(
    const std::filesystem::path& sessions_dir, std::string_view game) {
  if (int e = injected_fault(FileOperation::CreateFolder, sessions_dir)) return failure(e);
  std::error_code ec;
  std::filesystem::create_directories(sessions_dir, ec);
  if (ec) return std::unexpected(os_error_text(ec));

  std::uint64_t seconds = unix_seconds_now();
  std::filesystem::path folder;
  std::string id;
  for (;;) {
    id = std::string(kSessionPrefix) + std::to_string(seconds);
    folder = sessions_dir / id;
    if (int e = injected_fault(FileOperation::CreateFolder, folder)) return failure(e);
    if (std::filesystem::create_directory(folder, ec)) break;
    if (ec) return std::unexpected(os_error_text(ec));
    ++seconds;  // taken, most likely by a capture begun in the same second
  }

  SessionFiles files;
  files.folder = folder;
  files.id = id;
  files.game = std::string(game);
  files.startedEpochS = seconds;
  auto events = StreamFile::create(folder / kEventsName);
  if (!events) return std::unexpected(events.error());
  files.events = std::move(*events);
  auto analog = StreamFile::create(folder / kAnalogName);
  if (!analog) return std::unexpected(analog.error());
  files.analog = std::move(*analog);
  if (auto manifest = write_session_json(files, false, 0, nullptr); !manifest)
    return std::unexpected(manifest.error());
  return files;
}

std::expected<void, std::string> write_session_lines(SessionFiles& files,
                                                     std::span<const InputEvent> events,
                                                     std::span<const AnalogSample> samples) {
  if (auto r = append_records(files.events, events, files.last_event_sequence, files.eventCount,
                              files.lostToWindow);
      !r)
    return r;
  if (auto r = append_records(files.analog, samples, files.last_sample_sequence, files.sampleCount,
                              files.lostToWindow);
      !r)
    return r;
  if (auto r = files.events.flush(); !r) return r;
  return files.analog.flush();
}

std::string session_manifest_text(const SessionFiles& files, bool complete,
                                  std::uint64_t duration_us, const nlohmann::json* session) {
  std::string text;
  text.reserve(kManifestBufferBytes);
  JsonWriter w(text, JsonWriter::Style::Pretty);
  w.begin_object();
  w.field("id", files.id);
  w.field("startedEpochS", files.startedEpochS);
  w.field("game", files.game);
  w.field("complete", complete);
  w.field("durationUs", duration_us);
  w.field("eventCount", files.eventCount);
  w.field("sampleCount", files.sampleCount);
  w.field("lostToWindow", files.lostToWindow);
  if (session != nullptr) w.field("session", *session);
  w.end_object();
  return text;
}

std::expected<void, std::string> write_session_json(SessionFiles& files, bool complete,
                                                    std::uint64_t duration_us,
                                                    const nlohmann::json* session) {
  const std::string text = session_manifest_text(files, complete, duration_us, session);
  const std::filesystem::path target = files.folder / kManifestName;
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  auto replaced = [&]() -> std::expected<void, std::string> {
    {
      auto file = StreamFile::create(temporary);
      if (!file) return std::unexpected(file.error());
      if (auto r = file->write(text); !r) return r;
      if (auto r = file->sync(); !r) return r;
    }
    return replace_file(temporary, target);
  }();
  if (!replaced) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  }
  return replaced;
}

std::expected<void, std::string> complete_session_files(SessionFiles& files,
                                                        const FinishedCapture& capture) {
  const std::span<const AnalogSample> samples =
      capture.analog ? std::span<const AnalogSample>(capture.analog->samples)
                     : std::span<const AnalogSample>();
  if (auto r = write_session_lines(files, capture.events, samples); !r) return r;
  const nlohmann::json session = session_object(capture);
  return write_session_json(files, true, capture.durationUs, &session);
}

}  // namespace capture
