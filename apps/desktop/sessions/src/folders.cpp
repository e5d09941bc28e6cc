/*
 * Resolves the captures folder (a named subfolder of the data directory) or the settings folder
 * (the data directory itself), or returns a fixed message when no data directory is known.
 */
#include "sessions/folders.hpp"

namespace sessions {

std::expected<std::filesystem::path, std::string> captures_dir(
    const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir) return std::unexpected(std::string(kCapturesDirUnknown));
  return *data_dir / kCapturesFolderName;
}

std::expected<std::filesystem::path, std::string> settings_dir(
    const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir) return std::unexpected(std::string(kSettingsDirUnknown));
  return *data_dir;
}

}  // namespace sessions
