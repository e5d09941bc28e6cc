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
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sessions {

enum class DuplicateKeys { KeepLast, Refuse };

// Arrays and objects nested deeper than this are refused: copying, writing and comparing a
// generic value recurse once per level, so a file of a few hundred kilobytes of brackets would
// otherwise exhaust the stack of the thread that handles it.
inline constexpr std::size_t kMaxNesting = 1024;

// Of an object's members, those whose value holds an object that gives a key twice, each with
// the reader's message for it ("the key \"ms\" is given twice in one object").
using MembersWithRepeatedKeys = std::map<std::string, std::string, std::less<>>;

// The value, or the parser's message naming the line and column where reading stopped
// ("parse error at line 1, column 5: syntax error while parsing value - ..."). Nothing may
// follow the value but JSON white space: not even a NUL byte, which a crash can leave as a
// zero-filled tail. When `repeated` is given and the value is an object read with KeepLast, it
// receives the members (their last values) in which a key is given twice, so that a reader of
// one member can refuse what the others keep.
std::expected<nlohmann::json, std::string> parse_json(std::string_view text,
                                                      DuplicateKeys duplicates,
                                                      MembersWithRepeatedKeys* repeated = nullptr);

// An exception's message without the library's id in front ("[json.exception.type_error.316] ").
std::string json_error_message(const nlohmann::json::exception& error);

// How a reader's message names the kind of a value it did not expect: "a string", "an array".
std::string_view json_kind(const nlohmann::json& value);

}  // namespace sessions
