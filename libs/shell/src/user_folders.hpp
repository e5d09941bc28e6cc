// The user's base folders as the XDG rules give them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

namespace shell {

// The folder named by `variable` when it holds an absolute path, else `under_home` inside $HOME
// when that is absolute, else none.
inline std::optional<std::filesystem::path> user_folder(const char* variable,
                                                        std::string_view under_home) {
  const auto absolute = [](const char* name) -> std::optional<std::filesystem::path> {
    const char* value = std::getenv(name);
    if (value == nullptr || *value != '/') return std::nullopt;
    return std::filesystem::path(value);
  };
  if (auto base = absolute(variable)) return base;
  if (auto home = absolute("HOME")) return *home / under_home;
  return std::nullopt;
}

}  // namespace shell
