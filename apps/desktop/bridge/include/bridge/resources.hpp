#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace bridge {

// A file shipped with the program: `resources/<name>` in the resource folder, else `<name>`
// beside the executable, whichever exists first (file or folder); nothing when neither does.
std::optional<std::string> resolve_resource_file(const shell::App& app, std::string_view name);

}  // namespace bridge
