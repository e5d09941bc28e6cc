// A capture stream: the fast reader (simdjson, text written at once) answers byte for byte what
// the generic reader's values write.
#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "sessions/capture_library.hpp"
#include "stream_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string generic;
  const auto values = sessions::parse_ndjson(text);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) generic += ',';
    generic += values[i].dump();
  }
  const simdjson::padded_string padded(text);
  static simdjson::dom::parser parser;
  std::string fast;
  const std::size_t count = sessions::append_stream_values(fast, padded, parser);
  FUZZ_CHECK(count == values.size());
  FUZZ_CHECK(fast == generic);
  return 0;
}
