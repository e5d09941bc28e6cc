/*
 * Turns a stored sign-in into JSON text and back. The writer emits refreshToken, email and userId
 * in that order. The reader accepts only an object whose refreshToken is a string, and passes the
 * other two fields through optional_text.
 */
#include "cloud/stored_session.hpp"

#include "capture/json_writer.hpp"
#include "object_reading.hpp"

namespace cloud {

std::string stored_session_text(const StoredSession& session) {
  std::string out;
  capture::JsonWriter writer(out);
  writer.begin_object();
  writer.field("refreshToken", session.refreshToken);
  writer.field("email", session.email);
  writer.field("userId", session.userId);
  writer.end_object();
  return out;
}

std::optional<StoredSession> read_stored_session(std::string_view text) {
  const auto parsed = detail::read_object(text);
  if (!parsed) return std::nullopt;
  StoredSession session;
  const auto token = parsed->find("refreshToken");
  // A missing or non-string refresh token rejects the whole record, for example a sealed object
  // that holds only an email.
  if (token == parsed->end() || !token->is_string()) return std::nullopt;
  session.refreshToken = token->get<std::string>();
  if (!detail::optional_text(*parsed, "email", session.email) ||
      !detail::optional_text(*parsed, "userId", session.userId)) {
    return std::nullopt;
  }
  return session;
}

}  // namespace cloud
