/*
 * Turns the account service's JSON answers into typed values, and a failed answer of either
 * service into one sentence for the user. Both readers start from read_object, which refuses text
 * that is not a single object or that repeats a key. read_service_error finds the service's own
 * message, and service_error_message prefers that message to a fixed sentence per status, falling
 * back to a sentence that names the number.
 */
#include "cloud/service_answers.hpp"

#include <algorithm>
#include <array>

#include "cloud/cloud.hpp"
#include "object_reading.hpp"

namespace cloud {
namespace {

using detail::optional_text;
using detail::read_object;

constexpr std::array<std::string_view, 4> kMessageKeys = {"error", "error_description", "message",
                                                          "msg"};

struct StatusSentence {
  long status;
  std::string_view sentence;
};
// Searched in order by exact status. Status 0 means no answer, so it gets the unreachable
// sentence. A status not listed, such as 404, becomes "The server returned an error (404).".
constexpr std::array<StatusSentence, 5> kStatusSentences = {{
    {0, kServerUnreachable},
    {401, "Those sign-in details were not accepted."},
    {413, "That capture is too large to analyse. Record a shorter one."},
    {422, "Connect one supported analog keyboard and record a new capture."},
    {500, "Analysis failed. Try again."},
}};

// Refuses C0 controls and DEL only. Bytes from 0x80 up pass, so UTF-8 text in a token is not
// refused.
bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace

std::optional<TokenResponse> read_token_response(std::string_view body) {
  const auto object = read_object(body);
  if (!object) return std::nullopt;
  TokenResponse answer;
  const auto access = object->find("access_token");
  if (access == object->end() || !access->is_string()) return std::nullopt;
  answer.access_token = access->get<std::string>();
  if (has_control_character(answer.access_token)) return std::nullopt;
  if (!optional_text(*object, "refresh_token", answer.refresh_token)) return std::nullopt;
  // Null and absent both leave expires_in empty. 3600 is kept, while -1 and 1.5 make the whole
  // answer unreadable.
  if (const auto expires = object->find("expires_in");
      expires != object->end() && !expires->is_null()) {
    if (!expires->is_number_unsigned()) {
      // A negative whole number is read as signed; fractions and out-of-range numbers as floats.
      if (!expires->is_number_integer() || expires->get<std::int64_t>() < 0) return std::nullopt;
    }
    answer.expires_in = expires->get<std::uint64_t>();
  }
  // A null user counts as absent. Keys of the user object other than id and email are ignored, as
  // at the top level.
  if (const auto user = object->find("user"); user != object->end() && !user->is_null()) {
    if (!user->is_object()) return std::nullopt;
    TokenUser identity;
    if (!optional_text(*user, "id", identity.id) ||
        !optional_text(*user, "email", identity.email)) {
      return std::nullopt;
    }
    answer.user = std::move(identity);
  }
  return answer;
}

std::optional<std::string> read_service_error(std::string_view body) {
  const auto object = read_object(body);
  if (!object) return std::nullopt;
  std::optional<std::string> message;
  int named = 0;
  // Every present key is counted, null ones too. So {"error":null,"msg":"x"} gives none: error
  // makes the count 1 and is skipped as null, then msg makes it 2.
  for (std::string_view key : kMessageKeys) {
    const auto found = object->find(key);
    if (found == object->end()) continue;
    if (++named > 1) return std::nullopt;
    if (found->is_null()) continue;
    if (!found->is_string()) return std::nullopt;
    message = found->get<std::string>();
  }
  return message;
}

std::string service_error_message(long status, std::string_view body) {
  // An empty message counts as none. So {"msg":""} with status 401 yields the 401 sentence, not an
  // empty string.
  if (auto message = read_service_error(body); message && !message->empty()) return *message;
  for (const auto& entry : kStatusSentences) {
    if (entry.status == status) return std::string(entry.sentence);
  }
  return "The server returned an error (" + std::to_string(status) + ").";
}

}  // namespace cloud
