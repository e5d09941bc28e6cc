// The preferences file's reader: whatever it reads, the file form of the normalised result reads
// back as the same preferences.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "sessions/preferences.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = sessions::read_preferences(text);
  if (!read) return 0;
  const auto normalised = sessions::normalize_game(*read);
  const auto again = sessions::read_preferences(sessions::preferences_file_text(normalised));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == normalised);
  return 0;
}
