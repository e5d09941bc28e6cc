#include "cloud/stored_session.hpp"

#include <nlohmann/json.hpp>

#include "capture/json_writer.hpp"
#include "sessions/json_reading.hpp"

namespace cloud {
namespace {

using nlohmann::json;

bool optional_text(const json& object, const char* key, std::optional<std::string>& out) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

}  // namespace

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
  auto parsed = sessions::parse_json(text, sessions::DuplicateKeys::Refuse);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  StoredSession session;
  const auto token = parsed->find("refreshToken");
  if (token == parsed->end() || !token->is_string()) return std::nullopt;
  session.refreshToken = token->get<std::string>();
  if (!optional_text(*parsed, "email", session.email) ||
      !optional_text(*parsed, "userId", session.userId)) {
    return std::nullopt;
  }
  return session;
}

}  // namespace cloud
