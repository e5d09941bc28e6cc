// tovrin's built-in configuration: identity, the one window, the page's content security policy,
// the grants of the page's shell operations, the updater's settings, the icon and the embedded
// page. Fixed when the program is built; nothing of it is read at run time.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/config.hpp"

namespace config {

inline constexpr std::string_view kProductName = "tovrin";
inline constexpr std::string_view kVersion = "0.1.20";
inline constexpr std::string_view kIdentifier = "app.tovrin.desktop";
inline constexpr std::string_view kMainWindow = "main";
// The analog SDK maker's pages, which the page may open.
inline constexpr std::string_view kSdkMakerPages = "https://github.com/WootingKb/*";
inline constexpr std::string_view kResourceFiles = "$RESOURCE/resources/*";

// Files the package carries for its installers.
inline constexpr std::string_view kPackageIcons[] = {"icons/32x32.png", "icons/128x128.png",
                                                     "icons/128x128@2x.png", "icons/icon.ico"};

// The whole shell configuration over the embedded page's asset table. Fails only when a fixed
// value does not parse, which stops the program.
std::expected<shell::Config, std::string> build_app_context(const shell::AssetTable& assets);

}  // namespace config
