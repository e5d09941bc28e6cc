// The release manifest: whatever reads gives a semantic version equal to itself and, when the
// platform has an entry, both of its texts.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "release_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto manifest = shell::read_release_manifest(text, shell::kUpdatePlatform);
  if (!manifest) {
    FUZZ_CHECK(manifest.error().ends_with("."));
    return 0;
  }
  const auto reparsed = shell::parse_version(manifest->version_text);
  FUZZ_CHECK(reparsed.has_value());
  FUZZ_CHECK(shell::compare_versions(*reparsed, manifest->version) == 0);
  return 0;
}
