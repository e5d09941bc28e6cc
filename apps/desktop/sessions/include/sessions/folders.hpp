// Where the program keeps its captures and its settings, given the shell's data folder.
//
// Neither resolver creates a folder. The shell is asked for the data folder anew at every use,
// so each call takes what the shell answered this time (nothing when it cannot tell).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sessions {

inline constexpr std::string_view kCapturesDirUnknown =
    "tovrin could not find where its captures are kept.";
inline constexpr std::string_view kSettingsDirUnknown =
    "tovrin could not find where its settings are kept.";

// The capture folders live in `sessions` inside the data folder.
inline constexpr std::string_view kCapturesFolderName = "sessions";

// `sessions` inside the data folder, or kCapturesDirUnknown.
std::expected<std::filesystem::path, std::string> captures_dir(
    const std::optional<std::filesystem::path>& data_dir);

// The data folder itself, or kSettingsDirUnknown.
std::expected<std::filesystem::path, std::string> settings_dir(
    const std::optional<std::filesystem::path>& data_dir);

}  // namespace sessions
