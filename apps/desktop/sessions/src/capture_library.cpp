/*
 * Manages the capture folders under the captures directory: each is named "session-" and digits
 * and holds a session.json manifest and two newline-delimited JSON streams, events and analog
 * samples. Listing walks the folders, keeps those with a readable manifest, summarises each
 * manifest and sorts the list newest first; pruning removes every folder past the first `keep` of
 * that list. Reading a capture parses the manifest, reads both streams line by line and assembles
 * one object from manifest_parts and the streams. Unreadable pieces degrade quietly: a bad stream
 * line is skipped and a missing stream reads as empty.
 */
#include "sessions/capture_library.hpp"

#include <algorithm>
#include <system_error>

#include "fileio/fileio.hpp"
#include "opened_capture.hpp"
#include "sessions/file_bounds.hpp"
#include "sessions/json_reading.hpp"
#include "unicode_text.hpp"

namespace sessions {
namespace {

using nlohmann::json;

// Every capture folder's name starts with this and then holds only digits.
constexpr std::string_view kIdPrefix = "session-";
constexpr std::string_view kManifestName = "session.json";
constexpr std::string_view kEventsName = "events.ndjson";
constexpr std::string_view kAnalogName = "analog.ndjson";

// The member `key` of an object, or null.
const json* member(const json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::uint64_t count_member(const json& manifest, std::string_view key) {
  const json* v = member(manifest, key);
  // Only a non-negative integer counts; a missing member, a negative number, a fraction or a
  // string all give 0.
  return v && v->is_number_unsigned() ? v->get<std::uint64_t>() : 0;
}

// Newest first: larger start time, then larger id in byte order.
bool newer(const CaptureListEntry& a, const CaptureListEntry& b) {
  if (a.startedEpochS != b.startedEpochS) return a.startedEpochS > b.startedEpochS;
  // Ids compare as bytes, not numbers: "session-9" sorts as newer than "session-10" when their
  // start times are equal.
  return a.id > b.id;
}

}  // namespace

bool is_capture_id(std::string_view id) {
  // At least one ASCII digit must follow the prefix, so "session-" and "session-12a" are refused,
  // and an id that passes cannot name a parent folder or a path with separators.
  if (!id.starts_with(kIdPrefix) || id.size() == kIdPrefix.size()) return false;
  return std::all_of(id.begin() + static_cast<std::ptrdiff_t>(kIdPrefix.size()), id.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

CaptureListEntry CaptureListEntry::from_manifest(std::string id, const json& manifest) {
  CaptureListEntry e;
  e.id = std::move(id);
  e.startedEpochS = count_member(manifest, "startedEpochS");
  // A game that is missing or not a string leaves the entry's default.
  if (const json* g = member(manifest, "game"); g && g->is_string()) e.game = g->get<std::string>();
  e.durationUs = count_member(manifest, "durationUs");
  e.eventCount = count_member(manifest, "eventCount");
  e.sampleCount = count_member(manifest, "sampleCount");
  if (const json* c = member(manifest, "complete"); c && c->is_boolean())
    e.complete = c->get<bool>();
  // A capture counts as analog exactly when its manifest records at least one sample.
  e.analog = e.sampleCount != 0;
  return e;
}

void write_json(capture::JsonWriter& w, const CaptureListEntry& e) {
  w.begin_object();
  w.field("id", e.id);
  w.field("startedEpochS", e.startedEpochS);
  w.field("game", e.game);
  w.field("durationUs", e.durationUs);
  w.field("eventCount", e.eventCount);
  w.field("sampleCount", e.sampleCount);
  w.field("complete", e.complete);
  w.field("analog", e.analog);
  w.end_object();
}

void write_json(capture::JsonWriter& w, std::span<const CaptureListEntry> list) {
  w.begin_array();
  for (const auto& e : list) write_json(w, e);
  w.end_array();
}

std::string CaptureListEntry::to_json() const {
  return capture::to_json_text(*this);
}

std::optional<json> parse_session_manifest(std::string_view text) {
  // The manifest is not required to be an object; a manifest of another kind gives an entry of
  // zeros and defaults, since member answers null for it.
  if (!is_valid_utf8(text)) return std::nullopt;
  auto v = parse_json(text, DuplicateKeys::KeepLast);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::optional<json> read_session_manifest(const std::filesystem::path& captures_dir,
                                          std::string_view id) {
  // The id is checked before it becomes part of a path.
  if (!is_capture_id(id)) return std::nullopt;
  const auto bytes = fileio::read_whole_file(captures_dir / id / kManifestName, kManifestFileLimit);
  if (!bytes) return std::nullopt;
  return parse_session_manifest(*bytes);
}

std::vector<CaptureListEntry> list_captures(const std::filesystem::path& captures_dir,
                                            std::size_t limit) {
  std::vector<CaptureListEntry> list;
  std::error_code ec;
  std::filesystem::directory_iterator it(captures_dir, ec);
  // An entry that cannot be read ends the walk, since the iterator cannot step past it.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A name that is not UTF-8 holds a byte above 0x7F, so it fails the id test as it is.
    const std::string name = it->path().filename().string();
    if (!is_capture_id(name)) continue;
    // A folder whose manifest is missing or unreadable is left out of the list.
    if (auto manifest = read_session_manifest(captures_dir, name))
      list.push_back(CaptureListEntry::from_manifest(name, *manifest));
  }
  // The ids are distinct folder names, so the order is total.
  std::sort(list.begin(), list.end(), newer);
  // The limit is applied after sorting, so the newest entries are the ones kept.
  if (list.size() > limit) list.resize(limit);
  return list;
}

std::size_t prune_captures(const std::filesystem::path& captures_dir, std::size_t keep) {
  const auto list = list_captures(captures_dir);
  std::size_t removed = 0;
  // Only folders that list_captures shows can be removed, so a folder with an unreadable manifest
  // is never pruned; a removal that fails is not counted.
  for (std::size_t i = keep; i < list.size(); ++i) {
    std::error_code ec;
    std::filesystem::remove_all(captures_dir / list[i].id, ec);
    if (!ec) ++removed;
  }
  return removed;
}

void for_each_ndjson_value(std::string_view text, const std::function<void(json&&)>& take) {
  // Text that is not UTF-8 anywhere gives no values at all, not the lines before the bad byte.
  if (!is_valid_utf8(text)) return;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Lines ending in CR LF are accepted as well as LF.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (trim_unicode_white_space(line).empty()) continue;
    // A line that does not parse, such as a truncated last line, is skipped without ending the
    // walk.
    if (auto v = parse_json(line, DuplicateKeys::KeepLast)) take(std::move(*v));
  }
}

std::vector<json> parse_ndjson(std::string_view text) {
  std::vector<json> values;
  for_each_ndjson_value(text, [&](json&& v) { values.push_back(std::move(v)); });
  return values;
}

std::vector<json> read_ndjson(const std::filesystem::path& path) {
  const auto bytes = fileio::read_whole_file(path, kStreamFileLimit);
  if (!bytes) return {};
  return parse_ndjson(*bytes);
}

// Values come from the manifest's "session" object first; only durationUs and game fall back to
// the manifest's top level, so {"game":"cs2","session":{"game":"valorant"}} gives "valorant", and
// a top-level game is used only when the session lacks one.
ManifestParts manifest_parts(const json& manifest) {
  const json* session = member(manifest, "session");
  // A "session" member that is not an object is treated as absent.
  if (session && !session->is_object()) session = nullptr;
  auto from_session = [&](std::string_view key) -> const json* {
    return session ? member(*session, key) : nullptr;
  };
  auto or_manifest = [&](std::string_view key) -> json {
    if (const json* v = from_session(key)) return *v;
    if (const json* v = member(manifest, key)) return *v;
    return nullptr;
  };
  auto or_null = [&](std::string_view key) -> json {
    const json* v = from_session(key);
    return v ? *v : json(nullptr);
  };

  ManifestParts parts;
  parts.analog_diagnostics = json::object();
  if (const json* analog = from_session("analog"))
    if (const json* d = member(*analog, "diagnostics")) parts.analog_diagnostics = *d;
  const json* diagnostics = from_session("diagnostics");
  // Absent diagnostics become an empty object, while an absent summary or transitionIntervals
  // becomes null.
  parts.diagnostics = diagnostics ? *diagnostics : json::object();
  parts.duration_us = or_manifest("durationUs");
  parts.game = or_manifest("game");
  parts.summary = or_null("summary");
  parts.transition_intervals = or_null("transitionIntervals");
  return parts;
}

CaptureFiles capture_files(const std::filesystem::path& captures_dir, std::string_view id) {
  const auto folder = captures_dir / id;
  return {folder / kEventsName, folder / kAnalogName};
}

std::expected<json, std::string> read_capture(const std::filesystem::path& captures_dir,
                                              std::string_view id) {
  if (!is_capture_id(id)) return std::unexpected(std::string(kNotACapture));
  const auto manifest = read_session_manifest(captures_dir, id);
  if (!manifest) return std::unexpected(std::string(kCaptureUnreadable));
  const auto files = capture_files(captures_dir, id);
  auto events = read_ndjson(files.events);
  auto samples = read_ndjson(files.analog);
  ManifestParts parts = manifest_parts(*manifest);

  json capture = json::object();
  // A missing samples file, or one with no readable line, makes analog null rather than an object
  // with an empty array.
  if (samples.empty()) {
    capture["analog"] = nullptr;
  } else {
    // Built member by member: a braced list would copy every sample.
    json analog = json::object();
    analog["diagnostics"] = std::move(parts.analog_diagnostics);
    analog["samples"] = json(std::move(samples));
    analog["unit"] = kAnalogUnit;
    capture["analog"] = std::move(analog);
  }
  capture["diagnostics"] = std::move(parts.diagnostics);
  capture["durationUs"] = std::move(parts.duration_us);
  capture["events"] = json(std::move(events));
  capture["game"] = std::move(parts.game);
  capture["summary"] = std::move(parts.summary);
  capture["transitionIntervals"] = std::move(parts.transition_intervals);
  return capture;
}

}  // namespace sessions
