// The timeline file's reader: a file it accepts carries an object, and exporting that object
// gives a file that reads back as the same object.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "sessions/timeline_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto session = sessions::read_timeline(text);
  if (!session) {
    FUZZ_CHECK(!session.error().empty());
    return 0;
  }
  FUZZ_CHECK(session->is_object());
  const auto exported = sessions::timeline_text(*session);
  FUZZ_CHECK(exported.has_value());
  const auto again = sessions::read_timeline(*exported);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *session);
  return 0;
}
