// The stored sign-in: the record kept in `session.bin`, and its protection for the current user.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace cloud {

inline constexpr std::string_view kSessionFileName = "session.bin";
inline constexpr std::string_view kProtectionRefused =
    "Windows would not protect the sign-in for this account.";

// Never the access token or its expiry.
struct StoredSession {
  std::string refreshToken;
  std::optional<std::string> email;
  std::optional<std::string> userId;

  bool operator==(const StoredSession&) const = default;
};

// Compact JSON with the keys in the order refreshToken, email, userId; absent values as null.
std::string stored_session_text(const StoredSession& session);
// Keys in any order, unknown keys ignored, null or missing `email`/`userId` absent; none without
// `refreshToken`, with a key given twice or with a value of the wrong type.
std::optional<StoredSession> read_stored_session(std::string_view text);

// Data protection for the current user with the build's entropy label and no prompt; the
// system's buffers are wiped and released before these return.
std::expected<std::string, std::string> protect_signin(std::string_view bytes);
std::optional<std::string> unprotect_signin(std::string_view bytes);

}  // namespace cloud
