// What the opened capture takes from the manifest, shared by the generic reader and the text
// reader so both answer the same members.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sessions/file_bounds.hpp"

namespace sessions {

inline constexpr std::string_view kAnalogUnit = "NORMALIZED";

struct ManifestParts {
  nlohmann::json analog_diagnostics;  // used only when the capture has samples
  nlohmann::json diagnostics;
  nlohmann::json duration_us;
  nlohmann::json game;
  nlohmann::json summary;
  nlohmann::json transition_intervals;
};

// Members from the session object (the manifest's "session", when it is an object), falling
// back to the manifest itself for "durationUs" and "game".
ManifestParts manifest_parts(const nlohmann::json& manifest);

struct CaptureFiles {
  std::filesystem::path events;
  std::filesystem::path analog;
};
CaptureFiles capture_files(const std::filesystem::path& captures_dir, std::string_view id);

// How the opened capture's text reads the stream files: in pieces of about `piece_bytes`, on
// up to `threads` threads, the calling one among them (0: one per core, eight at most). The
// text is the same whichever way it is read. A stream file longer than `file_limit`, when
// opened or as it is read, is unreadable.
struct StreamReading {
  std::size_t piece_bytes = 2 << 20;
  std::size_t threads = 0;
  std::size_t file_limit = kStreamFileLimit;
};
std::expected<std::string, std::string> read_capture_text(const std::filesystem::path& captures_dir,
                                                          std::string_view id,
                                                          const StreamReading& reading);

// Hands `take` the value of every line parse_ndjson keeps, one at a time and in file order.
void for_each_ndjson_value(std::string_view text,
                           const std::function<void(nlohmann::json&&)>& take);

}  // namespace sessions
