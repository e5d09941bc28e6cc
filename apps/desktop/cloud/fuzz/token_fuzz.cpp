// The token answer's reader: whatever it accepts has an access token fit for a header line, and
// reads the same again when written back in the service's form.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "cloud/service_answers.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = cloud::read_token_response(text);
  if (!read) return 0;
  for (char c : read->access_token) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  nlohmann::json written = {{"access_token", read->access_token}};
  if (read->refresh_token) written["refresh_token"] = *read->refresh_token;
  if (read->expires_in) written["expires_in"] = *read->expires_in;
  if (read->user) {
    written["user"] = nlohmann::json::object();
    if (read->user->id) written["user"]["id"] = *read->user->id;
    if (read->user->email) written["user"]["email"] = *read->user->email;
  }
  const auto again = cloud::read_token_response(written.dump());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->access_token == read->access_token);
  FUZZ_CHECK(again->refresh_token == read->refresh_token);
  FUZZ_CHECK(again->expires_in == read->expires_in);
  FUZZ_CHECK(again->user.has_value() == read->user.has_value());
  return 0;
}
