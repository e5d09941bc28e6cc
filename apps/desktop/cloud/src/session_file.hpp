// Whole-file access for session.bin.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace cloud::detail {

std::optional<std::string> read_whole_file(const std::filesystem::path& file);
// Creates the folder (with its parents) and replaces the file whole, readable by the user alone:
// the bytes go to a temporary file beside it that is flushed and renamed over it. False on any
// failure, which leaves the old file as it was.
bool replace_private_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace cloud::detail
