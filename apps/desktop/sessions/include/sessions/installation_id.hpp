// The installation identifier: a random version 4 UUID created once per data folder and kept in
// its `installation-id` file, read anew at every use. Runs on the main thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sessions {

inline constexpr std::string_view kInstallationIdFileName = "installation-id";

// The stored identifier (without white space around it, its form not checked), or a new one
// written to the file (replaced whole) when the file is missing, unreadable, not UTF-8 or
// blank. `data_dir` is the shell's answer for the data folder: the folder, or the shell's error
// text. Failures: "No application data directory: ", "Cannot create app data: " or "Cannot
// record installation: " followed by the cause.
std::expected<std::string, std::string> installation_id(
    const std::expected<std::filesystem::path, std::string>& data_dir);

// A random version 4 UUID from the system's random source, lower-case and hyphenated.
std::string new_uuid_v4();

}  // namespace sessions
