#pragma once

#include <string>
#include <string_view>

namespace shell {

// Joins texts; GCC 12's library has no std::format.
template <class... Parts>
std::string concat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

// The text with every byte that is not part of a UTF-8 character replaced by U+FFFD: what the
// shell sends the page as text (an error, a path, a name from a request) must be text, whatever
// bytes the system or a parser's message quotes.
std::string valid_utf8_text(std::string_view text);

// The text as one JSON string, its bytes that are not UTF-8 replaced as above.
std::string json_string(std::string_view text);

}  // namespace shell
