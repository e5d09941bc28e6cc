#include "config/app_context.hpp"

#include <charconv>

#include "shell/operations.hpp"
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

bool identifier_part(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool dotted_identifiers(std::string_view text) {
  while (true) {
    const auto dot = text.find('.');
    if (!identifier_part(text.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_version(std::string_view text) {
  const std::string refused =
      "The version \"" + std::string(text) + "\" is not a semantic version.";
  SemanticVersion version;
  std::string_view rest = text;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = rest.substr(plus + 1);
    if (!dotted_identifiers(version.build)) return std::unexpected(refused);
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = rest.substr(dash + 1);
    if (!dotted_identifiers(version.pre_release)) return std::unexpected(refused);
    rest = rest.substr(0, dash);
  }
  unsigned* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    const std::string_view number = rest.substr(0, dot);
    if ((i < 2) == (dot == std::string_view::npos)) return std::unexpected(refused);
    if (number.empty() || (number.size() > 1 && number.front() == '0')) {
      return std::unexpected(refused);
    }
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
    if (error != std::errc{} || end != number.data() + number.size()) {
      return std::unexpected(refused);
    }
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return version;
}

std::expected<shell::Config, std::string> build_app_context(const shell::AssetTable& assets) {
  if (auto version = parse_version(kVersion); !version) return std::unexpected(version.error());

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
