// UTF-16 to UTF-8, for names handed to Linux calls, and back, for names Linux gives.
#pragma once

#include <string>
#include <string_view>

namespace win32::detail {

// An unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::u16string_view text);
// Each byte that does not begin a well-formed sequence (overlong, surrogate, beyond U+10FFFF or
// cut short) becomes U+FFFD, and decoding goes on with the next byte.
std::u16string to_utf16(std::string_view text);

}  // namespace win32::detail
