// Whole-file access for session.bin, through the program's one reader and replacement.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace cloud::detail {

std::optional<std::string> read_whole_file(const std::filesystem::path& file);
// Creates the folder (with its parents) and replaces the file whole, readable by the user alone
// (fileio::replace_file). False on any failure, which leaves the old file as it was.
bool replace_private_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace cloud::detail
