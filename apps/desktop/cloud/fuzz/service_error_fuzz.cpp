// The error body's reader and the sentence built from it: never empty, and the service's own
// message exactly when the reader found one that is not empty.
#include <cstdint>
#include <string_view>

#include "cloud/service_answers.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto message = cloud::read_service_error(text);
  for (long status : {0L, 400L, 401L, 599L}) {
    const std::string sentence = cloud::service_error_message(status, text);
    FUZZ_CHECK(!sentence.empty());
    if (message && !message->empty()) FUZZ_CHECK(sentence == *message);
  }
  return 0;
}
