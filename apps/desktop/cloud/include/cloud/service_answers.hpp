// Readers of the account service's answers, and the sentence for an unsuccessful answer of
// either service.
//
// Each reader takes one JSON value (white space around it allowed), ignores keys it does not
// know, and refuses a key given twice anywhere, a missing required key and a value of the wrong
// type: the answer then counts as unreadable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cloud {

struct TokenUser {
  std::optional<std::string> id;
  std::optional<std::string> email;
};

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<TokenUser> user;
};

// Also refuses an access token holding a control character: it is sent in a header line, where
// a line break would add headers of the service's choosing.
std::optional<TokenResponse> read_token_response(std::string_view body);

// The message of an error body, under one of "error", "error_description", "message" and "msg";
// none when the body is unreadable, names two of them, or gives none. A null message is none.
std::optional<std::string> read_service_error(std::string_view body);

// The service's own message when the body carries one that is not empty; otherwise the sentence
// for the status.
std::string service_error_message(long status, std::string_view body);

}  // namespace cloud
