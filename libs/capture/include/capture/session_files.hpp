// The capture folder format and the files of the recording being written.
//
// A capture folder `session-<unix seconds>` holds `session.json` (the manifest), `events.ndjson`
// and `analog.ndjson` (one compact JSON record per line, LF-terminated, ascending sequence).
// The session writer thread streams a running recording into it; the stop completes it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "capture/records.hpp"
#include "fileio/fileio.hpp"

namespace capture {

struct FinishedCapture;

inline constexpr std::size_t kStreamBufferBytes = 8'192;
inline constexpr std::string_view kSessionPrefix = "session-";
inline constexpr std::string_view kManifestName = "session.json";
inline constexpr std::string_view kEventsName = "events.ndjson";
inline constexpr std::string_view kAnalogName = "analog.ndjson";

// A file written through a buffer of its own, so every failure surfaces as a sentence at the
// write or flush that met it.
class StreamFile {
 public:
  StreamFile() = default;
  StreamFile(StreamFile&& other) noexcept;
  StreamFile& operator=(StreamFile&& other) noexcept;
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;
  // Writes out what is buffered (errors ignored) and closes the file.
  ~StreamFile();

  // Creates or empties the file.
  static std::expected<StreamFile, std::string> create(const std::filesystem::path& path);

  std::expected<void, std::string> write(std::string_view text);
  std::expected<void, std::string> flush();
  // flush() and then down to the disk, for files that are renamed into place.
  std::expected<void, std::string> sync();
  bool is_open() const { return file_ != nullptr; }

 private:
  std::expected<void, std::string> write_buffer();
  void close();

  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  std::string buffer_;
};

struct SessionFiles {
  std::filesystem::path folder;
  std::string id;
  std::string game;
  StreamFile events;
  StreamFile analog;
  std::optional<std::uint32_t> last_event_sequence;
  std::optional<std::uint32_t> last_sample_sequence;
  std::uint64_t startedEpochS = 0;
  std::uint64_t eventCount = 0;
  std::uint64_t sampleCount = 0;
  std::uint64_t lostToWindow = 0;
  // The recording (session_generation) this folder belongs to.
  std::uint64_t generation = 0;
};

// Creates `session-<seconds>` in `sessions_dir` (parents too) with both streams empty and the
// first manifest. A name already taken by an earlier capture moves on to the next free number,
// so no capture is ever written into another's folder.
std::expected<SessionFiles, std::string> create_session_files(
    const std::filesystem::path& sessions_dir, std::string_view game);

// Appends the records not yet written (sequence above the stream's last), counting in
// lostToWindow the records missing before each one written, then flushes both streams.
std::expected<void, std::string> write_session_lines(SessionFiles& files,
                                                     std::span<const InputEvent> events,
                                                     std::span<const AnalogSample> samples);

// The manifest text: pretty, two-space indent, no final line break; "session" only when given.
std::string session_manifest_text(const SessionFiles& files, bool complete,
                                  std::uint64_t duration_us, const nlohmann::json* session);

// Replaces session.json whole: a temporary file in the same folder, flushed, renamed over it, so
// a reader or a crash never meets half a manifest. On Windows a replacement that another
// program's open handle blocks is tried again for about half a second; readers of a capture
// folder open its files with delete sharing, which never blocks it.
std::expected<void, std::string> write_session_json(SessionFiles& files, bool complete,
                                                    std::uint64_t duration_us,
                                                    const nlohmann::json* session);

// The completion step: appends what the last pass had not written, flushes both streams and
// writes the complete manifest.
std::expected<void, std::string> complete_session_files(SessionFiles& files,
                                                        const FinishedCapture& capture);

// The sentence for a failed system call: its message and " (os error N)".
using fileio::os_error_text;

// Test seam: every file operation of the capture folder asks it first (a replacement tried
// again asks before each attempt); a non-zero answer is the errno the operation then fails
// with. Empty in the product. (No name here may be one of <windows.h>'s macros, such as
// CreateFile.)
enum class FileOperation { CreateFolder, CreateStreamFile, Write, Flush, Rename };
using FileFaultHook = std::function<int(FileOperation, const std::filesystem::path&)>;
void set_file_fault_hook(FileFaultHook hook);

}  // namespace capture
