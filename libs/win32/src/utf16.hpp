// UTF-16 to UTF-8, for names handed to Linux calls.
#pragma once

#include <string>
#include <string_view>

namespace win32::detail {

// An unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::u16string_view text);

}  // namespace win32::detail
