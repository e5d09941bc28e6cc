// Text helpers of the device enumeration: decoding the UTF-16 strings Windows hands out, cleaning
// product names and reading USB ids out of device paths. Pure functions, usable on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace capture {

inline constexpr std::size_t kProductNameLimit = 80;

// UTF-16 code units to UTF-8; every unpaired surrogate becomes U+FFFD.
std::string utf16_to_text(std::span<const char16_t> units);

// Drops the control characters U+0000..U+001F and U+007F..U+009F, then keeps at most the first
// `limit` characters that remain. `text` is UTF-8; invalid bytes count as U+FFFD.
std::string clean_product_name(std::string_view text, std::size_t limit = kProductNameLimit);

// Removes Unicode white space at both ends of UTF-8 text, or only at its end.
std::string trim_white_space(std::string_view text);
std::string trim_trailing_white_space(std::string_view text);

// The four hexadecimal characters right after the first `marker` ("VID_" or "PID_") in an
// upper-cased device path, in lower case; none when the marker is missing or a character is
// not a hexadecimal digit.
std::optional<std::string> usb_id_part(std::string_view upper_path, std::string_view marker);

// "vvvv:pppp" from a device path (searched case-insensitively), none without both fields.
std::optional<std::string> usb_id_from_path(std::string_view path);

}  // namespace capture
