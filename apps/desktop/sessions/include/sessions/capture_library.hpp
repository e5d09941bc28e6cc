// The capture library: the program's view of the capture folders the session writer leaves in
// the captures folder. Lists them newest first, rebuilds one capture for display and prunes the
// library to its newest captures.
//
// Everything is read from disk on each call; nothing is cached and no lock is taken. The
// session writer may be writing the newest folder at the same time: its streams only grow (a
// last line cut short fails to parse and is skipped) and its manifest is replaced whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/json_writer.hpp"

namespace sessions {

inline constexpr std::size_t kCapturesKept = 20;

inline constexpr std::string_view kNotACapture = "That is not a capture tovrin recorded.";
inline constexpr std::string_view kCaptureUnreadable = "This capture could not be read.";

// "session-" followed by at least one ASCII digit and nothing else. Tested before any path is
// built from an id.
bool is_capture_id(std::string_view id);

struct CaptureListEntry {
  std::string id;
  std::uint64_t startedEpochS = 0;
  std::string game = "unknown";
  std::uint64_t durationUs = 0;
  std::uint64_t eventCount = 0;
  std::uint64_t sampleCount = 0;
  bool complete = false;
  bool analog = false;

  // From a manifest of any shape: a number member counts only as a non-negative integer within
  // 64 bits, `game` only as a string, `complete` only as a boolean; otherwise the default.
  static CaptureListEntry from_manifest(std::string id, const nlohmann::json& manifest);

  // The compact JSON text, keys in field order.
  std::string to_json() const;

  friend bool operator==(const CaptureListEntry&, const CaptureListEntry&) = default;
};

void write_json(capture::JsonWriter& w, const CaptureListEntry& e);
void write_json(capture::JsonWriter& w, std::span<const CaptureListEntry> list);

// The captures whose folder name passes the id test and whose manifest reads, newest first (by
// start time, then by id in byte order, larger first), at most `limit`. A folder that cannot be
// listed gives an empty list.
std::vector<CaptureListEntry> list_captures(
    const std::filesystem::path& captures_dir,
    std::size_t limit = std::numeric_limits<std::size_t>::max());

// Removes, with everything in them, the listed captures after the newest `keep`, and answers
// how many were removed. A folder that cannot be removed is skipped; folders the listing leaves
// out are never touched.
std::size_t prune_captures(const std::filesystem::path& captures_dir, std::size_t keep);

// The parsed `session.json` of the capture `id` (any JSON value), or none when the id fails the
// test or the file is missing, unreadable, not UTF-8 or not one JSON value.
std::optional<nlohmann::json> read_session_manifest(const std::filesystem::path& captures_dir,
                                                    std::string_view id);
std::optional<nlohmann::json> parse_session_manifest(std::string_view text);

// The values of a stream's lines in file order: split at LF (one CR before it dropped), blank
// lines and lines that are not one JSON value skipped. A file that is missing, unreadable or
// not UTF-8 as a whole gives none.
std::vector<nlohmann::json> read_ndjson(const std::filesystem::path& path);
std::vector<nlohmann::json> parse_ndjson(std::string_view text);

// The opened capture: "analog", "diagnostics", "durationUs", "events", "game", "summary",
// "transitionIntervals", taken from the manifest's session object, the manifest and the two
// streams. Fails with kNotACapture (before any path is built) or kCaptureUnreadable.
std::expected<nlohmann::json, std::string> read_capture(const std::filesystem::path& captures_dir,
                                                        std::string_view id);

// The same capture as its compact JSON text, byte for byte read_capture(...)->dump(), built
// straight from the files without holding every event and sample as a generic value: the
// answer of opening a capture, a full one being about 100 MB.
std::expected<std::string, std::string> read_capture_text(const std::filesystem::path& captures_dir,
                                                          std::string_view id);

}  // namespace sessions
