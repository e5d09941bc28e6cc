/*
 * Keeps a short history of analysis timings, each a workload and the milliseconds it took, in a
 * JSON file in the settings folder. Loading reads the file through the strict reader (a key given
 * twice is an error), drops the observations is_valid refuses and keeps only the newest
 * kTimingHistoryLength. Appending loads, adds one observation and rewrites the whole file in the
 * pretty form of observations_text. A missing, oversized, non-UTF-8 or malformed file loads as an
 * empty history, so the next append starts the file afresh.
 */
#include "sessions/analysis_timings.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "fileio/fileio.hpp"
#include "sessions/file_bounds.hpp"
#include "sessions/json_reading.hpp"
#include "unicode_text.hpp"

namespace sessions {
namespace {

using nlohmann::json;

constexpr std::string_view kSaveFailed = "Analysis timings could not be saved: ";

std::string wrong_type(std::string_view key, std::string_view expected, const json& found) {
  return "invalid type for `" + std::string(key) + "`: expected " + std::string(expected) +
         ", found " + std::string(json_kind(found));
}

// The workload may be any number, including a whole one; ms must be written as an integer, so
// "ms": 12.0 is refused as the wrong type and "ms": -3 as negative.
std::expected<Observation, std::string> from_values(const json& workload, const json& ms) {
  if (!workload.is_number()) return std::unexpected(wrong_type("workload", "a number", workload));
  // A whole number written without fraction or exponent is an integer to the parser; "-0" is
  // a signed zero, which is not negative.
  if (!ms.is_number_integer())
    return std::unexpected(wrong_type("ms", "a whole number that is not negative", ms));
  // Only a signed integer can be negative; an unsigned one skips the check.
  if (!ms.is_number_unsigned() && ms.get<std::int64_t>() < 0)
    return std::unexpected("invalid value for `ms`: " + ms.dump() + " is negative");
  return Observation{workload.get<double>(), ms.get<std::uint64_t>()};
}

void append_history(std::vector<Observation>& history, const Observation& o) {
  // An observation that is not valid is dropped here, so a stored or new one out of range never
  // enters the history.
  if (!is_valid(o)) return;
  history.push_back(o);
  // Keeps the newest: with the history full, one push makes it one too long and the erase removes
  // the single oldest entry at the front.
  if (history.size() > kTimingHistoryLength)
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(
                                                         history.size() - kTimingHistoryLength));
}

}  // namespace

bool is_valid(const Observation& o) {
  // Both bounds on ms are inclusive, so 0 ms is refused, as is a workload that is NaN, infinite or
  // negative.
  return std::isfinite(o.workload) && o.workload >= 0.0 && o.ms >= 1 && o.ms <= kMaxObservationMs;
}

std::expected<Observation, std::string> read_observation(const json& value) {
  // The object form needs both keys and ignores any others.
  if (value.is_object()) {
    const auto workload = value.find("workload");
    if (workload == value.end()) return std::unexpected("missing field `workload`");
    const auto ms = value.find("ms");
    if (ms == value.end()) return std::unexpected("missing field `ms`");
    return from_values(*workload, *ms);
  }
  // The array form is positional: workload first, then ms.
  if (value.is_array()) {
    if (value.size() != 2)
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct Observation with 2 elements");
    return from_values(value[0], value[1]);
  }
  return std::unexpected("invalid type: " + std::string(json_kind(value)) +
                         ", expected struct Observation");
}

std::expected<std::vector<Observation>, std::string> read_analysis_timings(std::string_view text) {
  auto value = parse_json(text, DuplicateKeys::Refuse);
  if (!value) return std::unexpected(value.error());
  if (!value->is_array())
    return std::unexpected("invalid type: " + std::string(json_kind(*value)) +
                           ", expected a sequence");
  std::vector<Observation> out;
  out.reserve(value->size());
  // The first observation that fails to read fails the whole file, and with it the load.
  for (const auto& element : *value) {
    auto o = read_observation(element);
    if (!o) return std::unexpected(o.error());
    out.push_back(*o);
  }
  return out;
}

std::vector<Observation> load_analysis_timings(const std::filesystem::path& folder) {
  const auto bytes = fileio::read_whole_file(folder / kAnalysisTimingsFileName, kSettingsFileLimit);
  if (!bytes || !is_valid_utf8(*bytes)) return {};
  auto stored = read_analysis_timings(*bytes);
  if (!stored) return {};
  std::vector<Observation> history;
  // Passing each stored observation through append_history filters the invalid ones and trims an
  // over-long file to its newest entries.
  for (const auto& o : *stored) append_history(history, o);
  return history;
}

std::expected<std::vector<Observation>, std::string> append_analysis_timing(
    const std::filesystem::path& folder, double workload, std::uint64_t ms) {
  // A missing or unreadable file gives an empty history here, so its contents are replaced rather
  // than reported.
  auto history = load_analysis_timings(folder);
  append_history(history, Observation{workload, ms});

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(std::string(kSaveFailed) + fileio::os_error_text(ec));
  // Only valid observations are kept, and those always encode (their workload is finite).
  const auto text = observations_text(history, capture::JsonWriter::Style::Pretty);
  if (auto r = fileio::replace_file(folder / kAnalysisTimingsFileName, text); !r)
    return std::unexpected(std::string(kSaveFailed) + r.error());
  return history;
}

std::string observations_text(std::span<const Observation> history,
                              capture::JsonWriter::Style style) {
  const bool pretty = style == capture::JsonWriter::Style::Pretty;
  // The empty history is "[]" in both styles.
  if (history.empty()) return "[]";
  std::string out = "[";
  for (std::size_t i = 0; i < history.size(); ++i) {
    if (i > 0) out += ',';
    // In the pretty style each observation is an object on its own lines, indented two spaces,
    // with its members indented four.
    out += pretty ? "\n  {\n    \"workload\": " : "{\"workload\":";
    capture::append_json_double(out, history[i].workload);
    out += pretty ? ",\n    \"ms\": " : ",\"ms\":";
    out += std::to_string(history[i].ms);
    out += pretty ? "\n  }" : "}";
  }
  out += pretty ? "\n]" : "]";
  return out;
}

}  // namespace sessions
