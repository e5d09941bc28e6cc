// Whole-file access for session.bin, through the program's one reader and replacement.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace cloud::detail {

// A sealed sign-in holds a refresh token, an email address and a user id: a few kilobytes at
// most. A longer file is not one the program wrote, and counts as unreadable.
inline constexpr std::size_t kStoredSessionFileLimit = 1 << 20;

// The file's bytes, or none when it is missing, unreadable or longer than the bound.
std::optional<std::string> read_whole_file(const std::filesystem::path& file);
// Creates the folder (with its parents) and replaces the file whole, readable by the user alone
// (fileio::replace_file). False on any failure, which leaves the old file as it was.
bool replace_private_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace cloud::detail
