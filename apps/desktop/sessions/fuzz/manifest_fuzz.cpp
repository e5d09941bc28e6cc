// A capture folder's manifest: whatever parses gives a list entry that follows the number rule
// and writes valid JSON, and the members an opened capture takes from it.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "opened_capture.hpp"
#include "sessions/capture_library.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto manifest = sessions::parse_session_manifest(text);
  if (!manifest) return 0;
  const auto entry = sessions::CaptureListEntry::from_manifest("session-1", *manifest);
  FUZZ_CHECK(entry.analog == (entry.sampleCount != 0));
  const auto written = nlohmann::json::parse(entry.to_json());
  FUZZ_CHECK(written["startedEpochS"].is_number_unsigned());
  FUZZ_CHECK(written["game"].is_string());
  const auto parts = sessions::manifest_parts(*manifest);
  FUZZ_CHECK(parts.diagnostics.is_object() || manifest->is_object());
  (void)parts.summary.dump();
  return 0;
}
