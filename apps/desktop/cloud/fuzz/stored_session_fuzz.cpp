// The stored sign-in's reader: what it accepts is written back in the file's form and reads the
// same again.
#include <cstdint>
#include <string_view>

#include "cloud/stored_session.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = cloud::read_stored_session(text);
  if (!read) return 0;
  const auto again = cloud::read_stored_session(cloud::stored_session_text(*read));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *read);
  return 0;
}
