// The analysis-timing history, kept in `analysis-timings.json` in the settings folder: the last
// 20 valid observations, oldest first. Read anew at every use; written by every append. Callers
// run on the main thread, so two appends never overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "capture/json_writer.hpp"

namespace sessions {

inline constexpr std::string_view kAnalysisTimingsFileName = "analysis-timings.json";

// The analysis request's overall time limit; no analysis can take longer.
inline constexpr std::uint64_t kMaxObservationMs = 390'000;
inline constexpr std::size_t kTimingHistoryLength = 20;

struct Observation {
  double workload = 0.0;
  std::uint64_t ms = 0;
  friend bool operator==(const Observation&, const Observation&) = default;
};

// Finite, not negative (-0.0 counts as zero) and 1 to kMaxObservationMs milliseconds.
bool is_valid(const Observation& o);

// The stored history: valid observations only, at most the last 20; empty when the file is
// missing, unreadable, not UTF-8, not an array or has one element that cannot be read.
std::vector<Observation> load_analysis_timings(const std::filesystem::path& folder);

// Appends the observation when it is valid (dropping the oldest beyond 20) and rewrites the
// file in any case. Answers the history, or "Analysis timings could not be saved: " and the
// system's text.
std::expected<std::vector<Observation>, std::string> append_analysis_timing(
    const std::filesystem::path& folder, double workload, std::uint64_t ms);

// The file's reader: one JSON array of observations, each read by read_observation; a key given
// twice and a byte-order mark are errors. Invalid observations are kept here.
std::expected<std::vector<Observation>, std::string> read_analysis_timings(std::string_view text);

// An observation as the file and the command argument give it: an object with `workload` (any
// number) and `ms` (a whole number written without fraction or exponent, not negative, within
// 64 bits), other keys ignored; or the array [workload, ms]. A value of another kind names
// "struct Observation"; a missing key is named.
std::expected<Observation, std::string> read_observation(const nlohmann::json& value);

// The file form (pretty, two-space indent, "[]" when empty, no final line break) or the answer
// form (compact). `workload` is the shortest decimal that reads back as the same double, laid
// out as the records' floats are ("1.0", "0.25", "1e-7", "1e21": capture::append_json_double).
std::string observations_text(std::span<const Observation> history,
                              capture::JsonWriter::Style style);

}  // namespace sessions
