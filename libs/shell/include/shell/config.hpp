// What the program tells the shell about itself before the shell is built: identity, the one
// window, the page's content security policy, the grants of the page's shell operations, the
// updater's settings and the embedded assets. The shell applies it and never changes it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace shell {

struct Identity {
  std::string product_name;
  std::string version;
  // Names the data folder and the autostart entry.
  std::string identifier;
};

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool decorations = true;
  bool shadow = true;
  bool resizable = true;
  bool file_drop = true;
};

// A 32 x 32 RGBA image, 8 bits a channel.
struct WindowIcon {
  static constexpr int kSide = 32;
  static constexpr std::size_t kBytes = kSide * kSide * 4;
  std::span<const std::uint8_t> rgba;
};

// One granted operation for one window, with its scope patterns when it takes any. A path scope
// is a folder pattern "<folder>/*" where the folder may start with "$RESOURCE"; a URL scope is an
// address pattern ending in "*".
struct Grant {
  std::string operation;
  std::string window;
  std::vector<std::string> allow;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string install_mode;
};

struct Config {
  Identity identity;
  WindowConfig window;
  // Directives in order, each "name value"; joined with "; " when served.
  std::vector<std::string> content_security_policy;
  std::vector<Grant> grants;
  UpdaterConfig updater;
  WindowIcon icon;
  AssetTable assets;
};

// The policy as one header value, with the page's script hash among the script sources when it
// has one.
std::string policy_header(const Config& config, std::string_view script_hash);

}  // namespace shell
