/*
 * Finds a shipped file by looking first under the resource folder and then beside the executable.
 */
#include "bridge/resources.hpp"

#include <system_error>

namespace bridge {

std::optional<std::string> resolve_resource_file(const shell::App& app, std::string_view name) {
  std::optional<std::filesystem::path> candidates[2];
  if (auto folder = app.resource_folder()) candidates[0] = *folder / "resources" / name;
  if (auto folder = app.executable_dir()) candidates[1] = *folder / name;
  for (const auto& candidate : candidates) {
    std::error_code error;
    // The error_code overload makes an unreadable location count as absent instead of throwing, so
    // the next candidate is tried.
    if (candidate && std::filesystem::exists(*candidate, error)) return candidate->string();
  }
  return std::nullopt;
}

}  // namespace bridge
