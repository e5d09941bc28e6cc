// The text reader of one capture stream, shared by the opened capture's text and its fuzz
// target.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace sessions {

// Appends the stream's values as they would stand in a JSON array (comma-separated, no
// brackets), each in the text a generic value writes (keys sorted at every level), and answers
// how many. The same values read_ndjson gives, or none when the text is not UTF-8 as a whole.
// `text` must be followed by simdjson::SIMDJSON_PADDING readable bytes.
std::size_t append_stream_values(std::string& out, std::string_view text,
                                 simdjson::dom::parser& parser);

}  // namespace sessions
