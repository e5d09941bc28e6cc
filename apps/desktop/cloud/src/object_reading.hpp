// The two steps every reader of outside objects in the cloud client shares: the text must be one
// object with no key given twice, and an optional member must be text when it is there.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sessions/json_reading.hpp"

namespace cloud::detail {

// The object, or none when the text is not JSON, gives a key twice or holds another kind.
inline std::optional<nlohmann::json> read_object(std::string_view text) {
  auto parsed = sessions::parse_json(text, sessions::DuplicateKeys::Refuse);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// An optional string member: absent or null is none; false when it holds another kind.
inline bool optional_text(const nlohmann::json& object, const char* key,
                          std::optional<std::string>& out) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

}  // namespace cloud::detail
