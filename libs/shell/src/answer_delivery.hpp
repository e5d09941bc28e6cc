// What the shell and its web-process extension agree on for a large answer: the page's
// process gets the answer's text in a sealed memory file with the call's id, parses it and
// hands the value to the bridge script's receiver; the reply says how that went. Both sides
// include this header; the checks run in the extension, before it maps anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell::delivery {

// UI process to the page: parameters "(st)", the call's id and the text's length in bytes;
// one descriptor, a memory file of length + 1 bytes holding the text and a NUL after it,
// sealed against writing, shrinking and growing.
inline constexpr const char* kAnswerMessage = "tovrin.answer";
// The replies. "(s)" for the two that carry a text.
inline constexpr const char* kDelivered = "delivered";
inline constexpr const char* kUnreadable = "unreadable";       // the parser's message
inline constexpr const char* kNotDelivered = "not-delivered";  // why, for the shell's log

// UI process to the page: no parameters. The page has let go of a large value (a capture it no
// longer shows), and its engine collects what it left behind; the reply is `kDelivered`, or
// `kNotDelivered` with why.
inline constexpr const char* kReleaseMessage = "tovrin.release";

// The initialisation data the shell hands its extension: "(ss)", the address prefix of the
// shell's own page and the name of the receiver the bridge script defines.
inline constexpr const char* kInitialisationFormat = "(ss)";

// Why the memory file `fd` cannot be read as a text of `length` bytes, or nothing: it must be
// a sealed memory file (the seals above, so its bytes and size can change no more) of exactly
// length + 1 bytes.
std::optional<std::string> region_refusal(int fd, std::uint64_t length);

// Seals the memory file `fd` as `region_refusal` expects; false when the kernel refuses.
bool seal_region(int fd);

// Whether a main frame at `frame_uri` is the shell's own page, whose addresses begin with
// `page_prefix` ("tovrin://localhost/").
bool page_admitted(std::string_view frame_uri, std::string_view page_prefix);

}  // namespace shell::delivery
