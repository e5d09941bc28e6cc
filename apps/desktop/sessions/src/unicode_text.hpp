// UTF-8 checks on the bytes read from files.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace sessions {

// Where the first byte that does not belong to a well-formed UTF-8 sequence is (overlong forms,
// surrogates and values above U+10FFFF are not well formed), or none.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);
inline bool is_valid_utf8(std::string_view text) {
  return !first_invalid_utf8(text).has_value();
}

// Without the Unicode white space (the White_Space property: blank, tab, line breaks, NEL,
// no-break and the other spaces) at either end. `text` must be valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);

// The UTF-8 byte-order mark, which makes JSON text unreadable for this program's readers.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace sessions
