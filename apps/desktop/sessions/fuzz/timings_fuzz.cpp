// The analysis-timings file's reader: the valid observations it reads are written in the file
// form and read back bit for bit (shortest workloads included), and the answer form parses.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "sessions/analysis_timings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = sessions::read_analysis_timings(text);
  if (!read) return 0;
  std::vector<sessions::Observation> valid;
  for (const auto& o : *read)
    if (sessions::is_valid(o)) valid.push_back(o);
  const auto again = sessions::read_analysis_timings(
      sessions::observations_text(valid, capture::JsonWriter::Style::Pretty));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->size() == valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    FUZZ_CHECK(std::memcmp(&(*again)[i].workload, &valid[i].workload, sizeof(double)) == 0);
    FUZZ_CHECK((*again)[i].ms == valid[i].ms);
  }
  const auto compact = sessions::observations_text(valid, capture::JsonWriter::Style::Compact);
  FUZZ_CHECK(nlohmann::json::accept(compact));
  return 0;
}
