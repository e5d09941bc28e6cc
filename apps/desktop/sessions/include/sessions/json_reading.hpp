// Reading JSON text into a generic value, the one way every reader of outside data in this
// program does it.
//
// The text is one JSON value with JSON white space around it and nothing after it. A UTF-8
// byte-order mark makes the text unreadable (the parser would otherwise skip it silently). For
// the settings files and record readers a key given twice in any object is an error; a capture
// folder's files and the timeline file keep the last value given for a key, as generic values
// do.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sessions {

enum class DuplicateKeys { KeepLast, Refuse };

// Arrays and objects nested deeper than this are refused: copying, writing and comparing a
// generic value recurse once per level, so a file of a few hundred kilobytes of brackets would
// otherwise exhaust the stack of the thread that handles it.
inline constexpr std::size_t kMaxNesting = 1024;

// The value, or the parser's message naming the line and column where reading stopped
// ("parse error at line 1, column 5: syntax error while parsing value - ...").
std::expected<nlohmann::json, std::string> parse_json(std::string_view text,
                                                      DuplicateKeys duplicates);

// An exception's message without the library's id in front ("[json.exception.type_error.316] ").
std::string json_error_message(const nlohmann::json::exception& error);

// How a reader's message names the kind of a value it did not expect: "a string", "an array".
std::string_view json_kind(const nlohmann::json& value);

}  // namespace sessions
