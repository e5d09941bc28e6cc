/*
 * Fills one shell configuration from fixed constants: identity, the single frameless main window,
 * the page's content security policy, the main window's grants, the updater's endpoint and key,
 * the 32-pixel icon and the caller's asset table. The update host and public key come from macros
 * that the build must define, or compilation stops. The version is checked before anything is
 * built, so a bad version text is the only failure, and it returns the parser's message.
 */
#include "config/app_context.hpp"

#include "shell/operations.hpp"
#include "shell/version.hpp"
#include "window_icon.hpp"

#ifndef TOVRIN_UPDATE_HOST
#error "TOVRIN_UPDATE_HOST is set by the build"
#endif
#ifndef TOVRIN_UPDATE_PUBKEY
#error "TOVRIN_UPDATE_PUBKEY is set by the build"
#endif

namespace config {

namespace {

constexpr int kStartWidth = 1060;
constexpr int kStartHeight = 620;
constexpr int kMinWidth = 860;
constexpr int kMinHeight = 560;
constexpr std::string_view kUpdatePath = "/updates/windows/latest.json";

}  // namespace

std::expected<shell::Config, std::string> build_app_context(const shell::AssetTable& assets) {
  // The version is a semantic version, parsed when the configuration is built.
  if (auto version = shell::parse_version(kVersion); !version)
    return std::unexpected(version.error());

  shell::Config config;
  config.identity = {std::string(kProductName), std::string(kVersion), std::string(kIdentifier)};

  auto& window = config.window;
  window.label = kMainWindow;
  window.url = "index.html";
  window.title = kProductName;
  window.width = kStartWidth;
  window.height = kStartHeight;
  window.min_width = kMinWidth;
  window.min_height = kMinHeight;
  window.decorations = false;
  window.shadow = true;
  window.resizable = true;
  window.file_drop = true;

  // Seven directives with no script-src; the test shows shell::policy_header appending one with
  // the page's script hash.
  config.content_security_policy = {
      "default-src 'self'",
      "connect-src tovrin-ipc: tovrin-ipc://localhost",
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data:",
      "object-src 'none'",
      "base-uri 'self'",
      "frame-src 'none'",
  };

  const std::string main(kMainWindow);
  // Default grants come first, then seven unscoped window and autostart operations, then two
  // operations whose allow list limits their argument. The grant-count test depends on these
  // numbers.
  config.grants = shell::default_set_grants(main);
  for (const char* operation :
       {"window.start_dragging", "window.minimize", "window.toggle_maximize", "window.close",
        "autostart.enable", "autostart.disable", "autostart.is_enabled"}) {
    config.grants.push_back({operation, main, {}});
  }
  config.grants.push_back({"opener.open_path", main, {std::string(kResourceFiles)}});
  config.grants.push_back({"opener.open_url", main, {std::string(kSdkMakerPages)}});

  config.updater.endpoints = {"https://" + std::string(TOVRIN_UPDATE_HOST) +
                              std::string(kUpdatePath)};
  config.updater.pubkey = TOVRIN_UPDATE_PUBKEY;
  config.updater.install_mode = "passive";

  config.icon.rgba = window_icon();
  config.assets = assets;
  return config;
}

}  // namespace config
