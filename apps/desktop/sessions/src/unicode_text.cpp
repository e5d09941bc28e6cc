/*
 * Scans UTF-8 text: finds the first byte outside a well-formed sequence, and trims White_Space
 * code points from both ends. Both rely on capture::utf8_sequence_length for the length of the
 * sequence at a position, where 0 means not well formed. Trimming also decodes each end sequence
 * into a code point and looks it up in a fixed list.
 */
#include "unicode_text.hpp"

#include "capture/json_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace sessions {
namespace {

// Searched linearly, so the order of the entries does not matter.
constexpr std::array<std::uint32_t, 25> kWhiteSpace = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

bool is_white_space(std::uint32_t c) {
  return std::find(kWhiteSpace.begin(), kWhiteSpace.end(), c) != kWhiteSpace.end();
}

// s must be one whole well-formed sequence. For C2 A0 the mask 0x7F >> 2 keeps 0x02 of the lead
// byte, then (0x02 << 6) | 0x20 gives 0xA0.
std::uint32_t decode(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (s.size() == 1) return b0;
  std::uint32_t c = b0 & (0x7F >> s.size());
  for (std::size_t k = 1; k < s.size(); ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
  return c;
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII are most of every file.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = capture::utf8_sequence_length(text, i);
    if (len == 0) return i;
    i += len;
  }
  return std::nullopt;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t len = capture::utf8_sequence_length(text, 0);
    // A malformed lead sequence stops the trimming rather than failing.
    if (len == 0 || !is_white_space(decode(text.substr(0, len)))) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    // This walks back over continuation bytes to the start of the last sequence, which depends on
    // the text being valid UTF-8.
    std::size_t start = text.size() - 1;
    while (start > 0 && is_continuation(text[start])) --start;
    const std::string_view last = text.substr(start);
    if (!is_white_space(decode(last))) break;
    text.remove_suffix(last.size());
  }
  return text;
}

}  // namespace sessions
